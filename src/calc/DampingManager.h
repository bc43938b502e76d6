#pragma once

#include "calc/DampingFilter.h"
#include "core/FieldIds.h"
#include "core/IDataItemObserver.h"
#include "core/SenderIds.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

class Angle;
class ConfigManager;
class DatabaseAccess;

// The damping service: one DampingFilter per field and source (sender pair). A producer
// hands it each new value or angle with the field, the source and the time (milliseconds
// since UTC midnight); the service damps it with the filter's window and publishes the
// damped value at once as sender 16 with the source's instance (so it lives in the data
// store under 0x1000 + instance), and the Get forms also hand it back.
//
// Windows come from the configuration section "Damping" (keys "field;sender pair", a key
// with only a field meaning this processor, 0x0F00), the built-in defaults and the fields
// that components add. The section is reloaded on reload ids 20 and 38.
//
// The damping mutex guards the filters; it is held while reading the configuration (it
// comes before the configuration store's lock) but never while publishing: a full bus
// makes the publisher wait, and no other user of the service waits with it.
class DampingManager : public IDataItemObserver
{
public:
    struct DefaultDamping
    {
        eFieldId field;
        int32_t seconds;
        bool writtenAtStart;
    };
    static const DefaultDamping cDefaultDampingValues[21];

    DampingManager(ConfigManager& config, DatabaseAccess* database, MessageQueue<DataItem>* messageQueue);
    ~DampingManager() override;

    void Update(const DataItem& item) override;

    // Creates the filter of the field and source with that window, or sets the window of
    // the existing one (its samples stay).
    void AddDampingField(eFieldId field, int seconds, eSenderId sender, eSenderInstance instance);
    // True when the service holds a filter for the field and sender pair.
    bool HasDampingFilter(eFieldId field, unsigned short senderPair);

    // A value or angle that is not finite, field 0, sender 0 or instance 255 is left alone
    // (the Get angle forms only bring its degrees into range) and nothing is published.
    void GetDampedValue(eFieldId field, double& value, int time, eSenderId sender, eSenderInstance instance);
    void AddDampedValue(eFieldId field, double value, int time, eSenderId sender, eSenderInstance instance);
    // The damped angle in (-180, 180] replaces the argument.
    void GetDampedAngle_180(eFieldId field, Angle& angle, int time, eSenderId sender, eSenderInstance instance);
    void AddDampedAngle_180(eFieldId field, Angle& angle, int time, eSenderId sender, eSenderInstance instance);
    // The damped angle in [0, 360) replaces the argument.
    void GetDampedAngle_360(eFieldId field, Angle& angle, int time, eSenderId sender, eSenderInstance instance);
    // Publishes the damped angle in [0, 360); the argument keeps its direction, its degrees
    // put in (-180, 180].
    void AddDampedAngle_360(eFieldId field, Angle& angle, int time, eSenderId sender, eSenderInstance instance);

    // The input of the field from the source has become unknown: the filter forgets its
    // samples and the damped value is published as unknown (sender 16 with the instance).
    // Nothing for field 0, sender 0 or instance 255, nor for a filter that does not exist.
    void ForgetDamping(eFieldId field, eSenderId sender, eSenderInstance instance);

    // The default window of a field in seconds: its first row in the table, else 1.
    static int GetDefaultDampingTime(eFieldId field);

    // Start-up migration: field-only keys get the sender pair 0x0F00, and the flagged
    // defaults are written where the configuration holds no value.
    void CheckDatabase();
    // Reads the section "Damping": creates filters and sets windows.
    void ReloadDamping();

    // The key the service writes for a field of this processor: "0x1200;0x0f00".
    static std::string DampingKey(eFieldId field);

private:
    using FilterKey = std::pair<int32_t, unsigned short>;

    // The filter of the field and source, created with the field's default window when
    // missing. The caller holds m_mutex.
    DampingFilter& Filter(eFieldId field, eSenderId sender, eSenderInstance instance);
    // One damped element as sender 16 with the instance. The caller does not hold m_mutex.
    void PublishValue(eFieldId field, double value, eSenderInstance instance);
    void PublishAngle(eFieldId field, const Angle& angle, eSenderInstance instance);
    // The Get angle forms: the damped angle in (-180, 180] or [0, 360) replaces the argument.
    void GetDampedAngle(eFieldId field, Angle& angle, int time, eSenderId sender, eSenderInstance instance,
                        bool signedRange);
    // The Add angle forms: publish the damped angle in (-180, 180] or [0, 360).
    void AddDampedAngle(eFieldId field, Angle& angle, int time, eSenderId sender, eSenderInstance instance,
                        bool signedRange);
    // Applies one configuration key; throws when a number in it cannot be read.
    void ApplyKey(const std::string& key);

    static bool IsValid(double value, eFieldId field, eSenderId sender, eSenderInstance instance);

    ConfigManager& m_config;
    DatabaseAccess* m_database;
    std::mutex m_mutex;
    std::map<FilterKey, std::unique_ptr<DampingFilter>> m_filters;
};

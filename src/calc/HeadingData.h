#pragma once

#include "calc/HeadingSource.h"
#include "core/Angle.h"
#include "core/InstancePointer.h"
#include "core/IDataItemObserver.h"
#include "core/SenderIds.h"
#include "n2k/ICanObserver.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

class ConfigManager;
class DatabaseAccess;
class DataStore;

// The heading side of the calculations: up to five configured heading sources, the
// current one, and per source a fixed offset and a compass deviation table. The
// calculation thread asks it for the raw heading of the current source and the two
// offsets; it keeps its configuration current on reload notices and keeps NMEA 2000
// sources bound to their devices' addresses.
//
// One mutex guards the source records, the current index and the deviation tables;
// every getter reads under it, so a reload in a bus delivery never shows half a table.
class HeadingData : public IDataItemObserver, public ICanObserver
{
public:
    static constexpr int cSourceCount = 5;

    // Loads the sources and the deviation tables, registers for NMEA 2000 device notices
    // and subscribes to configuration notices.
    HeadingData(ConfigManager& config, DatabaseAccess* database, DataStore& dataStore,
                MessageQueue<DataItem>* messageQueue);
    ~HeadingData() override;

    HeadingData(const HeadingData&) = delete;
    HeadingData& operator=(const HeadingData&) = delete;

    // The one heading object of the process, for callers that do not own it: set once the
    // object is built, cleared before it goes; reach it with s_Instance.Use.
    static InstancePointer<HeadingData> s_Instance;

    // Reads the source sections ("HeadingSource0" to "HeadingSource4") and the default source.
    void LoadConfig();
    void ReloadConfigurationData() { LoadConfig(); }
    // Reads the deviation tables of all five sources, replacing the old ones whole.
    void LoadCompassCorrection();

    // Configuration notices: heading (2), NMEA 2000 devices (5), compass correction (34), all (38).
    void Update(const DataItem& item) override;
    // An NMEA 2000 device with this unique id sits at this address (types Any and Heading).
    void CanDeviceUpdated(eSourceType type, unsigned long uniqueId, unsigned char address) override;

    // The current source's raw heading (field 0x0500, at most 5000 ms old). False when
    // there is none; the angle is then not to be used.
    bool GetRawHeadingData(Angle& heading);
    // The current source's fixed offset, degrees.
    double GetFixedHeadingOffset();
    // The current source's sender pair, (sender << 8) | instance.
    int GetSenderPair();
    // The current source's deviation for that heading and heel, degrees.
    double GetVariableHeadingOffset(Angle heading, Angle heel);
    // The calculated true heading (field 0x1500 of this processor, at most 5000 ms old);
    // false, and the angle unchanged, when there is none.
    bool GetTrueHeadingData(Angle& heading);

    // Publishes the true and magnetic heading of every source with that sender and
    // instance as its per-source fields (0x25n1, 0x25n2); non-finite angles are left out.
    void _storeHeadingData(const Angle& trueHeading, const Angle& magneticHeading, eSenderId sender,
                           eSenderInstance instance);

private:
    // What one source section holds, read without the lock.
    struct LoadedSource
    {
        std::string section;
        std::string sourceText;
        eSenderId sender = eSenderNone;
        int instance = -1; // -1: the record keeps its instance
        std::string baudRate;
        uint64_t canUniqueId = 0;
        std::string canSourceSerial;
        std::string name;
        double fixedOffset = 0.0;
    };

    // The deviation of the current source; the caller holds m_mutex.
    double VariableOffsetLocked(double heading, double heel) const;

    ConfigManager& m_configManager;
    DatabaseAccess* m_databaseAccess;
    DataStore& m_dataStore;
    int m_currentSource = 0;
    std::array<HeadingSource, cSourceCount> m_sources;
    std::mutex m_mutex;
};

#pragma once

#include "core/FieldIds.h"
#include "core/IDataItemObserver.h"
#include "distribution/EnvironmentDataInfo.h"
#include "n2k/ICanObserver.h"

#include <cstdint>
#include <mutex>
#include <string>

class BoatSpeed;
class ConfigManager;
class DataItem;
class DataStore;
class DatabaseAccess;

// The configured air- and sea-temperature sources ([Environment] "AirTempSource",
// "SeaTempSource") and the barometer: the main interface board's raw reading (bar) is
// published as millibar with the configured "BaroOffset". A source text is a sender name,
// optionally followed by ':' and an instance digit (a second ':' and a channel digit for an
// analogue channel), or for an NMEA 2000 source "canbus:" and the device's unique id.
// The bindings are guarded by one mutex: the bus thread loads them, the device registry's
// notices move them and the distribution thread reads them.
class Environment : private IDataItemObserver, public ICanObserver
{
public:
    Environment(BoatSpeed* boatSpeed, ConfigManager& config, DatabaseAccess* database, DataStore& dataStore,
                MessageQueue<DataItem>* messageQueue);
    ~Environment() override;

    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    // The record with the sea and air temperatures (Celsius) filled; NaN when the source
    // has no fresh value.
    EnvironmentDataInfo GetAirSeaTemperature();

    void LoadConfig();

    void CanDeviceUpdated(eSourceType type, unsigned long uniqueId, unsigned char address) override;

    // One configured source: the sender pair it reads, the NMEA 2000 device it names and
    // the field of an analogue or interface-board channel. A source that is not bound
    // reads nothing.
    struct Source
    {
        unsigned short pair = 0x0063;
        uint64_t uniqueId = 0;
        eFieldId field = static_cast<eFieldId>(0);
        bool bound = true;
        // The configured text it was loaded from: a full id adopted for a partial one is
        // written only while the row still holds it, never over a source set since.
        std::string text;
    };

    // The binding a source text gives; the previous binding supplies what the text leaves
    // out (the unique id of a bare "canbus", the channel field). Asks the device registry.
    static Source ParseSource(const std::string& text, const Source& previous);
    // The pair of an NMEA 2000 device: 0x0D00 + its address, or 0x0DFF (unbound) when the
    // id is 0 or no known device carries it.
    static void LoadCanDevice(unsigned short& pair, unsigned long uniqueId);

private:
    void Update(const DataItem& item) override;
    void RebindCanSources();
    void PublishBarometer(double bar, double offset);
    double Temperature(const Source& source, bool sea);

    BoatSpeed* m_boatSpeed;
    ConfigManager& m_config;
    DatabaseAccess* m_database;
    DataStore& m_dataStore;

    std::mutex m_mutex;
    double m_baroOffset = 0.0;
    Source m_airTemp;
    Source m_seaTemp;
};

#pragma once

#include "calc/DepthSource.h"
#include "core/IDataItemObserver.h"
#include "core/SenderIds.h"
#include "distribution/DepthDataInfo.h"
#include "n2k/ICanObserver.h"

#include <array>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <vector>

class ConfigManager;
class DatabaseAccess;
class DataStore;
class RequestHandler;

// The depth side of the calculations: up to four configured depth sources with their
// transducer datums and the current one. Every measured depth passes through it and is
// published with and without the datum in metres, feet and fathoms; the output side
// asks it for the list of sources with a recent depth, after the heel change-over has
// picked the low-side transducer of a boat with a port and a starboard sounder.
//
// One mutex guards the records, the current index and the change-over settings; the
// getters and static entry points that other threads call read under it.
class DepthData : public IDataItemObserver, public ICanObserver
{
public:
    static constexpr int cSourceCount = 4;
    static constexpr double cNoDepth = -999.9;

    // Loads the configuration, registers for NMEA 2000 device notices and subscribes to
    // the speed-depth boards (sender 2) and to configuration notices.
    DepthData(ConfigManager& config, DatabaseAccess* database, DataStore& dataStore,
              MessageQueue<DataItem>* messageQueue, RequestHandler* requestHandler);
    ~DepthData() override;

    DepthData(const DepthData&) = delete;
    DepthData& operator=(const DepthData&) = delete;

    // The one depth object of the process; null while there is none. The static entry
    // points hold s_instanceMutex for their whole run, so the object cannot go away
    // under them (its destructor clears the pointer under that mutex first).
    static DepthData* s_Instance;
    static std::mutex s_instanceMutex;

    // A depth within 20 of -999.9, the receivers' no-depth marker, or NaN.
    static bool IsNoDepth(double depth);

    // Reads the sources ("DepthSource0" to "DepthSource3"), the default source and the
    // change-over settings of section "Depth".
    void LoadConfig();
    void ReloadConfigurationData() { LoadConfig(); }

    // Depths of the speed-depth boards, and configuration notices: depth (22), all (38),
    // settings (28), NMEA 2000 devices (5).
    void Update(const DataItem& item) override;
    // An NMEA 2000 device with this unique id sits at this address (types Any and Depth).
    void CanDeviceUpdated(eSourceType type, unsigned long uniqueId, unsigned char address) override;

    // Applies the heel change-over, then appends one entry per source with a depth in
    // the last 5000 ms. True when the list is not empty afterwards.
    bool GetDepthData(std::list<DepthDataInfo>& depths);
    // The current source index, 0 to 3.
    int GetDefaultSourceNumber();
    // The datum of the current source, metres.
    double GetDatum();

    // The datum of the first source with that sender and instance; 0.0 when none has them.
    static double GetDatum(eSenderId sender, eSenderInstance& instance);
    // The current source's sender pair; 0 when there is no depth object.
    static int GetDefaultSource();
    // The sender pair of source index; 0 when index is outside 0 to 3.
    static int GetSourceSenderPair(int index);
    // True when a source is the speed-depth board with that instance.
    static bool FindDepthBoard(eSenderInstance instance);
    // A depth (metres) with its transducer offset from an NMEA receiver.
    static void StoreDepthData(double depth, double offset, eSenderId sender, eSenderInstance instance);

    // Publishes the depth fields of one measured depth under each source with that
    // sender and instance, and the current source's depth with datum as this processor's.
    void _storeDepthData(double depth, double offset, eSenderId sender, eSenderInstance instance, bool rawDepth);

private:
    // What the configuration holds, read without the lock.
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
        double datum = 0.0;
    };
    struct LoadedChangeOver
    {
        bool switching = false;
        std::string mode;
        std::string hysteresis;
        std::string port;
        std::string starboard;
    };

    // Sets the change-over from the loaded settings; the caller holds m_mutex.
    void LoadChangeOverSources(const LoadedChangeOver& settings);
    // A depth-function switch for a speed-depth board, sent once m_mutex is released.
    struct PowerMessage
    {
        eSenderInstance instance;
        bool on;
    };
    // Switches to the low-side source when the heel is past the threshold; false when
    // the change-over is off. The boards' power messages of a switch are appended to
    // messages. The caller holds m_mutex.
    bool CheckChangeOver(std::vector<PowerMessage>& messages);
    // GetDepthData under the lock: the change-over, then the list.
    bool ListDepths(std::list<DepthDataInfo>& depths, std::vector<PowerMessage>& messages);
    // The datum of the first source with that sender and instance; the caller holds m_mutex.
    double DatumOfLocked(eSenderId sender, eSenderInstance instance) const;
    static int PairOf(const DepthSource& source);

    std::mutex m_mutex;
    int m_sourceCount = 0;
    int m_currentSource = 0;
    ConfigManager& m_configManager;
    std::array<DepthSource, cSourceCount> m_sources;
    DatabaseAccess* m_databaseAccess;
    DataStore& m_dataStore;
    RequestHandler* m_requestHandler;
    int m_changeOverEnabled = 0;
    double m_changeOverThreshold = 5.0;
    int m_portSource = 0;
    int m_starboardSource = 1;
};

#pragma once

#include "core/IDataItemObserver.h"
#include "core/MessageQueue.h"
#include "link/IHandler.h"
#include "nmea0183/NmeaSentence.h"
#include "nmea0183/NmeaSourcePriority.h"
#include "nmea0183/SentenceHeader.h"

#include <map>
#include <memory>
#include <set>
#include <string>

class ConfigManager;
class DataItem;
class DataStore;
class ManOverboard;
class NmeaLogger;
class WayPointManager;

// The NMEA 0183 receiver. Raw text of link '3' (board serial ports and the LAN inputs) is cut
// into lines; each line that passes the address and checksum tests is recorded in the NMEA
// monitor, then, when its port's receive filter lists its kind, parsed and turned into one
// bus item of link 'A' with the raw item's sender and instance. Runs on the bus thread only.
class NmeaHandler : public IDataItemObserver, public IHandler
{
public:
    NmeaHandler(ConfigManager& config, DataStore& dataStore, ManOverboard* manOverboard,
                MessageQueue<DataItem>* messageQueue, NmeaLogger& logger,
                const std::shared_ptr<WayPointManager>& wayPointManager,
                NmeaSourcePriority::ClockFunction clock = &NmeaSourcePriority::Clock::now);
    ~NmeaHandler() override;

    void Update(const DataItem& item) override;
    void Close() override;
    bool IsClosed() const { return m_closed; }

    // Checks, records, filters and dispatches one line; adds the resulting values to out.
    void ParseMessage(char* line, int length, DataItem& out);
    // Rebuilds the receive filters from the "NMEA" section.
    void LoadConfig();

    // The longest line taken; a longer one is dropped whole.
    static constexpr int cMaxLineLength = 92;
    // Lines this short or shorter are skipped.
    static constexpr int cMinLineLength = 10;
    // The sender and instance under which the LAN inputs deliver their text.
    static constexpr int cLanInstance = 20;

    static constexpr int cCrcFailureLogId = 0xA110;
    static constexpr int cUnknownSentenceLogId = 0xA111;
    static constexpr int cOverlongLineLogId = 0xA112;

private:
    // The unfinished last line of a board port's previous item, joined to its next one.
    struct PartLine
    {
        char text[cMaxLineLength + 1];
        int length;
        bool overlong; // the line is already too long: drop it up to its end
    };

    void TakeLine(const char* text, int length, bool overlong, const DataItem& raw);

    void HandleHeading(double heading, bool isTrue, DataItem& out);
    void HandleHDG(int port, NmeaHDG& record, DataItem& out);
    void HandleMWV(const NmeaMWV& record, DataItem& out);
    void HandleZDA(const NmeaZDA& record, DataItem& out);

    ConfigManager& m_config;
    DataStore& m_dataStore;
    ManOverboard* m_manOverboard;
    NmeaLogger& m_logger;
    std::shared_ptr<WayPointManager> m_wayPointManager;

    NmeaHDG m_hdg{};
    NmeaHDM m_hdm{};
    NmeaHDT m_hdt{};
    NmeaMTA m_mta{};
    NmeaMWV m_mwv{};
    NmeaMOB m_mob{};
    NmeaZDA m_zda{};

    std::map<int, std::set<eSentenceType>> m_filters;
    NmeaSourcePriority m_priority;
    std::map<unsigned short, PartLine> m_partLines;
    bool m_closed = false;
};

#pragma once

#include "core/IDataItemObserver.h"
#include "core/MessageQueue.h"
#include "link/IHandler.h"
#include "nmea0183/NmeaSentence.h"
#include "nmea0183/NmeaSourcePriority.h"
#include "nmea0183/SentenceHeader.h"

#include <chrono>
#include <cstddef>
#include <list>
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
// into lines at CR and LF. The end of a LAN item ends its last line; a board port's unfinished
// last line is taken when its checksum is right, else kept for the port's next item for at
// most cPartLineWait (see Update). Each line that passes the address and checksum tests is
// recorded in the NMEA monitor, then, when its port's receive filter lists its kind, parsed
// and turned into one bus item of link 'A' with the raw item's sender and instance. Runs on
// the bus thread only.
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
    static constexpr int cBadTransducerNameLogId = 0xA113;
    static constexpr int cNoFixLogId = 0xA114;
    static constexpr int cGllInvalidLogId = 0xA115;
    static constexpr int cBadWaypointNameLogId = 0xA116;
    static constexpr int cPartLinesFullLogId = 0xA11A;
    // Board ports whose unfinished line can wait at once for their next item.
    static constexpr size_t cMaxPartLines = 64;
    // How long an unfinished line waits for the rest of its sentence: the halves of a split
    // sentence are at most a sentence's time apart (82 characters take 0.17 s at 4800 baud),
    // so a line older than this is of a port that fell silent and is dropped.
    static constexpr std::chrono::milliseconds cPartLineWait{1000};

private:
    // The unfinished last line of a board port's item, joined to the port's next item.
    struct PartLine
    {
        char text[cMaxLineLength];
        int length;
        bool overlong; // already too long: dropped up to its line end
        NmeaSourcePriority::Clock::time_point kept;
    };

    void KeepPartLine(unsigned short pair, const char* text, int length, bool overlong,
                      NmeaSourcePriority::Clock::time_point now);
    void TakeLine(const char* text, int length, bool overlong, const DataItem& raw);

    void Dispatch(eSentenceType kind, int port, const char* line, int length, DataItem& out);

    void HandleHeading(double heading, bool isTrue, DataItem& out);
    void HandleBWC(int port, NmeaBWC& record, DataItem& out);
    void HandleBWR(int port, NmeaBWR& record, DataItem& out);
    void HandleDYN(int port, const NmeaDYN& record, DataItem& out);
    void HandleGGA(int port, const NmeaGGA& record, DataItem& out);
    void HandleGLL(int port, const NmeaGLL& record, DataItem& out);
    void HandleHDG(int port, NmeaHDG& record, DataItem& out);
    void HandleRMB(int port, const NmeaRMB& record, DataItem& out);
    void HandleRMC(int port, const NmeaRMC& record, DataItem& out);
    void HandleRTE(int port, const NmeaRTE& record, DataItem& out);
    void HandleVHW(int port, const NmeaVHW& record, DataItem& out);
    void HandleVTG(int port, const NmeaVTG& record, DataItem& out);
    void HandleWPL(int port, const NmeaWPL& record, DataItem& out);
    void HandleXDR(int port, const std::list<NmeaXDR>& transducers, DataItem& out);
    void HandleMWV(const NmeaMWV& record, DataItem& out);
    void HandleZDA(const NmeaZDA& record, DataItem& out);
    // A waypoint name a sentence names is published only when the waypoint manager would
    // keep it (printable, no comma, at most 32 characters); another is logged and left out.
    static bool PlainWaypointName(const std::string& name);
    // BWC (great circle) and BWR (rhumb line).
    void HandleBearingToWaypoint(NmeaBWC& record, bool greatCircle, DataItem& out);

    ConfigManager& m_config;
    DataStore& m_dataStore;
    ManOverboard* m_manOverboard;
    NmeaLogger& m_logger;
    std::shared_ptr<WayPointManager> m_wayPointManager;

    // The parse target of each kind, reused for every sentence of that kind.
    NmeaASHR m_ashr{};
    NmeaBWC m_bwc{};
    NmeaBWR m_bwr{};
    NmeaDBT m_dbt{};
    NmeaDPT m_dpt{};
    NmeaDYN m_dyn{};
    NmeaFEC m_fec{};
    NmeaGGA m_gga{};
    NmeaGLL m_gll{};
    NmeaHDG m_hdg{};
    NmeaHDM m_hdm{};
    NmeaHDT m_hdt{};
    NmeaMOB m_mob{};
    NmeaMTA m_mta{}; // MTA and MTW
    NmeaMWD m_mwd{};
    NmeaMWV m_mwv{};
    NmeaRMB m_rmb{};
    NmeaRMC m_rmc{};
    NmeaROT m_rot{};
    NmeaRSA m_rsa{};
    NmeaRTE m_rte{};
    NmeaTCF m_tcf{};
    NmeaTSN m_tsn{};
    NmeaVBW m_vbw{};
    NmeaVDR m_vdr{};
    NmeaVHW m_vhw{};
    NmeaVLW m_vlw{};
    NmeaVPW m_vpw{};
    NmeaVTG m_vtg{};
    NmeaVWR m_vwr{}; // VWR and VWT
    NmeaWPL m_wpl{};
    NmeaXTE m_xte{};
    NmeaZDA m_zda{};
    NmeaZTG m_ztg{};
    std::list<NmeaXDR> m_xdr;

    std::map<int, std::set<eSentenceType>> m_filters;
    NmeaSourcePriority m_priority;
    NmeaSourcePriority::ClockFunction m_clock;
    std::map<unsigned short, PartLine> m_partLines; // by sender pair; at most cMaxPartLines
    bool m_closed = false;
};

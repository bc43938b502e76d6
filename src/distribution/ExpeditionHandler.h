#pragma once

#include "core/IDataItemObserver.h"
#include "link/IHandler.h"

#include <string>
#include <vector>

class DataItem;
class ExpeditionLogger;
class ManOverboard;

// The Expedition input. The UDP inputs and TCP servers of format "Expedition" hand their
// text to the board-link receiver as link 'E' (sender 18, instance 20); this handler takes
// those items on the bus thread, cuts them into packets at every '#', records each packet
// with the Expedition monitor and acts on it:
// - boat data ("#0,channel,value,...") becomes one bus item of sender 18, instance 20:
//   channel c as field 0x6800 + c, and the waypoint channels also as the waypoint fields;
// - the start gun ("#G,minutes") starts the race start countdown, or stops it for 0;
// - a man-overboard mark ("#M,...", sixth field "X") triggers a MOB from "Expedition".
// The kind is the whole first field after the '#'. A packet acts only with its tail ('*',
// two hexadecimal digits, CR LF) and a matching checksum. Channels are decimal digits 1 to
// 385 and values whole decimal numbers (the gun's minutes too); any other pair is dropped
// with a rate-limited line, as is every refused packet. A value of a kind the range table
// knows (speeds, angles, directions, bearings, wind, depth, temperatures, distances, rates,
// positions...) that lies outside its range is dropped with the table's Expedition line. A
// position (the boat's, the mark's, each end of the start line) comes as two channels: a
// half is taken only with the other half of the same packet, so a refused, unreadable,
// missing or repeated half drops the whole position with a line.
class ExpeditionHandler : public IDataItemObserver, public IHandler
{
public:
    // The channels a peer may write: fields 0x6801 to 0x6981.
    static constexpr int cFirstChannel = 1;
    static constexpr int cLastChannel = 385;
    static constexpr int cChannelFieldBase = 0x6800;
    // The longest channel or value text of a boat-data pair.
    static constexpr size_t cMaxFieldLength = 12;

    static constexpr int cCrcFailureLogId = 0xA210;
    static constexpr int cDiscardedLogId = 0xA211;
    static constexpr int cBadPairLogId = 0xA212;
    static constexpr int cBadCommandLogId = 0xA213;
    static constexpr int cHalfPositionLogId = 0xA214;
    static constexpr int cRepeatedHalfLogId = 0xA215;

    ExpeditionHandler(ExpeditionLogger& logger, ManOverboard* manOverboard, MessageQueue<DataItem>* messageQueue);
    ~ExpeditionHandler() override;
    ExpeditionHandler(const ExpeditionHandler&) = delete;
    ExpeditionHandler& operator=(const ExpeditionHandler&) = delete;

    // Items of link 'E': every packet of the raw text in turn.
    void Update(const DataItem& item) override;
    void Close() override {}

    // One packet (from its '#' up to the next one).
    void ParseMessage(std::vector<unsigned char> packet);

private:
    // The packet is cut after its tail.
    void HandleBoatData(const std::vector<unsigned char>& packet, DataItem& item);
    void HandleGunData(const std::vector<unsigned char>& packet);
    void HandleMarkData(const std::vector<unsigned char>& packet);
    // One channel and value pair of boat data as received.
    struct ReceivedPair
    {
        std::string channelText;
        std::string valueText;
        int channel = 0; // once the channel text is read; 0 while it is not
        double value = 0.0;
    };
    // Reads and checks the pair (a rate-limited line when it is refused); true when it is taken.
    static bool ReadPair(ReceivedPair& pair);
    // The channel's field, and the fields made from it.
    static void AddChannel(int channel, double value, DataItem& item);

    ExpeditionLogger& m_logger;
    ManOverboard* m_manOverboard;
};

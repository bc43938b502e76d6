#pragma once

#include "core/IDataItemObserver.h"
#include "core/MessageQueue.h"
#include "fastnet/InputConfig.h"
#include "link/IHandler.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

class BoatSpeed;
class ConfigManager;
class DataItem;
class DatabaseAccess;
class FastNetCompiler;
class FastnetLogger;
class ManOverboard;
class RequestHandler;
class UserChannels;

// The Fastnet receiver: turns the frames the main interface board relays from the bus
// (link 'F') into raw channel values, configured inputs (the "FastnetInput" section) and
// actions (trip reset, start timer, man overboard, alarm acknowledgement, compass mode),
// and answers the frames that ask for it through its own frame sender.
//
// Everything but construction runs on the bus thread; the input map is guarded by its mutex.
class FastNetParser : private IDataItemObserver, public IHandler
{
public:
    FastNetParser(BoatSpeed* boatSpeed, ConfigManager& config, DatabaseAccess* database, FastnetLogger& logger,
                  ManOverboard* manOverboard, MessageQueue<DataItem>* messageQueue, RequestHandler* requestHandler,
                  UserChannels* userChannels);
    // The same with the given frame sender (null: no answers are sent).
    FastNetParser(BoatSpeed* boatSpeed, ConfigManager& config, DatabaseAccess* database, FastnetLogger& logger,
                  ManOverboard* manOverboard, MessageQueue<DataItem>* messageQueue, UserChannels* userChannels,
                  std::unique_ptr<FastNetCompiler> compiler);
    ~FastNetParser() override;
    FastNetParser(const FastNetParser&) = delete;
    FastNetParser& operator=(const FastNetParser&) = delete;

    void Update(const DataItem& item) override;
    void Close() override;
    bool IsClosed() const { return m_closed; }

    // Builds the input map from section "FastnetInput", answers the heading node to node 5
    // and asks the autopilot for its state.
    void LoadConfig();
    // The input of node and channel: the node's own entry (answering its enabled flag) or
    // the any-node entry of the channel (answering yes).
    bool HandleMessage(uint8_t node, uint16_t channel, InputConfig& input);
    // The command dispatch of one frame; sender is the bus item's sender.
    void ParseMessage(const unsigned char* frame, int length, uint8_t sender);

    // The heading node: the node of the last enabled heading input (in key order) that
    // names a node other than 0; false when there is none.
    bool FindFastnetHeadingNode(unsigned char& node);
    // A display chose the heading node (a value set 'i'): the last heading input, enabled
    // or not, takes the node (its key stays until the next reload) and "FastnetInput"/
    // "Heading" is stored as "node,channel,true|false". Nothing without a heading input.
    void SetHeadingNode(unsigned char node);
    // Another node answered a heading-node request: the node is stored as
    // "FastnetOutput"/"HeadingNode" (empty for node 0).
    void HandleHeadingNodeResponse(unsigned char from, unsigned char node);

    static int32_t MakeNodeChannelPair(uint8_t node, uint16_t channel) { return node * 65536 + channel; }

    static constexpr unsigned char cAutopilotNode = 18;
    // The heading-node selector of the request (0xCF), the response (0xD3) and the value set (0xD4).
    static constexpr unsigned char cHeadingNodeSelector = 'i';

    // Lines a peer's frames cause, each rate-limited under its own id.
    static constexpr int cAnnounceLogId = 0xB600;
    static constexpr int cPowerDownLogId = 0xB601;
    static constexpr int cMobTriggeredLogId = 0xB602;
    static constexpr int cMobAlarmCancelledLogId = 0xB603;
    static constexpr int cMobCancelledLogId = 0xB604;
    static constexpr int cHeadingNodeRequestLogId = 0xB605;
    static constexpr int cHeadingNodeResponseLogId = 0xB606;
    static constexpr const char* cLoadCellChannels =
        "64,Forestay Tension,42,Backstay Tension,43,Port Runner,44,Starboard Runner,45,Port V1,61,Starboard V1,"
        "62,Mainsheet,63,Inner Stay,3,Loadcell 1,4,Loadcell 2,5,Loadcell 3,6,Loadcell 4,7,Loadcell 5,8,Loadcell 6,"
        "9,Loadcell 7,10,Loadcell 8";

private:
    using InputMap = std::map<int32_t, InputConfig>;

    void Start();
    void MakeInputConfigLocked(eFieldId field, eHandler handler, const std::string& text);
    void HandleDataCmd(const unsigned char* frame, int length, bool own, DataItem& itemA);
    // Values of a format without a number, at the end of their width or outside the range
    // of their kind are unknown: nothing is stored.
    void HandleNormalData(const InputConfig& input, unsigned char source, uint16_t channel, unsigned char format,
                          int32_t value, int length, DataItem& itemA);
    void HandleHeadingData(unsigned char source, uint16_t channel, unsigned char format, int32_t value, int length,
                           bool magnetic, DataItem& itemA);
    void HandleLatLongData(const unsigned char* frame, int length, DataItem& itemA);
    // The heading-node answer to requester from node asked; the caller holds the input mutex.
    void HandleHeadingNodeRequestLocked(unsigned char requester, unsigned char asked, unsigned char channel);
    // FindFastnetHeadingNode with the input mutex held by the caller.
    bool FindFastnetHeadingNodeLocked(unsigned char& node) const;
    // "FastnetOutput"/"HeadingNode": the decimal node, empty for node 0.
    void StoreHeadingNode(unsigned char node);
    void HandleTimerStartValueReq(unsigned char source, unsigned char channel);
    void HandleSystemBearingModeReq(unsigned char source, unsigned char channel);
    void HandleMobDataCmd(unsigned char source, unsigned char d0, unsigned char d1);
    void SendAck(unsigned char destination, unsigned char value);

    BoatSpeed* m_boatSpeed;
    ConfigManager& m_config;
    DatabaseAccess* m_database;
    FastnetLogger& m_logger;
    ManOverboard* m_manOverboard;
    UserChannels* m_userChannels;
    int32_t m_headingSampleCount = 0;
    std::unique_ptr<FastNetCompiler> m_compiler;
    std::mutex m_inputMutex;
    InputMap m_inputMap;
    std::set<uint8_t> m_announcedNodes;
    bool m_closed = false;
};

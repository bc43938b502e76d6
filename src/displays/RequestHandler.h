#pragma once

#include "core/FieldIds.h"
#include "core/SenderIds.h"
#include "displays/ReplyData.h"
#include "link/IReplySender.h"
#include "link/OZProtocolCompiler.h"
#include "link/OZ_Protocol_Header.h"

#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

class ChannelNames;
class ConfigManager;
class DataItem;
class KVRHandler;
class DatabaseAccess;
class DisplayTable;
class MFDHandler;
class MulticastSenderInterface;
class UserChannels;
class VXRHandler;
enum eMFDMenu : int;
template <typename T>
class MessageQueue;

// The request and reply service of the boards and displays. The board-link receiver
// hands it requests, service reports, pings and status messages; it answers each device
// with a text message addressed to it (link 'A', from 15/0, multicast port 2050),
// remembers every device it has heard from, pushes the configuration texts again after a
// reload, paces long batches of replies and routes the displays' and amplifier boards'
// traffic to their handlers, which it owns.
//
// Threads: the receiver's threads, the bus, maintenance, distribution, Expedition output
// and HTTP threads, and the batch threads. The send mutex is held only from the start of
// one message to the end of its send, never while a handler or a waiting caller runs.
class RequestHandler : public IReplySender
{
public:
    static constexpr unsigned short cRequestPort = 2050;
    // Spacing of the replies of a batch.
    static constexpr int cReplyIntervalMs = 20;
    // The lines that devices' requests and the web commands cause.
    static constexpr int cConfigReplyLogId = 0xB260;
    static constexpr int cBaudRatesFailedLogId = 0xB261;
    static constexpr int cReplyThreadLogId = 0xB262;
    static constexpr int cCommandLogId = 0xB263;
    static constexpr int cCalibrateCommandLogId = 0xB264;

    // Opens its multicast sender on port 2050 (transmit logging per the configuration);
    // a socket failure passes out as the sender's std::system_error.
    RequestHandler(ChannelNames* channelNames, ConfigManager& config, DatabaseAccess* database,
                   MessageQueue<DataItem>* messageQueue, UserChannels* userChannels);
    // Sends through the given sender instead, the registration broadcast included. With a
    // configuration it also has the amplifier-board and VXR handlers, and with channel
    // names as well the MFD handler.
    explicit RequestHandler(std::unique_ptr<MulticastSenderInterface> sender, ConfigManager* config = nullptr,
                            DatabaseAccess* database = nullptr, ChannelNames* channelNames = nullptr,
                            MessageQueue<DataItem>* messageQueue = nullptr, UserChannels* userChannels = nullptr);
    // Ends a running batch at its next pause and waits until its caller has it back.
    ~RequestHandler() override;

    RequestHandler(const RequestHandler&) = delete;
    RequestHandler& operator=(const RequestHandler&) = delete;

    // A configuration or registration request: answered by sender and bit field, then the
    // device is recorded as known. The force flag reaches only the main interface board.
    void HandleRequest(eSenderId sender, eSenderInstance instance, eBitField bitField, bool force);
    // A service report of a device: the payload and the header's length word. Routed to
    // the display and amplifier-board handlers; a text under 3 bytes is dropped. Records
    // no device.
    void HandleService(eSenderId sender, eSenderInstance instance, unsigned char* data, int length,
                       eBitField bitField);
    // Answers a ping with a type 'P' message carrying the received byte in field 0xFE08.
    void HandlePingRequest(eSenderId sender, eSenderInstance instance, unsigned char value);
    // Records a device as known without sending anything.
    void AddInterfaceBoard(eSenderId sender, eSenderInstance instance);

    // One text message to a device; an empty text sends nothing.
    void SendReply(eSenderId sender, eSenderInstance instance, const std::string& text, eBitField bitField,
                   eMessageType type) override;
    // Queues a reply (an empty text is not queued). With the start flag set, sends this
    // caller's queued replies as one paced batch, 20 ms apart, and returns when the last
    // has gone out. Each calling thread has its own queue.
    void AddReply(const ReplyData& reply, bool start);
    void AddReply(eSenderId sender, eSenderInstance instance, const std::string& text, eBitField bitField,
                  bool start);
    // Sends what this caller has queued, as AddReply with the start flag would.
    void StartAsyncReply();
    // The batch thread's body: each reply 20 ms after the one before (the first 20 ms
    // after the start). Returns true.
    bool ReplyAsyncMethod(std::list<ReplyData> replies);

    // Pushes after a reload; each reaches only known devices (see the .cpp for which).
    void UpdatedSettings();
    void UpdatedMainInterfaceBoard();
    void UpdatedBaudRates();
    void UpdatedDepthBoards();
    void UpdatedPages();
    void UpdatedChannels();
    void UpdatedMenus();
    void UpdatedAnalogues();

    // Asks every device to register again: "{RE}", type 'R', bit field 3, to 0xFF/0xFF,
    // through a sender and builder of its own; a socket failure passes out as the
    // sender's std::system_error.
    void BroadcastRegistrationRequest();
    // Main interface board commands (type 'C', bit field 0x80, to 14/0).
    void SendFastnetBoardTest(bool start);
    void SendCalibrateAccelerometer();
    // VXR display commands; ToggleSplash and SetLightingLevel act for sender 22 only.
    void ToggleSplash(eSenderId sender, eSenderInstance instance, bool on);
    void SetLightingLevel(eSenderId sender, eSenderInstance instance, unsigned char level);
    void SendVXRCommand(eSenderId sender, eSenderInstance instance, const std::string& command);

    // A display channel's name changed: handed to the MFD handler.
    void UpdateChannelName(int channel, const std::string& name, const std::string& shortName);
    void AddOrUpdateChannel(int channel, eFieldId field, const std::string& name, const std::string& shortName);
    void DeleteChannel(int channel);
    void AddOrUpdateMenu(eMFDMenu id, const std::string& name, const std::list<int>& channels);
    void DeleteMenu(eMFDMenu id);

    // The known instances of a sender in ascending order; true when there are any.
    bool GetInstancesOfSenderId(eSenderId sender, std::list<eSenderInstance>& instances);

    // Board configuration texts. GetBaudRates appends the serial port items of [NMEA]
    // "channels"; filtered, only the ports instance + 4 and instance + 8.
    void GetBaudRates(std::string& text, eSenderInstance instance, bool filter);
    // Speed boards and sender 12: the filtered port items.
    void ProcessNMEASenderId(eSenderId sender, eSenderInstance instance);
    // Speed-depth boards: the filtered port items and the minimum depth.
    void ProcessSpeedDepthBoardRequest(eSenderId sender, eSenderInstance instance);
    // The main interface board: every port item, the man-overboard inputs, the contrast
    // and "<MF=1>"; unforced, only when the port items changed since the last text.
    void ProcessInterfaceBoardRequest(eSenderId sender, eSenderInstance instance, bool force);
    // NMEA interface units: the baud rates of their three ports.
    void ProcessNMEAInterfaceSenderId(eSenderId sender, eSenderInstance instance);
    // Switches the depth function of a speed-depth board on or off ("<DE=1>" or "<DE=0>",
    // a type 'S' message with bit field 0).
    void SendSpeedDepthPowerMessage(eSenderId sender, eSenderInstance instance, bool on);

private:
    using DeviceMap = std::map<eSenderId, std::set<eSenderInstance>>;

    void CreateHandlers(MessageQueue<DataItem>* messageQueue);
    void RecordDevice(eSenderId sender, eSenderInstance instance);
    DeviceMap KnownDevices();
    // Runs the action for every known instance of the senders (all senders when none is
    // named), in ascending order, over a copy of the known devices.
    void ForEachKnown(std::initializer_list<eSenderId> senders,
                      const std::function<void(eSenderId, eSenderInstance)>& action);
    // Sends one message through the given builder and sender.
    static void Send(OZProtocolCompiler& builder, MulticastSenderInterface& sender, eSenderId recipient,
                     eSenderInstance instance, const std::string& text, eBitField bitField, eMessageType type);
    void RunBatch(std::list<ReplyData> replies);

    ChannelNames* m_channelNames = nullptr;
    ConfigManager* m_config = nullptr;
    DatabaseAccess* m_database = nullptr;
    UserChannels* m_userChannels = nullptr;
    // Set in the test form: the registration broadcast goes through m_sender.
    bool m_injectedSender = false;

    // Guards the known devices, the pending replies and the last interface-board ports.
    std::mutex m_stateMutex;
    DeviceMap m_knownDevices;
    std::map<std::thread::id, std::list<ReplyData>> m_pendingReplies;
    std::string m_lastInterfaceBoardPorts;

    // Batches: the callers waiting for theirs, and the stop of the destructor.
    std::mutex m_batchMutex;
    std::condition_variable m_batchCondition;
    int m_batchCallers = 0;
    bool m_stopping = false;

    std::mutex m_sendMutex; // guards the builder and the sender
    std::unique_ptr<MulticastSenderInterface> m_sender;
    OZProtocolCompiler m_builder;
    // The rows of section "Display" that the three handlers below write.
    std::unique_ptr<DisplayTable> m_displayTable;
    std::unique_ptr<MFDHandler> m_mfdHandler;
    std::unique_ptr<VXRHandler> m_vxrHandler;
    std::unique_ptr<KVRHandler> m_kvrHandler;
};

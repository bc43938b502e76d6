#pragma once

#include "core/SenderIds.h"
#include "displays/ReplyData.h"
#include "link/IReplySender.h"
#include "link/OZProtocolCompiler.h"
#include "link/OZ_Protocol_Header.h"

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

class ChannelNames;
class ConfigManager;
class DataItem;
class KVRHandler;
class DatabaseAccess;
class MulticastSenderInterface;
class UserChannels;
template <typename T>
class MessageQueue;

// The request and reply service of the boards and displays: the board-link receiver
// hands it requests, service reports, pings and status messages. So far it answers
// pings, sends single replies, remembers which devices it has heard from and hands the
// amplifier boards' messages to their handler; the configuration replies and the
// display handlers are not here yet.
class RequestHandler : public IReplySender
{
public:
    static constexpr unsigned short cRequestPort = 2050;

    // Opens its multicast sender on port 2050 (transmit logging per the configuration);
    // a socket failure passes out as the sender's std::system_error.
    RequestHandler(ChannelNames* channelNames, ConfigManager& config, DatabaseAccess* database,
                   MessageQueue<DataItem>* messageQueue, UserChannels* userChannels);
    // Sends through the given sender instead; with a configuration it also has the
    // amplifier-board handler.
    explicit RequestHandler(std::unique_ptr<MulticastSenderInterface> sender, ConfigManager* config = nullptr,
                            DatabaseAccess* database = nullptr);
    ~RequestHandler() override;

    // A configuration or registration request: records the device; an amplifier board's
    // calibration request (sender 17, bit field 26) is answered with its calibration.
    void HandleRequest(eSenderId sender, eSenderInstance instance, eBitField bitField, bool force);
    // A service report of a device (the payload and the header's length word). The
    // amplifier boards' reports go to their handler: sender 17 with bit field 26 a
    // calibration report, sender 17 otherwise a registration, sender 36 a registration.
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
    // has gone out.
    void AddReply(const ReplyData& reply, bool start);
    void AddReply(eSenderId sender, eSenderInstance instance, const std::string& text, eBitField bitField,
                  bool start);
    // Sends what this caller has queued, as AddReply with the start flag would.
    void StartAsyncReply();

    // Switches the depth function of a speed-depth board on or off ("<DE=1>" or "<DE=0>",
    // a type 'S' message with bit field 0).
    void SendSpeedDepthPowerMessage(eSenderId sender, eSenderInstance instance, bool on);
    // The depth configuration changed: every known speed-depth board is to get its
    // configuration reply again. The configuration replies are not built yet, so this
    // sends nothing so far.
    void UpdatedDepthBoards();
    // The settings changed: every board and display that has asked for its configuration
    // is to get the reply again. Sends nothing until the configuration replies are built.
    void UpdatedSettings();
    // The NMEA 0183 port baud rates changed: the registered main interface boards are to
    // get their port configuration again. Sends nothing until the configuration replies
    // are built.
    void UpdatedMainInterfaceBoard();
    // As UpdatedMainInterfaceBoard, and also every registered speed and speed-depth board
    // and NMEA interface unit. Sends nothing until the configuration replies are built.
    void UpdatedBaudRates();

    // A display channel's name changed: the networked displays are to get the name and the
    // small displays the short name. The display handlers are not here yet: nothing is sent.
    void UpdateChannelName(int channel, const std::string& name, const std::string& shortName);

    // The known instances of a sender in ascending order; true when there are any.
    bool GetInstancesOfSenderId(eSenderId sender, std::list<eSenderInstance>& instances);

private:
    void RecordDevice(eSenderId sender, eSenderInstance instance);

    ChannelNames* m_channelNames = nullptr;
    ConfigManager* m_config = nullptr;
    DatabaseAccess* m_database = nullptr;
    UserChannels* m_userChannels = nullptr;

    std::unique_ptr<MulticastSenderInterface> m_sender;
    std::unique_ptr<KVRHandler> m_kvrHandler;
    OZProtocolCompiler m_builder;
    std::mutex m_sendMutex; // guards the builder and the sender

    std::map<eSenderId, std::set<eSenderInstance>> m_knownDevices;
    std::mutex m_deviceMutex;
};

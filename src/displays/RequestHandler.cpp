/*
 * Answers requests and service messages from boards and displays, and sends their settings again
 * when the configuration changes. A request is dispatched by sender id, either to a method here
 * that builds an item text such as "<BR5=4800>" or to the MFD, VXR or KVR handler. Its sender is
 * then entered in the known-device map, which the Updated methods walk to repeat the answers.
 * Replies share one builder and one sender under m_sendMutex, while m_stateMutex guards the device
 * map, the queued replies and the last port text. Queued replies are kept per calling thread and
 * sent at a fixed interval by a short-lived thread that the caller waits for.
 */
#include "displays/RequestHandler.h"

#include "calc/DepthData.h"
#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "core/EventLogger.h"
#include "core/StringUtils.h"
#include "displays/DisplayTable.h"
#include "displays/MFDHandler.h"
#include "displays/UserChannels.h"
#include "displays/VXRHandler.h"
#include "link/KVRHandler.h"
#include "link/MulticastSender.h"
#include "model/FieldLookup.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <vector>

namespace
{
constexpr int cShortServiceLogId = 1250;

// Every formatted item of a board text is made in a 32-byte buffer, so it is cut at 31
// characters; so are the section names built from a port field or a channel.
constexpr size_t cItemLength = 31;

// A channel whose analogue type has this value sets its bit in the "ET" item of the interface
// board reply.
constexpr int cManOverboardInputFunction = 7;
// Channels are numbered from 1 and use bits 0 to 3 of the "ET" mask, so the mask ranges from 0 to
// 15.
constexpr int cAnalogueChannels = 4;

std::string Cut(std::string text)
{
    if (text.size() > cItemLength)
        text.resize(cItemLength);
    return text;
}

// "<key><port>=<value>" as one port item.
std::string PortItem(const char* key, const std::string& port, const std::string& value)
{
    // Key "BR", port "5" and value "4800" give "<BR5=4800>". The cut applies to the finished item,
    // brackets included, so a two-letter key leaves 26 characters for port and value together.
    return Cut(std::string("<") + key + port + "=" + value + ">");
}

// A port field as one whole decimal number (blanks around it aside); false for anything
// else ("5x", "0x5", "+5"), which is no port of a board.
bool PortNumber(const std::string& field, long long& number)
{
    // The int limits keep an accepted port within the range of the sums it is compared with in
    // GetBaudRates.
    return read_whole_number(field, INT_MIN, INT_MAX, number);
}
} // namespace

// Creates its own multicast sender on the request port. The configuration is a reference here, so
// the VXR and KVR handlers are created in any case, the MFD handler only when channel names are
// given.
RequestHandler::RequestHandler(ChannelNames* channelNames, ConfigManager& config, DatabaseAccess* database,
                               MessageQueue<DataItem>* messageQueue, UserChannels* userChannels)
    : m_channelNames(channelNames), m_config(&config), m_database(database), m_userChannels(userChannels),
      m_sender(std::make_unique<MulticastSender>(config, cRequestPort))
{
    CreateHandlers(messageQueue);
}

// Takes ownership of the sender passed in, which may be null: messages are then built but not
// sent. The flag makes BroadcastRegistrationRequest use this sender too instead of opening one of
// its own.
RequestHandler::RequestHandler(std::unique_ptr<MulticastSenderInterface> sender, ConfigManager* config,
                               DatabaseAccess* database, ChannelNames* channelNames,
                               MessageQueue<DataItem>* messageQueue, UserChannels* userChannels)
    : m_channelNames(channelNames), m_config(config), m_database(database), m_userChannels(userChannels),
      m_injectedSender(true), m_sender(std::move(sender))
{
    CreateHandlers(messageQueue);
}

// Without a configuration no handler is created, and without channel names no MFD handler, which
// is why the methods here test a handler's pointer before using it. The display table must come
// first, because the three handlers receive a reference to it and share it.
void RequestHandler::CreateHandlers(MessageQueue<DataItem>* messageQueue)
{
    if (!m_config)
        return;
    m_displayTable = std::make_unique<DisplayTable>(*m_config, m_database);
    if (m_channelNames)
        m_mfdHandler =
            std::make_unique<MFDHandler>(m_channelNames, *m_config, m_database, messageQueue, this, *m_displayTable);
    m_vxrHandler = std::make_unique<VXRHandler>(*m_config, m_database, messageQueue, this, *m_displayTable);
    m_kvrHandler = std::make_unique<KVRHandler>(*m_config, m_database, this, *m_displayTable);
}

// Stops the paced batches before the members go away. The flag turns away new batches and the
// notification ends a running pause early. The wait, which releases the mutex meanwhile, then
// lasts until every thread inside RunBatch has left, since those threads still use the mutexes,
// the builder and the sender.
RequestHandler::~RequestHandler()
{
    std::unique_lock<std::mutex> lock(m_batchMutex);
    m_stopping = true;
    m_batchCondition.notify_all();
    m_batchCondition.wait(lock, [this] { return m_batchCallers == 0; });
}

// The sender id selects who answers; for displays and the KVR2 board the bit field selects what is
// asked for. The force flag matters to the main interface board alone, whose reply is otherwise
// dropped when its port items are unchanged.
void RequestHandler::HandleRequest(eSenderId sender, eSenderInstance instance, eBitField bitField, bool force)
{
    switch (sender)
    {
    case eSenderSpeedBoard:
    case eSenderNMEA0183:
        ProcessNMEASenderId(sender, instance);
        break;
    case eSenderSpeedDepthBoard:
        ProcessSpeedDepthBoardRequest(sender, instance);
        break;
    case eSenderOZP2_8461:
        if (m_mfdHandler)
            m_mfdHandler->Process8461ChannelRequest(sender, instance);
        break;
    case eSenderOZP2MFD:
        if (!m_mfdHandler)
            break;
        // One bit field per list: menus, channel names or page definitions. Any other value,
        // including eBitFieldNone from the Updated methods, sends nothing to an MFD, but the
        // display is still recorded below.
        if (bitField == eBitFieldMFDMenu)
            m_mfdHandler->ProcessMFDMenuRequest(sender, instance);
        else if (bitField == eBitFieldChannelNames)
            m_mfdHandler->ProcessMFDChannelRequest(sender, instance);
        else if (bitField == eBitFieldMFDPage)
            m_mfdHandler->ProcessMFDPageRequest(sender, instance);
        break;
    case eSenderMainInterfaceBoard:
        ProcessInterfaceBoardRequest(sender, instance, force);
        break;
    case eSenderKVR2Board:
        if (m_kvrHandler && bitField == eBitFieldAmplifierConfig)
            m_kvrHandler->ProcessLoadcellConfigRequest(sender, instance);
        break;
    case eSenderVXR:
        if (bitField == eBitFieldVXRPageConfig && m_vxrHandler)
            m_vxrHandler->SendCommand(sender, instance, "BC");
        else if (bitField == eBitFieldChannelNames)
        {
            if (m_userChannels)
                m_userChannels->ResetLabelSendCount();
            if (m_mfdHandler)
                m_mfdHandler->ProcessMFDChannelRequest(sender, instance);
        }
        break;
    case eSenderNMEAInterface:
        ProcessNMEAInterfaceSenderId(sender, instance);
        break;
    default:
        break;
    }
    // Reached for every sender, also one that gets no answer or has no handler, so that a later
    // settings change can find the device through ForEachKnown.
    RecordDevice(sender, instance);
}

// Passes a device's own data to the handler for its sender id. Unlike HandleRequest this does not
// record the device as known. Null data or fewer than 3 bytes is logged at a limited rate and
// dropped, so the handlers called below get at least 3 bytes.
void RequestHandler::HandleService(eSenderId sender, eSenderInstance instance, unsigned char* data, int length,
                                   eBitField bitField)
{
    if (data == nullptr || length < 3)
    {
        EventLogger::ErrorRateLimit(cShortServiceLogId, "Service message from %s:%d of %d bytes - ignored",
                                    FieldLookup::GetStringForSenderId(sender).c_str(), static_cast<int>(instance),
                                    length);
        return;
    }
    switch (sender)
    {
    case eSenderOZP2ANA:
    case eSenderOZP2_8461:
    case eSenderOZP2MFD:
    case eSenderOZDisplay:
        if (m_mfdHandler)
            m_mfdHandler->HandleDisplayUpdate(sender, instance, data, length);
        break;
    case eSenderKVR2Board:
        if (!m_kvrHandler)
            break;
        // The amplifier bit field marks a configuration; everything else from this board is taken
        // as a registration. The VXR branch splits its messages the same way on the page
        // configuration bit field.
        if (bitField == eBitFieldAmplifierConfig)
            m_kvrHandler->HandleKVRConfiguration(sender, instance, data, length);
        else
            m_kvrHandler->HandleKVRRegistration(sender, instance, data, length);
        break;
    case eSenderVXR:
        if (!m_vxrHandler)
            break;
        if (bitField == eBitFieldVXRPageConfig)
            m_vxrHandler->HandleConfigUpdate(sender, instance, data, length);
        else
            m_vxrHandler->HandleDisplayUpdate(sender, instance, data, length);
        break;
    case eSenderKVR3:
        // The length is at least 3 here, so the conversion to size_t cannot turn a negative length
        // into a huge one.
        if (m_kvrHandler)
            m_kvrHandler->HandleKVR3Registration(sender, instance, data, static_cast<size_t>(length));
        break;
    default:
        break;
    }
}

// Returns the received value to the device that sent it. The lock covers building as well as
// sending, because m_builder is shared with SendReply and a second thread would otherwise mix its
// fields into this message.
void RequestHandler::HandlePingRequest(eSenderId sender, eSenderInstance instance, unsigned char value)
{
    std::lock_guard<std::mutex> lock(m_sendMutex);
    m_builder.BuildHeader('A', eSenderOZProcessor, eInstanceInternal, eMessagePing, eBitFieldNone);
    m_builder.SetRecipient(sender, instance);
    m_builder.AddField(eFieldPingValue, static_cast<int>(value), 0);
    std::vector<unsigned char> message;
    m_builder.GetBuffer(message);
    if (m_sender)
        m_sender->Send(message);
}

void RequestHandler::AddInterfaceBoard(eSenderId sender, eSenderInstance instance)
{
    RecordDevice(sender, instance);
}

// Builds and sends one text message with the processor as its source. It takes no lock itself: a
// caller passing the shared builder must hold m_sendMutex. An empty text sends nothing, so a board
// for which no port item was found gets no message, and a text the builder refuses is not sent
// either.
void RequestHandler::Send(OZProtocolCompiler& builder, MulticastSenderInterface& sender, eSenderId recipient,
                          eSenderInstance instance, const std::string& text, eBitField bitField, eMessageType type)
{
    if (text.empty())
        return;
    builder.BuildHeader('A', eSenderOZProcessor, eInstanceInternal, type, bitField);
    builder.SetRecipient(recipient, instance);
    if (!builder.AddStringData(text))
        return;
    std::vector<unsigned char> message;
    builder.GetBuffer(message);
    sender.Send(message);
}

// Holds m_sendMutex for one whole message, so texts from several threads can alternate but not
// mix. The mutex is not recursive, so a caller must not already hold it.
void RequestHandler::SendReply(eSenderId sender, eSenderInstance instance, const std::string& text,
                               eBitField bitField, eMessageType type)
{
    std::lock_guard<std::mutex> lock(m_sendMutex);
    if (m_sender)
        Send(m_builder, *m_sender, sender, instance, text, bitField, type);
}

// Collects replies under the calling thread's id, so batches being built by different threads stay
// apart. With start set, the whole batch of this thread is sent and the call returns only when
// that is done. For example, two calls without start and a third with it send three texts in
// order. Replies that are never started stay in the map.
void RequestHandler::AddReply(const ReplyData& reply, bool start)
{
    std::list<ReplyData> batch;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        const std::thread::id caller = std::this_thread::get_id();
        if (!reply.text.empty())
            m_pendingReplies[caller].push_back(reply);
        if (!start)
            return;
        auto pending = m_pendingReplies.find(caller);
        if (pending == m_pendingReplies.end())
            return;
        // The batch is taken out and its entry erased under the lock, but sent after the lock is
        // released. Sending takes at least one interval per reply, and other threads need
        // m_stateMutex meanwhile to queue replies or record devices.
        batch = std::move(pending->second);
        m_pendingReplies.erase(pending);
    }
    RunBatch(std::move(batch));
}

void RequestHandler::AddReply(eSenderId sender, eSenderInstance instance, const std::string& text,
                              eBitField bitField, bool start)
{
    AddReply(ReplyData{sender, instance, text, bitField}, start);
}

// The default reply has an empty text, which AddReply does not queue, so it only triggers what
// this thread has collected. With nothing collected the call returns at once.
void RequestHandler::StartAsyncReply()
{
    AddReply(ReplyData{}, true);
}

// Sends a batch on its own thread and waits for it to finish. The stop flag is tested and the
// caller counted under one lock, so the destructor either turns this call away or waits for it. A
// batch arriving after the stop is dropped.
void RequestHandler::RunBatch(std::list<ReplyData> replies)
{
    {
        std::lock_guard<std::mutex> lock(m_batchMutex);
        if (m_stopping)
            return;
        ++m_batchCallers;
    }
    std::thread task;
    // Starting a thread can throw when the system has none to give. The exception is caught here
    // so that the count below is still taken back; otherwise the destructor would wait forever.
    // The replies of that batch are lost.
    try
    {
        task = std::thread([this, batch = std::move(replies)]() mutable { ReplyAsyncMethod(std::move(batch)); });
    }
    catch (const std::exception& error)
    {
        if (EventLogger::DebugLineDue(cReplyThreadLogId))
            EventLogger::Debug("Exception caught starting Reply Thread %s", error.what());
    }
    // False only when the thread could not be started; joining then would throw.
    if (task.joinable())
        task.join();
    // The notification is sent while the mutex is held. The destructor cannot return from its
    // wait, and so cannot destroy the condition variable, until this lock is released.
    std::lock_guard<std::mutex> lock(m_batchMutex);
    --m_batchCallers;
    m_batchCondition.notify_all();
}

// Pauses before each reply, the first included, so five replies take at least five intervals. When
// the handler is being destroyed the remaining replies are dropped; the result is true in that
// case too.
bool RequestHandler::ReplyAsyncMethod(std::list<ReplyData> replies)
{
    for (const ReplyData& reply : replies)
    {
        {
            // The pause ends early only when the handler is being destroyed.
            std::unique_lock<std::mutex> lock(m_batchMutex);
            if (m_batchCondition.wait_for(lock, std::chrono::milliseconds(cReplyIntervalMs),
                                          [this] { return m_stopping; }))
                return true;
        }
        // The inner block has ended, so m_batchMutex is free during the send and other batches can
        // start or finish.
        SendReply(reply.sender, reply.instance, reply.text, reply.bitField, eMessageService);
    }
    return true;
}

RequestHandler::DeviceMap RequestHandler::KnownDevices()
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_knownDevices;
}

// Runs the action for each known instance of the listed senders; an empty list means every sender.
// No lock is held while an action runs, so it may call methods that take m_stateMutex. A device
// recorded during the walk is first reached by the next one.
void RequestHandler::ForEachKnown(std::initializer_list<eSenderId> senders,
                                  const std::function<void(eSenderId, eSenderInstance)>& action)
{
    // A copy: the actions record devices in the map they would otherwise walk.
    for (const auto& device : KnownDevices())
        if (senders.size() == 0 || std::find(senders.begin(), senders.end(), device.first) != senders.end())
            for (eSenderInstance instance : device.second)
                action(device.first, instance);
}

// Every known device is asked again as if it had sent a request with bit field 0: the
// boards (1, 2, 12, 14, 37) and the 8461 displays answer.
void RequestHandler::UpdatedSettings()
{
    ForEachKnown({}, [this](eSenderId sender, eSenderInstance instance)
                 { HandleRequest(sender, instance, eBitFieldNone, true); });
}

void RequestHandler::UpdatedMainInterfaceBoard()
{
    // Force is needed because the comparison in ProcessInterfaceBoardRequest covers the port items
    // alone: a changed analogue type or contrast would otherwise not be sent.
    ForEachKnown({eSenderMainInterfaceBoard}, [this](eSenderId sender, eSenderInstance instance)
                 { HandleRequest(sender, instance, eBitFieldNone, true); });
}

// Speed and speed-depth boards get their port items alone; NMEA interface units their
// whole text.
void RequestHandler::UpdatedBaudRates()
{
    ForEachKnown({eSenderSpeedBoard, eSenderSpeedDepthBoard, eSenderNMEAInterface},
                 [this](eSenderId sender, eSenderInstance instance)
                 {
                     if (sender == eSenderNMEAInterface)
                     {
                         ProcessNMEAInterfaceSenderId(sender, instance);
                         return;
                     }
                     std::string text;
                     GetBaudRates(text, instance, true);
                     // A board none of whose ports is configured has an empty text here, and
                     // SendReply then sends nothing.
                     SendReply(sender, instance, text, eBitFieldNone, eMessageService);
                 });
}

void RequestHandler::UpdatedDepthBoards()
{
    ForEachKnown({eSenderSpeedDepthBoard}, [this](eSenderId sender, eSenderInstance instance)
                 { HandleRequest(sender, instance, eBitFieldNone, true); });
}

void RequestHandler::UpdatedPages()
{
    if (!m_vxrHandler)
        return;
    ForEachKnown({eSenderVXR}, [this](eSenderId sender, eSenderInstance instance)
                 { m_vxrHandler->SendCommand(sender, instance, "BC"); });
}

void RequestHandler::UpdatedChannels()
{
    if (!m_mfdHandler)
        return;
    ForEachKnown({eSenderOZP2_8461, eSenderOZP2MFD}, [this](eSenderId sender, eSenderInstance instance)
                 {
                     if (sender == eSenderOZP2_8461)
                         m_mfdHandler->Process8461ChannelRequest(sender, instance);
                     else
                         m_mfdHandler->ProcessMFDChannelRequest(sender, instance);
                 });
}

void RequestHandler::UpdatedMenus()
{
    if (!m_mfdHandler)
        return;
    ForEachKnown({eSenderOZP2MFD}, [this](eSenderId sender, eSenderInstance instance)
                 { m_mfdHandler->ProcessMFDMenuRequest(sender, instance); });
}

void RequestHandler::UpdatedAnalogues()
{
    // The interface board is included because its reply carries the "ET" mask, which is made from
    // the analogue types of its channels.
    ForEachKnown({eSenderAnalogueBoard, eSenderMainInterfaceBoard}, [this](eSenderId sender, eSenderInstance instance)
                 { HandleRequest(sender, instance, eBitFieldNone, true); });
}

// Asks every device on the link to register, with the broadcast value as both recipient id and
// instance. Displays answer with a "{RE~serial,address}" text, which arrives through
// HandleService.
void RequestHandler::BroadcastRegistrationRequest()
{
    OZProtocolCompiler builder;
    if (m_injectedSender)
    {
        if (m_sender)
            Send(builder, *m_sender, static_cast<eSenderId>(OZ_Protocol_Header::cBroadcast),
                 static_cast<eSenderInstance>(OZ_Protocol_Header::cBroadcast), "{RE}", eBitFieldRegistration,
                 eMessageRequest);
        return;
    }
    // This sender exists for the one message and is closed on return. With the local builder, the
    // broadcast touches neither m_builder nor m_sender and so needs no m_sendMutex.
    MulticastSender sender(cRequestPort);
    Send(builder, sender, static_cast<eSenderId>(OZ_Protocol_Header::cBroadcast),
         static_cast<eSenderInstance>(OZ_Protocol_Header::cBroadcast), "{RE}", eBitFieldRegistration,
         eMessageRequest);
}

// The command is the bare word, without the angle brackets of the setting items. DebugLineDue
// limits only the log line; the command is sent on every call.
void RequestHandler::SendFastnetBoardTest(bool start)
{
    const char* word = start ? "Start" : "Stop";
    if (EventLogger::DebugLineDue(cCommandLogId))
        EventLogger::Debug("Fastnet Test Request %s", word);
    SendReply(eSenderMainInterfaceBoard, eInstanceInternal, word, eBitFieldInterfaceBoardCommand, eMessageCommand);
}

void RequestHandler::SendCalibrateAccelerometer()
{
    const char* word = "Calibrate";
    if (EventLogger::DebugLineDue(cCalibrateCommandLogId))
        EventLogger::Debug("BMI Accelerometer Calibrate Request %s", word);
    SendReply(eSenderMainInterfaceBoard, eInstanceInternal, word, eBitFieldInterfaceBoardCommand, eMessageCommand);
}

void RequestHandler::ToggleSplash(eSenderId sender, eSenderInstance instance, bool on)
{
    if (sender == eSenderVXR && m_vxrHandler)
        m_vxrHandler->ToggleSplash(sender, instance, on);
}

void RequestHandler::SetLightingLevel(eSenderId sender, eSenderInstance instance, unsigned char level)
{
    if (sender == eSenderVXR && m_vxrHandler)
        m_vxrHandler->SetLightingLevel(sender, instance, level);
}

// The sender id is passed on unchecked, whereas ToggleSplash and SetLightingLevel ignore any
// sender but a VXR.
void RequestHandler::SendVXRCommand(eSenderId sender, eSenderInstance instance, const std::string& command)
{
    if (m_vxrHandler)
        m_vxrHandler->SendCommand(sender, instance, command);
}

// This and the four methods below only forward to the MFD handler; a change made while there is
// none is dropped without a log line.
void RequestHandler::UpdateChannelName(int channel, const std::string& name, const std::string& shortName)
{
    if (m_mfdHandler)
        m_mfdHandler->UpdateChannelName(channel, name, shortName);
}

void RequestHandler::AddOrUpdateChannel(int channel, eFieldId field, const std::string& name,
                                        const std::string& shortName)
{
    if (m_mfdHandler)
        m_mfdHandler->AddOrUpdateChannel(channel, field, name, shortName);
}

void RequestHandler::DeleteChannel(int channel)
{
    if (m_mfdHandler)
        m_mfdHandler->DeleteChannel(channel);
}

void RequestHandler::AddOrUpdateMenu(eMFDMenu id, const std::string& name, const std::list<int>& channels)
{
    if (m_mfdHandler)
        m_mfdHandler->AddOrUpdateMenu(id, name, channels);
}

void RequestHandler::DeleteMenu(eMFDMenu id)
{
    if (m_mfdHandler)
        m_mfdHandler->DeleteMenu(id);
}

// Replaces the content of the list rather than adding to it. For a sender that was never recorded
// the list ends up empty and the result is false.
bool RequestHandler::GetInstancesOfSenderId(eSenderId sender, std::list<eSenderInstance>& instances)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    instances.clear();
    auto it = m_knownDevices.find(sender);
    if (it != m_knownDevices.end())
        instances.assign(it->second.begin(), it->second.end());
    return !instances.empty();
}

void RequestHandler::RecordDevice(eSenderId sender, eSenderInstance instance)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_knownDevices[sender].insert(instance);
}

// Appends a "BR" and an "ST" item for each configured port to the text. With the filter a board
// gets only ports instance + 4 and instance + 8: with ports "5;6;9", instance 1 gets 5 and 9.
// Without it every non-empty field is used as written, number or not.
void RequestHandler::GetBaudRates(std::string& text, eSenderInstance instance, bool filter)
{
    if (!m_config)
        return;
    try
    {
        for (const std::string& port : string_split(m_config->GetStringValue(Section::cNMEA, Key::cChannels), ';'))
        {
            if (port.empty())
                continue;
            if (filter)
            {
                long long number = 0;
                if (!PortNumber(port, number) || (number != instance + 4 && number != instance + 8))
                    continue;
            }
            const std::string section = Cut(Section::cNMEA + port);
            const std::string baudRate = m_config->GetStringValue(section, Key::cBaudRate);
            // A port without a baud rate gets no "BR" item, but its "ST" item is always added,
            // with "NMEA" as the default type. Port 5 with neither value set gives just
            // "<ST5=NMEA>".
            if (!baudRate.empty())
                text += PortItem("BR", port, baudRate);
            std::string dataType = m_config->GetStringValue(section, Key::cSerialDataType);
            if (dataType.empty())
                dataType = "NMEA";
            text += PortItem("ST", port, dataType);
        }
    }
    catch (const std::exception& error)
    {
        // Items appended before the exception stay in the text, and the callers go on to send
        // them.
        EventLogger::ErrorRateLimit(cBaudRatesFailedLogId, "Exception caught in GetBaudRates() %s", error.what());
    }
}

void RequestHandler::ProcessNMEASenderId(eSenderId sender, eSenderInstance instance)
{
    std::string text;
    GetBaudRates(text, instance, true);
    SendReply(sender, instance, text, eBitFieldNone, eMessageService);
}

void RequestHandler::ProcessSpeedDepthBoardRequest(eSenderId sender, eSenderInstance instance)
{
    if (!m_config)
        return;
    std::string text;
    GetBaudRates(text, instance, true);
    char section[cItemLength + 1];
    std::snprintf(section, sizeof(section), "Speed Depth Board:%d", static_cast<int>(instance));
    const double minDepth = m_config->GetDoubleValue(section, Key::cMinDepth);
    // Below 1.0 both items are left out, not only the depth. A minimum of 2.5 with a depth board
    // found for the instance gives "<MD=2.50><DE=1>", 15 characters, well within the buffer.
    if (minDepth >= 1.0)
    {
        char item[cItemLength + 1];
        std::snprintf(item, sizeof(item), "<%s=%3.2f><%s=%d>", "MD", minDepth, "DE",
                      DepthData::FindDepthBoard(instance) ? 1 : 0);
        text += item;
    }
    SendReply(sender, instance, text, eBitFieldNone, eMessageService);
}

// Builds the reply from all ports, unfiltered, then the input mask, the contrast and a closing
// "<MF=1>". Only the port items decide whether an unforced request is answered, so they are built
// and compared before the rest.
void RequestHandler::ProcessInterfaceBoardRequest(eSenderId sender, eSenderInstance instance, bool force)
{
    if (!m_config)
        return;
    std::string text;
    GetBaudRates(text, instance, false);
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        // Unasked, the board hears again only when its ports change. A forced request is
        // always answered, also without any port: the board still needs its inputs, its
        // contrast and "<MF=1>".
        if (!force && text == m_lastInterfaceBoardPorts)
            return;
        // A forced reply is remembered as well, so a following unforced request with the same
        // ports gets no second answer. Comparing and storing under one lock keeps two simultaneous
        // requests from both seeing the old text.
        m_lastInterfaceBoardPorts = text;
    }

    const std::string name = FieldLookup::GetStringForSenderId(sender);
    int mask = 0;
    for (int channel = 1; channel <= cAnalogueChannels; ++channel)
    {
        char section[cItemLength + 1];
        std::snprintf(section, sizeof(section), "%s:%d:ch%d", name.c_str(), static_cast<int>(instance), channel);
        // Channel n sets bit n - 1: channels 1 and 3 give 1 + 4 = 5, sent as "<ET=5>". With no
        // such channel "<ET=0>" is still sent.
        if (m_config->GetIntValue(section, Key::cAnalogueType) == cManOverboardInputFunction)
            mask |= 1 << (channel - 1);
    }
    char item[cItemLength + 1];
    std::snprintf(item, sizeof(item), "<%s=%d>", "ET", mask);
    text += item;
    const int contrast = m_config->GetIntValue(Section::cHardware, Key::cLCDContrast);
    // A contrast of zero or less leaves the "CT" item out.
    if (contrast > 0)
    {
        std::snprintf(item, sizeof(item), "<%s=%d>", "CT", contrast);
        text += item;
    }
    text += "<MF=1>";
    SendReply(sender, instance, text, eBitFieldNone, eMessageService);
    EventLogger::LogEventRateLimit(cConfigReplyLogId, "Sent Config Reply to %s:%d", name.c_str(),
                                   static_cast<int>(instance));
}

void RequestHandler::ProcessNMEAInterfaceSenderId(eSenderId sender, eSenderInstance instance)
{
    if (!m_config)
        return;
    std::string text;
    for (int k = 1; k <= 3; ++k)
    {
        // Each unit has a block of four port numbers and uses the first three: instance 2 reads
        // ports 73, 74 and 75, instance 3 starts at 77. The remainder keeps the highest port at
        // 127 and makes instance 18 share the ports of instance 2.
        const int port = 64 + 4 * (instance % 16) + k;
        std::string baudRate = m_config->GetStringValue(Section::cNMEA + std::to_string(port), Key::cBaudRate);
        if (baudRate.empty())
            baudRate = "4800";
        // The items are numbered 1 to 3 within the unit, not by port. The configured channel list
        // is not consulted, so a unit always gets three rates, each 4800 unless set.
        text += "<BR" + std::to_string(k) + "=" + baudRate + ">";
    }
    SendReply(sender, instance, text, eBitFieldNone, eMessageService);
}

// Sends the "DE" item of the speed-depth reply alone, without the port items and whatever the
// configured minimum depth is.
void RequestHandler::SendSpeedDepthPowerMessage(eSenderId sender, eSenderInstance instance, bool on)
{
    SendReply(sender, instance, on ? "<DE=1>" : "<DE=0>", eBitFieldNone, eMessageService);
}

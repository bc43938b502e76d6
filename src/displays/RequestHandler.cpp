#include "displays/RequestHandler.h"

#include "link/KVRHandler.h"
#include "link/MulticastSender.h"

#include <vector>

RequestHandler::RequestHandler(ChannelNames* channelNames, ConfigManager& config, DatabaseAccess* database,
                               MessageQueue<DataItem>* /*messageQueue*/, UserChannels* userChannels)
    : m_channelNames(channelNames), m_config(&config), m_database(database), m_userChannels(userChannels),
      m_sender(std::make_unique<MulticastSender>(config, cRequestPort)),
      m_kvrHandler(std::make_unique<KVRHandler>(config, database, this))
{
}

RequestHandler::RequestHandler(std::unique_ptr<MulticastSenderInterface> sender, ConfigManager* config,
                               DatabaseAccess* database)
    : m_config(config), m_database(database), m_sender(std::move(sender))
{
    if (config)
        m_kvrHandler = std::make_unique<KVRHandler>(*config, database, this);
}

RequestHandler::~RequestHandler() = default;

void RequestHandler::HandleRequest(eSenderId sender, eSenderInstance instance, eBitField bitField, bool /*force*/)
{
    RecordDevice(sender, instance);
    if (m_kvrHandler && sender == eSenderKVR2Board && bitField == eBitFieldAmplifierConfig)
        m_kvrHandler->ProcessLoadcellConfigRequest(sender, instance);
}

void RequestHandler::HandleService(eSenderId sender, eSenderInstance instance, unsigned char* data, int length,
                                   eBitField bitField)
{
    if (!m_kvrHandler)
        return;
    if (sender == eSenderKVR2Board)
    {
        if (bitField == eBitFieldAmplifierConfig)
            m_kvrHandler->HandleKVRConfiguration(sender, instance, data, length);
        else
            m_kvrHandler->HandleKVRRegistration(sender, instance, data, length);
    }
    else if (sender == eSenderKVR3 && length > 0)
    {
        m_kvrHandler->HandleKVR3Registration(sender, instance, data, static_cast<size_t>(length));
    }
}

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

void RequestHandler::SendReply(eSenderId sender, eSenderInstance instance, const std::string& text,
                               eBitField bitField, eMessageType type)
{
    std::lock_guard<std::mutex> lock(m_sendMutex);
    if (text.empty())
        return;
    m_builder.BuildHeader('A', eSenderOZProcessor, eInstanceInternal, type, bitField);
    m_builder.SetRecipient(sender, instance);
    if (!m_builder.AddStringData(text))
        return;
    std::vector<unsigned char> message;
    m_builder.GetBuffer(message);
    if (m_sender)
        m_sender->Send(message);
}

void RequestHandler::AddReply(const ReplyData& reply, bool start)
{
    // Paced batches come next; until then each reply goes out at once.
    SendReply(reply.sender, reply.instance, reply.text, reply.bitField, eMessageService);
    (void)start;
}

void RequestHandler::AddReply(eSenderId sender, eSenderInstance instance, const std::string& text,
                              eBitField bitField, bool start)
{
    AddReply(ReplyData{sender, instance, text, bitField}, start);
}

void RequestHandler::StartAsyncReply()
{
}

void RequestHandler::SendSpeedDepthPowerMessage(eSenderId sender, eSenderInstance instance, bool on)
{
    SendReply(sender, instance, on ? "<DE=1>" : "<DE=0>", eBitFieldNone, eMessageService);
}

void RequestHandler::UpdatedDepthBoards()
{
    // Filled with the configuration replies: each known speed-depth board instance
    // (sender 2) gets its reply again.
}

void RequestHandler::UpdatedSettings()
{
    // Filled with the configuration replies: each board or display instance that has
    // asked for its configuration gets the reply again, unprompted.
}

void RequestHandler::UpdatedMainInterfaceBoard()
{
    // Filled with the configuration replies: each registered main interface board (sender
    // 14) gets the NMEA 0183 port baud-rate configuration again.
}

void RequestHandler::UpdatedBaudRates()
{
    // Filled with the configuration replies: the baud-rate configuration goes again to the
    // registered main interface boards (sender 14), speed boards (1), speed-depth boards
    // (2) and NMEA interface units (37).
}

bool RequestHandler::GetInstancesOfSenderId(eSenderId sender, std::list<eSenderInstance>& instances)
{
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    instances.clear();
    auto it = m_knownDevices.find(sender);
    if (it != m_knownDevices.end())
        instances.assign(it->second.begin(), it->second.end());
    return !instances.empty();
}

void RequestHandler::RecordDevice(eSenderId sender, eSenderInstance instance)
{
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    m_knownDevices[sender].insert(instance);
}

void RequestHandler::UpdateChannelName(int, const std::string&, const std::string&)
{
    // Goes to the display handlers once they are built.
}

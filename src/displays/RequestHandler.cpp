#include "displays/RequestHandler.h"

#include "link/MulticastSender.h"

#include <vector>

RequestHandler::RequestHandler(ChannelNames* channelNames, ConfigManager& config, DatabaseAccess* database,
                               MessageQueue<DataItem>* /*messageQueue*/, UserChannels* userChannels)
    : m_channelNames(channelNames), m_config(&config), m_database(database), m_userChannels(userChannels),
      m_sender(std::make_unique<MulticastSender>(config, cRequestPort))
{
}

RequestHandler::RequestHandler(std::unique_ptr<MulticastSenderInterface> sender) : m_sender(std::move(sender)) {}

RequestHandler::~RequestHandler() = default;

void RequestHandler::HandleRequest(eSenderId sender, eSenderInstance instance, eBitField /*bitField*/,
                                   bool /*force*/)
{
    RecordDevice(sender, instance);
}

void RequestHandler::HandleService(eSenderId /*sender*/, eSenderInstance /*instance*/, unsigned char* /*data*/,
                                   int /*length*/, eBitField /*bitField*/)
{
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

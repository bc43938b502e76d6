#include "displays/RequestHandler.h"

#include "link/MulticastSenderInterface.h"

#include <vector>

namespace
{
const eSenderId cThisProcessor = static_cast<eSenderId>(15);
const eSenderInstance cThisInstance = static_cast<eSenderInstance>(0);
const eFieldId cPingValueField = static_cast<eFieldId>(0xFE08);
} // namespace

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
    m_builder.BuildHeader('A', cThisProcessor, cThisInstance, eMessagePing, eBitFieldNone);
    m_builder.SetRecipient(sender, instance);
    m_builder.AddField(cPingValueField, static_cast<int>(value), 0);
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
    m_builder.BuildHeader('A', cThisProcessor, cThisInstance, type, bitField);
    m_builder.SetRecipient(sender, instance);
    if (!m_builder.AddStringData(text))
        return;
    std::vector<unsigned char> message;
    m_builder.GetBuffer(message);
    if (m_sender)
        m_sender->Send(message);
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

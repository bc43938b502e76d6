/*
 * Passes the upload task's send steps and received datagrams to the current state object, handing
 * itself along so that the state can switch it to a successor or have it send a boot request. A
 * switch happens while a method of the old state is still executing, so that state is parked and
 * not destroyed at once. The next send step or datagram frees it.
 */
#include "system/FirmwareUpdateStateMachine.h"

#include "link/MulticastSender.h"
#include "link/OZProtocolCompiler.h"
#include "system/FirmwareUpdateInfo.h"
#include "system/Initial.h"

namespace
{
constexpr eBitField cBootRequestBitField = static_cast<eBitField>(2);
constexpr unsigned short cBootRequestPort = 2040;
// Sender 24 takes its boot request on a port of its own.
constexpr unsigned short cSender24BootRequestPort = 2070;
constexpr int cSender24 = 24;
} // namespace

FirmwareUpdateStateMachine::FirmwareUpdateStateMachine(BootRequestSender bootRequestSender)
    : m_state(std::make_unique<FirmwareUpdateStates::Initial>()), m_bootRequestSender(std::move(bootRequestSender))
{
}

// Defined here because the header only declares IUpdateState, and destroying the two state
// pointers needs the complete type.
FirmwareUpdateStateMachine::~FirmwareUpdateStateMachine() = default;

bool FirmwareUpdateStateMachine::Completed() const
{
    return m_state->Completed();
}

void FirmwareUpdateStateMachine::SendCommand(FirmwareUpdateInfo& record, MessageQueue<DataItem>* bus, int socket)
{
    // By now the step that parked this state has returned, so no running method still needs it.
    m_retired.reset();
    m_state->SendCommand(*this, record, bus, socket);
}

void FirmwareUpdateStateMachine::HandleResponse(FirmwareUpdateInfo& record, MessageQueue<DataItem>* bus,
                                                const unsigned char* data, unsigned long count)
{
    m_retired.reset();
    m_state->HandleResponse(*this, record, bus, data, count);
}

void FirmwareUpdateStateMachine::ReplaceState(std::unique_ptr<IUpdateState> next)
{
    // One switch per step is the limit: a second would overwrite m_retired and free the state that
    // is still executing.
    m_retired = std::move(m_state);
    m_state = std::move(next);
}

void FirmwareUpdateStateMachine::SendBootRequest(const FirmwareUpdateInfo& record)
{
    auto builder = std::make_unique<OZProtocolCompiler>();
    builder->BuildHeader('A', eSenderOZProcessor, eInstanceInternal, eMessageCommand, cBootRequestBitField);
    builder->SetRecipient(record.senderId, record.senderInstance);
    std::vector<unsigned char> message;
    builder->GetBuffer(message);
    const unsigned short port = record.senderId == cSender24 ? cSender24BootRequestPort : cBootRequestPort;
    if (m_bootRequestSender)
    {
        m_bootRequestSender(port, message);
        return;
    }
    MulticastSender sender(port);
    sender.Send(message);
}

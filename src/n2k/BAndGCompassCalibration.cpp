/*
 * Builds the start or stop command of a compass swing and announces the matching status on the
 * message queue. A start first resets the address, the degrees turned and the last heading. The
 * command is then encoded and the status published, all under one hold of m_mutex, so a stop keeps
 * the values of the last start.
 */
#include "n2k/BAndGCompassCalibration.h"

#include "core/DataItem.h"
#include "core/MessageQueue.h"
#include "n2k/BAndGMessages.h"

#include <cmath>

namespace
{
constexpr uint8_t cCommandStart = 0;
constexpr uint8_t cCommandStop = 1;
constexpr uint8_t cCompassSwingKey = 18;
} // namespace

BAndGCompassCalibration::BAndGCompassCalibration(MessageQueue<DataItem>* messageQueue)
    : m_messageQueue(messageQueue)
{
}

bool BAndGCompassCalibration::CompassSwing(N2KMsg& message, bool start, uint8_t address, double heading)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (start)
    {
        m_address = address;
        m_degreesTurned = 0;
        // The cast truncates, so 359.9 becomes 359. Converting NaN or a value beyond int32_t is
        // undefined, hence 0 for a heading that is not finite or is huge.
        m_lastHeading = std::isfinite(heading) && std::fabs(heading) < 1e6 ? static_cast<int32_t>(heading) : 0;
    }
    BAndGMessages::SetN2kPGN130850(message, address, 255, cCompassSwingKey, start ? cCommandStart : cCommandStop, 0,
                                   255, 0xFFFF, 255);
    PublishStatus(start ? eSwingWaitResponse : eSwingStopped, false);
    return true;
}

// CompassSwing calls this with m_mutex held; locking it here again would deadlock, as std::mutex
// is not recursive.
void BAndGCompassCalibration::PublishStatus(eSwingStatus status, bool ages)
{
    if (m_messageQueue == nullptr)
        return;
    DataItem item(eSenderCanBus, static_cast<eSenderInstance>(m_address), nullptr, 'A');
    item.AddIntegerDataElement(eFieldCompassSwingStatus, static_cast<long>(status), ages);
    m_messageQueue->PublishData(std::move(item));
}

std::string BAndGCompassCalibration::SwingStatus(eSwingStatus status)
{
    switch (status)
    {
    case eSwingStarted:
        return "Started";
    case eSwingStopped:
        return "Stopped";
    case eSwingFailed:
        return "Failed";
    case eSwingTimedOut:
        return "Timed Out";
    case eSwingCompletedOk:
        return "Completed Ok";
    case eSwingWaitResponse:
        return "Wait Response";
    case eSwingUnknown:
    default:
        return "Unknown";
    }
}

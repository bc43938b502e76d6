#include "n2k/BAndGCompassCalibration.h"

#include "core/DataItem.h"
#include "core/FieldIds.h"
#include "core/MessageQueue.h"
#include "core/SenderIds.h"
#include "n2k/BAndGMessages.h"
#include "n2k/N2KMsg.h"

#include <cmath>

namespace
{
constexpr uint8_t cCommandStart = 0;
constexpr uint8_t cCommandStop = 1;
constexpr int cStatusRunning = 0;
constexpr int cStatusEnded = 1;

int32_t WholeDegrees(double heading)
{
    return std::isfinite(heading) ? static_cast<int32_t>(std::trunc(heading)) : 0;
}
} // namespace

BAndGCompassCalibration::BAndGCompassCalibration(MessageQueue<DataItem>* messageQueue)
    : m_messageQueue(messageQueue)
{
}

bool BAndGCompassCalibration::CompassSwing(N2KMsg& msg, bool start, uint8_t address, double heading)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (start)
    {
        m_address = address;
        m_degreesTurned = 0;
        m_lastHeading = WholeDegrees(heading);
        BAndGMessages::SetN2kPGN130850(msg, address, 255, 18, cCommandStart, 0, 255, 0xFFFF, 255);
        Publish(eFieldCompassSwingStatus, eSwingWaitResponse, false);
    }
    else
    {
        BAndGMessages::SetN2kPGN130850(msg, address, 255, 18, cCommandStop, 0, 255, 0xFFFF, 255);
        Publish(eFieldCompassSwingStatus, eSwingStopped, false);
    }
    return true;
}

void BAndGCompassCalibration::UpdateHeading(uint8_t address, double heading)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_inProgress || address != m_address)
        return;
    const int32_t h = WholeDegrees(heading);
    // The shortest way round from the last heading, so north is crossed either way.
    int32_t step = h - m_lastHeading;
    if (step > 180)
        step -= 360;
    else if (step <= -180)
        step += 360;
    if (step >= -cMaxStepDegrees && step <= cMaxStepDegrees)
        m_degreesTurned += step;
    m_lastHeading = h;
    Publish(eFieldCompassSwingDegrees, m_degreesTurned, false);
}

void BAndGCompassCalibration::StatusUpdate(uint8_t address, int status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (address != m_address)
        return;
    if (status == cStatusRunning)
    {
        m_inProgress = true;
        Publish(eFieldCompassSwingStatus, eSwingStarted, true);
    }
    else if (status == cStatusEnded)
    {
        m_inProgress = false;
    }
}

void BAndGCompassCalibration::SwingResult(uint8_t address, int result)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_inProgress || address != m_address)
        return;
    m_inProgress = false;
    if (result >= 0 && result <= 2)
        Publish(eFieldCompassSwingStatus, GetStatus(result), false);
}

int BAndGCompassCalibration::GetStatus(int result)
{
    switch (result)
    {
    case 0:
        return eSwingCompletedOk;
    case 2:
        return eSwingTimedOut;
    default:
        return eSwingFailed;
    }
}

bool BAndGCompassCalibration::InProgress() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inProgress;
}

uint8_t BAndGCompassCalibration::Address() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_address;
}

int32_t BAndGCompassCalibration::DegreesTurned() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_degreesTurned;
}

int32_t BAndGCompassCalibration::LastHeading() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastHeading;
}

void BAndGCompassCalibration::Publish(int field, long value, bool ages) const
{
    if (m_messageQueue == nullptr)
        return;
    DataItem item(eSenderCanBus, static_cast<eSenderInstance>(m_address), nullptr, 'A');
    item.AddIntegerDataElement(static_cast<eFieldId>(field), value, ages);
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

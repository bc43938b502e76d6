#include "n2k/BAndGCompassCalibration.h"

BAndGCompassCalibration::BAndGCompassCalibration(MessageQueue<DataItem>* messageQueue)
    : m_messageQueue(messageQueue)
{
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

#pragma once

#include <cstdint>
#include <string>

class DataItem;
template <typename T>
class MessageQueue;

// Status of a B&G compass swing.
enum eSwingStatus : int32_t
{
    eSwingUnknown = 0,
    eSwingStarted = 1,
    eSwingStopped = 2,
    eSwingFailed = 3,
    eSwingTimedOut = 4,
    eSwingCompletedOk = 5,
    eSwingWaitResponse = 6,
};

// Tracks a B&G compass swing on the NMEA 2000 bus. So far only its construction
// and the status texts are here.
class BAndGCompassCalibration
{
public:
    explicit BAndGCompassCalibration(MessageQueue<DataItem>* messageQueue);

    // Name of a swing status; "Unknown" for any value outside the table.
    static std::string SwingStatus(eSwingStatus status);

private:
    MessageQueue<DataItem>* m_messageQueue;
};

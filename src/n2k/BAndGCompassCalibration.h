#pragma once

#include <cstdint>
#include <mutex>
#include <string>

class DataItem;
class N2KMsg;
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

// Tracks a B&G compass swing on the NMEA 2000 bus. So far: the start and stop commands
// with the state they set, and the status texts; following the sensor's reports is not
// here yet.
class BAndGCompassCalibration
{
public:
    explicit BAndGCompassCalibration(MessageQueue<DataItem>* messageQueue);

    // Fills the message with the start or stop command (PGN 130850) for the sensor at the
    // address and publishes the status ("Wait Response" or "Stopped"). A start takes the
    // address and the heading (degrees) as the swing's beginning. Always true.
    bool CompassSwing(N2KMsg& message, bool start, uint8_t address, double heading);

    // Name of a swing status; "Unknown" for any value outside the table.
    static std::string SwingStatus(eSwingStatus status);

private:
    void PublishStatus(eSwingStatus status, bool ages);

    MessageQueue<DataItem>* m_messageQueue;
    std::mutex m_mutex; // the state below, from the web request's and the bus threads
    bool m_inProgress = false;
    uint8_t m_address = 255;
    int32_t m_lastHeading = 0;
    int32_t m_degreesTurned = 0;
};

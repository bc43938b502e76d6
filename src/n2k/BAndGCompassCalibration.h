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

// Tracks a B&G compass swing on the NMEA 2000 bus: builds the start and stop commands
// (PGN 130850) that the NMEA 2000 output sends, follows the sensor's status reports,
// headings and result, and publishes the status (0x6101) and the degrees turned
// (0x6102) as sender 13 with the sensor's address as instance. The web request's
// thread starts and stops a swing while bus deliveries feed it; one mutex serialises
// them.
class BAndGCompassCalibration
{
public:
    // Largest heading step, either way, that counts towards the turn; a larger one is a
    // jump (a lost message or a bad reading) and is left out.
    static constexpr int32_t cMaxStepDegrees = 24;

    explicit BAndGCompassCalibration(MessageQueue<DataItem>* messageQueue);

    // Fills the message with the start (start true) or stop command for the sensor at
    // address, updates the state and publishes the status. Always true.
    bool CompassSwing(N2KMsg& msg, bool start, uint8_t address, double heading);
    // A heading in degrees (0..360) from the device at address.
    void UpdateHeading(uint8_t address, double heading);
    // The status byte of a PGN 130851 from the device at address.
    void StatusUpdate(uint8_t address, int status);
    // The result code of a PGN 130850 command 2 from the device at address.
    void SwingResult(uint8_t address, int result);

    // The swing status of a result code: 0 completed, 2 timed out, anything else failed.
    static int GetStatus(int result);
    // Name of a swing status; "Unknown" for any value outside the table.
    static std::string SwingStatus(eSwingStatus status);

    // State as the tracker holds it (status pages and tests).
    bool InProgress() const;
    uint8_t Address() const;
    int32_t DegreesTurned() const;
    int32_t LastHeading() const;

private:
    void Publish(int field, long value, bool ages) const;

    MessageQueue<DataItem>* m_messageQueue;
    mutable std::mutex m_mutex;
    bool m_inProgress = false;
    uint8_t m_address = 255;
    int32_t m_lastHeading = 0;
    int32_t m_degreesTurned = 0;
};

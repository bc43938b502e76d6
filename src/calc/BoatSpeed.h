#pragma once

#include <mutex>

// Boat speed from the configured speed sources, with the trip and stored logs.
// So far only the trip log that a configuration restore clears.
class BoatSpeed
{
public:
    // Sets the trip log (metres); the next trip-log step publishes it.
    void SetTripLog(double metres);

private:
    std::mutex m_mutex;
    double m_tripLog = 0.0;
};

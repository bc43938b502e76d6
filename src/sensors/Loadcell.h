#pragma once

#include <cstdint>
#include <map>
#include <mutex>

// The calibration of one amplifier board's loadcell.
struct LoadcellConfiguration
{
    float load = 0.0F;  // the calibration load
    int32_t raw = 0;    // the raw count measured at that load
    float zero = 0.0F;  // the raw count at zero load
    float gain = 0.0F;  // load per count: load / (raw - zero)
    int32_t setting = 0; // amplifier setting exchanged with the board
};

// Loadcell inputs. So far the calibration table of the amplifier boards, shared by the
// board dialogue through these static operations.
class Loadcell
{
public:
    // The record of the sender pair (sender << 8 | instance), or the default record
    // {12500, 1250000, 0, 0.01, 3} when the board has none.
    static LoadcellConfiguration GetLoadcellConfiguration(unsigned short senderPair);
    // Stores load, raw, zero and setting for the pair (creating the record) and derives
    // the gain; a board whose raw count equals its zero gets gain 0 instead of a division
    // by zero.
    static void SetLoadcellConfiguration(unsigned short senderPair, float load, int raw, float zero, int setting);

    // Empties the table (tests).
    static void ClearForTesting();

private:
    static std::map<unsigned short, LoadcellConfiguration> m_loadcellConfig;
    static std::mutex m_configLock;
};

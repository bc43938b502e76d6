#pragma once

#include "core/FieldIds.h"

#include <chrono>
#include <string>

class ConfigManager;
class DataStore;
class MulticastSenderInterface;
class OZProtocolCompiler;

// What the processor shows on the main interface board's two-line LCD, and the
// board's contact-closure outputs. Both are driven by the maintenance loop only.
class InterfaceBoardUtils
{
public:
    static constexpr unsigned short cRequestPort = 2050;
    static constexpr size_t cLineLength = 23;
    // A contact-closure command is resent this often until acknowledged, for this long.
    static constexpr std::chrono::milliseconds cClosureInterval{100};
    static constexpr std::chrono::milliseconds cClosureTimeout{1000};

    // Shows the next page of the cycle: enclosure temperature, serial number (first 19 s
    // of up time) or up time, IP address twice, then one period without an update.
    // Opens a multicast sender on port 2050 for the update (its set-up error passes out).
    static void SendLCDUpdate(ConfigManager& config, DataStore* dataStore, int uptimeSeconds);
    // The same through the given sender.
    static void SendLCDUpdate(ConfigManager& config, DataStore* dataStore, int uptimeSeconds,
                              MulticastSenderInterface& sender);

    // Switches the closure output (0x0991 man overboard, 0x0992 general alarm) on the
    // board, resending on a thread of its own until the board acknowledges it, for at
    // most a second. A board that has not reported its hardware version (0x5121) gets
    // the older output ids 0x0951 and 0x0952.
    static void SendContactClosure(DataStore* dataStore, OZProtocolCompiler& builder, eFieldId field, bool state);

    static int m_lastLCDData;
    static const eFieldId lcdDisplayFields[6];

private:
    // Moves to the next page and formats its two lines; false when there is nothing to show.
    static bool NextPage(ConfigManager& config, DataStore* dataStore, int uptimeSeconds, std::string& title,
                         std::string& value);
    static void SendLines(MulticastSenderInterface& sender, const std::string& title, const std::string& value);
};

/*
 * Lists the fuzz entry points by name and holds two helpers for the targets' own checks.
 */
#include "FuzzTargets.h"

#include <cstdio>
#include <cstdlib>

const FuzzTarget cFuzzTargets[] = {
    {"board_link", &FuzzBoardLink},     {"n2k_frames", &FuzzN2kFrames},     {"mip_packet", &FuzzMipPacket},
    {"http_request", &FuzzHttpRequest}, {"ini_defaults", &FuzzIniDefaults}, {"backup_file", &FuzzBackupFile},
    {"nmea_lines", &FuzzNmeaLines},     {"fastnet_frames", &FuzzFastnetFrames},
    {"expedition_packets", &FuzzExpeditionPackets},
};
// Taken from the array itself, so a new entry is counted without a change here.
const size_t cFuzzTargetCount = sizeof(cFuzzTargets) / sizeof(cFuzzTargets[0]);

void FuzzCheck(bool condition, const char* message)
{
    if (condition)
        return;
    std::fprintf(stderr, "fuzz check failed: %s\n", message);
    // Abort need not flush streams; the message still gets out because stderr is not fully
    // buffered.
    std::abort();
}

int FuzzHexDigit(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // For example 'c' is 99 - 97 + 10 = 12, the same as 'C'.
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

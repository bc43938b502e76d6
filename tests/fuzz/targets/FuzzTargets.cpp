#include "FuzzTargets.h"

#include <cstdio>
#include <cstdlib>

const FuzzTarget cFuzzTargets[] = {
    {"board_link", &FuzzBoardLink},     {"n2k_frames", &FuzzN2kFrames},     {"mip_packet", &FuzzMipPacket},
    {"http_request", &FuzzHttpRequest}, {"ini_defaults", &FuzzIniDefaults}, {"backup_file", &FuzzBackupFile},
};
const size_t cFuzzTargetCount = sizeof(cFuzzTargets) / sizeof(cFuzzTargets[0]);

void FuzzCheck(bool condition, const char* message)
{
    if (condition)
        return;
    std::fprintf(stderr, "fuzz check failed: %s\n", message);
    std::abort();
}

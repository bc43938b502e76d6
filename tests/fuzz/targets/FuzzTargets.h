#pragma once

#include <cstddef>
#include <cstdint>

// One entry point per parser of outside input. Each takes any bytes as the peer would
// send them, runs them through the same code the daemon runs, and aborts (through a
// sanitizer or FuzzCheck) when a parser misbehaves: reads past the input, crashes,
// publishes for input it refused, or prints a good input back differently.
// The libFuzzer mains (tests/fuzz/FuzzerMain.cpp) and the corpus replay test call them.
int FuzzBoardLink(const uint8_t* data, size_t size);
int FuzzN2kFrames(const uint8_t* data, size_t size);
int FuzzMipPacket(const uint8_t* data, size_t size);
int FuzzHttpRequest(const uint8_t* data, size_t size);
int FuzzIniDefaults(const uint8_t* data, size_t size);
int FuzzBackupFile(const uint8_t* data, size_t size);
int FuzzNmeaLines(const uint8_t* data, size_t size);
int FuzzFastnetFrames(const uint8_t* data, size_t size);
int FuzzExpeditionPackets(const uint8_t* data, size_t size);

using FuzzEntry = int (*)(const uint8_t*, size_t);

struct FuzzTarget
{
    const char* name; // the corpus folder under tests/fuzz/corpus
    FuzzEntry entry;
};

// Every target, for the replay test.
extern const FuzzTarget cFuzzTargets[];
extern const size_t cFuzzTargetCount;

// Aborts with the message when the condition is false: a finding of the fuzzer.
void FuzzCheck(bool condition, const char* message);

// The value of a hexadecimal digit of either case; -1 for another character. The checks
// read checksum digits with it rather than with the parsers' own code.
int FuzzHexDigit(unsigned char c);

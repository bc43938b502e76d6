#pragma once

#include "core/IDataItemObserver.h"
#include "core/MessageQueue.h"
#include "link/IHandler.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class DataItem;

// Receives the packets of the inertial and GNSS sensor (MIP packet protocol) that a board
// forwards on link 'M', checks each one, and publishes the angular rates, attitude,
// heading, GNSS position, course, speed and UTC time it carries as one item per packet
// (sender and instance of the forwarding board). Positions, courses and speeds also go
// to the GNSS sources. The last bytes of the fields seen in the decoded descriptor sets
// (sensor, GNSS, filter) are kept for a diagnostics page, of 64 fields at most.
//
// Packet: 0x75 0x65, descriptor set, payload length n, n bytes of fields (each: length
// including its two header bytes, descriptor, data), two Fletcher checksum bytes.
// Numbers in the fields are big-endian.
class MIPHandler : public IDataItemObserver, public IHandler
{
public:
    // The debug lines a sensor's packets cause.
    static constexpr int cShortFieldLogId = 0xB210;
    static constexpr int cFieldOverrunLogId = 0xB211;
    static constexpr int cPositionInvalidLogId = 0xB212;
    static constexpr int cPositionRangeLogId = 0xB213;
    static constexpr int cDateRangeLogId = 0xB214;
    static constexpr int cTimeRangeLogId = 0xB215;
    static constexpr int cAttitudeInvalidLogId = 0xB216;

    explicit MIPHandler(MessageQueue<DataItem>* messageQueue);
    ~MIPHandler() override;

    void Update(const DataItem& item) override;
    void Close() override;
    void LoadConfig();

    // True when the packet has its sync bytes, all n + 6 bytes and a good checksum.
    static bool ValidateMessage(const unsigned char* packet, int length);
    // Walks the fields of a valid packet: records each and decodes the known ones.
    void ParseMessage(const unsigned char* packet, int length, DataItem& item);

    // One field each: its data, the data's length and the item to fill.
    void ParseGyroVectors(const unsigned char* data, int length, DataItem& item);
    void ParseLLHPosition(const unsigned char* data, int length, DataItem& item);
    void ParseNEDVelocity(const unsigned char* data, int length, DataItem& item);
    void ParseUTCTime(const unsigned char* data, int length, DataItem& item);
    void ParseEstimatedAttitudeVectors(const unsigned char* data, int length, DataItem& item);
    // The Euler angles without the valid-flag test.
    void ParseAttitudeVectors(const unsigned char* data, int length, DataItem& item);

    // Big-endian numbers at the pointer.
    static float ConvertHexBytesToSinglePrecision(const unsigned char* bytes);
    static double ConvertHexBytesToDoublePrecision(const unsigned char* bytes);

    // The diagnostics page: a whole HTTP response with one table row per field seen.
    static std::string GetMIPDiagnosticsHTML();
    // Forgets every recorded field (tests only).
    static void ClearRawDataForTesting();

private:
    // Keeps the field's bytes for the diagnostics page.
    static void RecordField(uint8_t set, uint8_t descriptor, const unsigned char* data, int length);

    using FieldRecord = std::pair<std::vector<uint8_t>, int64_t>; // data bytes, ms since the epoch
    static std::map<uint8_t, std::map<uint8_t, FieldRecord>> m_rawData;
    static std::mutex m_rawDataLock;
};

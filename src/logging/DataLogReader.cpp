/*
 * Plays a recorded traffic file into the protocol handler, pass after pass, on a thread of its
 * own. LoadConfig stops a running replay and, when configured, starts ReaderThread, which looks
 * for a '!', reads length and payload, waits as PacingDelay says and passes unfiltered records to
 * ProcessMessage. At the end of the file Reopen begins the next pass. Clearing m_running ends the
 * loops; Stop does so under the pause mutex, which wakes a replay sleeping in Pause, and then
 * joins the thread.
 */
#include "logging/DataLogReader.h"

#include "logging/DataLogDirectory.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "link/OZProtocolHandler.h"
#include "core/SenderIds.h"
#include "link/OZ_Protocol_Header.h"
#include "link/ProtocolMessage.h"
#include "core/EventLogger.h"
#include "core/FileNames.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace
{
const char* const cThreadName = "OZP/DataLog ";
constexpr size_t cBufferSize = 1500;
// Covers the highest payload index read here, payload[11] in IsFiltered, so a record that passes
// the length test needs no further bounds checks.
constexpr uint32_t cMinRecord = 16;
// One byte less than cBufferSize, so a payload fits both buffers.
constexpr uint32_t cMaxRecord = 1499;
constexpr char cRecordMarker = '!';
constexpr int cLongGap = 100;
constexpr int cLongGapWait = 33;
// A pass over the file that waited for nothing (no whole record, or only records of
// one time stamp per sender) waits this long before the next one, so that it neither
// spins a core nor floods the bus.
constexpr std::chrono::milliseconds cIdlePassPause(1000);

// Messages that are not handed on: from the analogue and main interface boards, and
// status and command messages.
bool IsFiltered(const unsigned char* payload)
{
    const unsigned char sender = payload[7];
    const unsigned char type = payload[11];
    return sender == eSenderAnalogueBoard || sender == eSenderMainInterfaceBoard || type == eMessageStatus ||
           type == eMessageCommand;
}
} // namespace

DataLogReader::DataLogReader(OZProtocolHandler* handler, ConfigManager& config)
    : DataLogReader(handler, config, WaitFunction())
{
}

DataLogReader::DataLogReader(OZProtocolHandler* handler, ConfigManager& config, WaitFunction wait)
    : m_handler(handler), m_config(config), m_wait(std::move(wait))
{
    LoadConfig();
}

DataLogReader::~DataLogReader()
{
    // Joins the thread while the mutex and condition variable it may be waiting on still exist.
    Stop();
}

void DataLogReader::LoadConfig()
{
    const bool replay = m_config.GetBoolValue(Section::cSimulatedData, Key::cReadSimulatedData);
    Stop();
    if (replay)
        StartThread();
}

bool DataLogReader::StartThread()
{
    return StartThreadWith([this] { ReaderThread(); }, "Unable to start Data Log Reader thread");
}

void DataLogReader::Stop()
{
    {
        // Clearing the flag under the mutex closes the gap between Pause testing it and going to
        // sleep; otherwise the notification could fall into that gap and the full pause would run.
        std::lock_guard<std::mutex> lock(m_pauseMutex);
        m_running = false;
    }
    m_pauseSignal.notify_all();
    // The mutex must be free by now, since a thread leaving Pause takes it again.
    JoinThread();
}

void DataLogReader::Pause(std::chrono::milliseconds duration)
{
    std::unique_lock<std::mutex> lock(m_pauseMutex);
    m_pauseSignal.wait_for(lock, duration, [this] { return !m_running.load(); });
}

// Steps forward of up to 100 wait a third of the step, larger jumps in either direction 33 ms, and
// smaller steps back nothing. From 1000 to 1060 gives 20, to 1500 gives 33, to 950 gives 0; a step
// of 1 or 2 also gives 0 by integer division.
int DataLogReader::PacingDelay(int32_t timestamp, int32_t last)
{
    // The difference of two 32-bit time stamps, wrapped to 32 bits.
    const int32_t delta = static_cast<int32_t>(static_cast<uint32_t>(timestamp) - static_cast<uint32_t>(last));
    // Widened to 64 bits because the lowest 32-bit value has no positive counterpart in 32 bits.
    const int64_t magnitude = delta < 0 ? -static_cast<int64_t>(delta) : delta;
    if (magnitude > cLongGap)
        return cLongGapWait;
    if (delta > 0)
        return delta / 3;
    return 0;
}

std::string DataLogReader::DataLogPath(const std::string& name)
{
    const std::string directory = DataLogDirectory::GetPath();
    const std::string path = directory + "/" + name;
    if (directory.empty() || !FileNames::IsPlainName(name))
    {
        EventLogger::Error("Simulated Data Log File %s refused: only a file name in %s is played", name.c_str(),
                           directory.c_str());
        return std::string();
    }
    return path;
}

bool DataLogReader::OpenDataLog(std::ifstream& file, const char* path)
{
    file.open(path, std::ios::in | std::ios::binary);
    if (!file.is_open())
    {
        EventLogger::SystemError(errno, "Unable to open Simulated Data Log File %s", path);
        return false;
    }
    return true;
}

void DataLogReader::Wait(std::chrono::milliseconds duration)
{
    if (m_wait)
        m_wait(duration);
    else if (duration.count() > 0)
        Pause(duration);
}

bool DataLogReader::Reopen(std::ifstream& file, const std::string& path, bool waitedAnything)
{
    file.close();
    file.clear();
    if (!waitedAnything)
    {
        EventLogger::Debug("Simulated Data Log pass waited for nothing: pausing %d ms",
                           static_cast<int>(cIdlePassPause.count()));
        Wait(cIdlePassPause);
    }
    // The wait may have ended because of Stop, so the flag is tested before the file is opened
    // again.
    if (!m_running.load())
        return false;
    if (!OpenDataLog(file, path.c_str()))
    {
        m_running = false;
        return false;
    }
    return true;
}

void DataLogReader::ReaderThread()
{
    EventLogger::Debug("#%s Thread Started", cThreadName);
    SetThreadName(cThreadName);

    const std::string name = m_config.GetStringValue(Section::cSimulatedData, Key::cSimulatedDataFile);
    const std::string path = name.empty() ? std::string() : DataLogPath(name);
    std::ifstream file;
    if (path.empty() || !OpenDataLog(file, path.c_str()))
    {
        m_running = false;
        EventLogger::Debug("$%s Thread Exit", cThreadName);
        return;
    }

    std::vector<unsigned char> messageBuffer(cBufferSize);
    std::vector<unsigned char> payload(cBufferSize);
    // Kept across passes: a pair's first record in a new pass is measured against its last one in
    // the previous pass, and a jump back of more than 100 costs 33 ms.
    std::map<int32_t, int32_t> lastTimestamps;
    ProtocolMessage message;
    bool waitedSinceOpen = false;

    while (m_running.load())
    {
        // a. The start byte; at the end of the file, start it again.
        char byte = 0;
        bool found = false;
        while (m_running.load())
        {
            if (!file.get(byte))
            {
                if (!Reopen(file, path, waitedSinceOpen))
                    break;
                waitedSinceOpen = false;
                continue;
            }
            // The last step of the outer loop consumes a record's closing '!', so that it is not
            // taken here for the start of the next record.
            if (byte == cRecordMarker)
            {
                found = true;
                break;
            }
        }
        // b.
        if (!found || !m_running.load())
            break;

        // c. The length; a record cut short by the end of the file is dropped.
        unsigned char lengthBytes[4] = {0, 0, 0, 0};
        if (!file.read(reinterpret_cast<char*>(lengthBytes), sizeof(lengthBytes)))
        {
            if (Reopen(file, path, waitedSinceOpen))
                waitedSinceOpen = false;
            continue;
        }
        // Little-endian: the bytes 2C 01 00 00 give 300.
        const uint32_t n = static_cast<uint32_t>(lengthBytes[0]) | (static_cast<uint32_t>(lengthBytes[1]) << 8) |
                           (static_cast<uint32_t>(lengthBytes[2]) << 16) |
                           (static_cast<uint32_t>(lengthBytes[3]) << 24);
        // A length out of range is treated as a false start: the search for '!' resumes after
        // these four bytes.
        if (n < cMinRecord || n > cMaxRecord)
            continue;

        // d. The payload.
        if (!file.read(reinterpret_cast<char*>(payload.data()), n))
        {
            if (Reopen(file, path, waitedSinceOpen))
                waitedSinceOpen = false;
            continue;
        }

        // e. Pacing by sender pair.
        const int32_t key = payload[7] * 256 + payload[8];
        const int32_t timestamp = static_cast<int32_t>(
            static_cast<uint32_t>(payload[2]) | (static_cast<uint32_t>(payload[3]) << 8) |
            (static_cast<uint32_t>(payload[4]) << 16) | (static_cast<uint32_t>(payload[5]) << 24));
        auto last = lastTimestamps.find(key);
        // A pair's first record is measured against 0, so a stamp of 90 waits 30 ms and one of
        // 5000 waits 33 ms.
        const int delay = PacingDelay(timestamp, last == lastTimestamps.end() ? 0 : last->second);
        lastTimestamps[key] = timestamp;
        // Comes before the filter, so records that are not handed on still keep their share of the
        // timing.
        Wait(std::chrono::milliseconds(delay));
        if (delay > 0)
            waitedSinceOpen = true;

        // f., g. Hand it on as link input.
        if (!IsFiltered(payload.data()) && m_handler != nullptr && m_running.load())
        {
            std::memcpy(messageBuffer.data(), payload.data(), n);
            message.m_buffer = messageBuffer.data();
            message.m_length = n;
            // A std::exception from the handler costs one record; the replay goes on with the
            // next.
            try
            {
                m_handler->ProcessMessage(message);
            }
            catch (const std::exception& e)
            {
                EventLogger::Error("Exception caught in Data Log Reader thread %s", e.what());
            }
        }

        // h. The end marker, unchecked.
        file.get(byte);
    }
    file.close();
    EventLogger::Debug("$%s Thread Exit", cThreadName);
}

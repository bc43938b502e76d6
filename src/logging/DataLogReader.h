#pragma once

#include "core/IThread.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>

class ConfigManager;
class OZProtocolHandler;

// Replays a traffic log (SimulatedData/SimulatedDataFile, a file name in
// www/logs/DataLogs) into the protocol handler as if it came from the link, on the
// thread "OZP/DataLog ", paced by the time stamps of the recorded messages, over and
// over until stopped. SimulatedData/ReadSimulatedData switches it on.
class DataLogReader : public IThread
{
public:
    // Waits the given time (a record's pacing wait, or the pause after a pass over the
    // file that waited for nothing); the default sleeps, waking early when stopped.
    using WaitFunction = std::function<void(std::chrono::milliseconds)>;

    DataLogReader(OZProtocolHandler* handler, ConfigManager& config);
    DataLogReader(OZProtocolHandler* handler, ConfigManager& config, WaitFunction wait);
    ~DataLogReader() override;

    // Stops a running replay and, with ReadSimulatedData on, starts a new one from the
    // beginning of the configured file.
    void LoadConfig();
    bool StartThread() override;

    // Opens the file for binary reading; logs when it cannot.
    bool OpenDataLog(std::ifstream& file, const char* path);
    void ReaderThread();

    // The pacing wait before a record of a sender pair whose previous record had the
    // time stamp last (0 for a pair not seen yet), in milliseconds.
    static int PacingDelay(int32_t timestamp, int32_t last);

    // The full path of a configured file name; empty, with an error line, when the name
    // is not a plain file name (FileNames::IsPlainName) or the path is too long.
    static std::string DataLogPath(const std::string& name);

private:
    void Stop();
    // Sleeps up to the duration; returns early when the replay is stopped.
    void Pause(std::chrono::milliseconds duration);
    // Through the wait function when one was given, else Pause.
    void Wait(std::chrono::milliseconds duration);
    // Starts the file again from the beginning, after a pause when the pass that ended
    // waited for nothing; false (flag cleared) when it cannot be reopened.
    bool Reopen(std::ifstream& file, const std::string& path, bool waitedAnything);

    OZProtocolHandler* m_handler;
    ConfigManager& m_config;
    WaitFunction m_wait;
    std::mutex m_pauseMutex;
    std::condition_variable m_pauseSignal;
};

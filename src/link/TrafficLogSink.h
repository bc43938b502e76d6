#pragma once

#include <atomic>

// Where the board link hands every datagram it sends or receives while traffic logging
// is on ([Logging] "TransmitData", "ReceivedData"). The traffic-log writer sits above the
// link; the application installs it here. Without one nothing is logged.
class TrafficLogSink
{
public:
    virtual ~TrafficLogSink() = default;

    virtual void LogTraffic(const unsigned char* data, unsigned long length) = 0;

    // The sink of the process (null: none). The caller keeps it alive while installed.
    static void Install(TrafficLogSink* sink);
    // Hands the datagram to the installed sink, if any.
    static void Log(const unsigned char* data, unsigned long length);

private:
    static std::atomic<TrafficLogSink*> s_sink;
};

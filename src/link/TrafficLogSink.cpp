/*
 * Keeps one process-wide atomic pointer; Log loads it once, so the pointer tested is the one
 * called.
 */
#include "link/TrafficLogSink.h"

std::atomic<TrafficLogSink*> TrafficLogSink::s_sink{nullptr};

void TrafficLogSink::Install(TrafficLogSink* sink)
{
    s_sink = sink;
}

void TrafficLogSink::Log(const unsigned char* data, unsigned long length)
{
    if (TrafficLogSink* sink = s_sink.load())
        sink->LogTraffic(data, length);
}

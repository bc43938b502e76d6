#pragma once

// A protocol input handler of the handler set: the NMEA 0183, NMEA 2000, Fastnet,
// Expedition and inertial-sensor receivers. The set closes each before deleting it.
class IHandler
{
public:
    virtual ~IHandler() = default;
    virtual void Close() = 0;
};

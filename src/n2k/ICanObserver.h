#pragma once

#include "n2k/N2KSources.h"

// Told where an NMEA 2000 device sits: the device with this unique id (its 64-bit
// NAME) now has this bus address, or has none (CanListener::cNoAddress) since another NAME
// claimed the one it had. Subscribe with CanListener. Called with the listener's
// lock held but never with the device registry's lock: an observer may call the
// registry's lookups and take its own locks, but must not call CanListener::Subscribe or
// CanListener::Unsubscribe from here.
class ICanObserver
{
public:
    virtual ~ICanObserver() = default;
    virtual void CanDeviceUpdated(eSourceType type, unsigned long uniqueId, unsigned char address) = 0;
};

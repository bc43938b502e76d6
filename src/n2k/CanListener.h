#pragma once

#include "n2k/N2KSources.h"

#include <mutex>
#include <vector>

class ICanObserver;

// The process-wide list of observers of NMEA 2000 device addresses.
class CanListener
{
public:
    // The address of a notice whose device has none now: another NAME claimed the one it
    // had (255, the global address, is never a device's own).
    static constexpr unsigned char cNoAddress = 255;

    // Appends the observer unless it is already in the list.
    static void Subscribe(ICanObserver* observer);
    // Removes the observer; nothing when it is absent.
    static void Unsubscribe(ICanObserver* observer);
    // Tells every observer, in the order they subscribed.
    static void Notify(eSourceType type, unsigned long uniqueId, unsigned char address);

private:
    static std::vector<ICanObserver*> m_observers;
    static std::mutex m_observerMutex;
};

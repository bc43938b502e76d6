#pragma once

#include <atomic>
#include <cstdint>

// Compass mode of the Fastnet displays.
enum eCompassType : int32_t
{
    eCompassNotSet = 0,
    eCompassMagnetic = 1,
    eCompassTrue = 2,
};

// The Fastnet output sink. So far only what the NMEA 2000 side uses of it: the single
// instance, the compass type it keeps and the lighting level it passes to the displays.
class FastNetData
{
public:
    FastNetData();
    ~FastNetData();
    FastNetData(const FastNetData&) = delete;
    FastNetData& operator=(const FastNetData&) = delete;

    // The sink of the process; null while there is none.
    static std::atomic<FastNetData*> s_Instance;

    // Sets the compass type of the instance; nothing without one.
    static void SetCompassType(eCompassType type);
    eCompassType GetCompassType() const { return m_compassType.load(); }

    // A display-lighting level for the Fastnet instruments.
    void SendLighting(unsigned char level);
    // The last level handed to SendLighting; -1 before the first.
    int GetLightingLevel() const { return m_lightingLevel.load(); }

private:
    std::atomic<eCompassType> m_compassType{eCompassNotSet};
    std::atomic<int> m_lightingLevel{-1};
};

#pragma once

#include <atomic>
#include <cstdint>

// Which heading the Fastnet instruments show, and with them the NMEA 2000 output.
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

    void SetCompassType(eCompassType type) { m_compassType = type; }
    eCompassType GetCompassType() const { return m_compassType.load(); }
    // The compass type of the instance that exists now; not set when there is none.
    static eCompassType CurrentCompassType();

    // A display-lighting level for the Fastnet instruments.
    void SendLighting(unsigned char level);
    // The last level handed to SendLighting; -1 before the first.
    int GetLightingLevel() const { return m_lightingLevel.load(); }

private:
    std::atomic<eCompassType> m_compassType{eCompassNotSet};
    std::atomic<int> m_lightingLevel{-1};
};

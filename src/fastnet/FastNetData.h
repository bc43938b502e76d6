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

// The Fastnet output sink. So far only its compass type, which the NMEA 2000 output
// reads through the single instance.
class FastNetData
{
public:
    FastNetData();
    ~FastNetData();
    FastNetData(const FastNetData&) = delete;
    FastNetData& operator=(const FastNetData&) = delete;

    void SetCompassType(eCompassType type) { m_compassType = type; }
    eCompassType GetCompassType() const { return m_compassType; }

    // The compass type of the instance that exists now; not set when there is none.
    static eCompassType CurrentCompassType();

    // The one Fastnet output sink, from its construction to its destruction.
    static FastNetData* s_Instance;

private:
    std::atomic<eCompassType> m_compassType{eCompassNotSet};
};

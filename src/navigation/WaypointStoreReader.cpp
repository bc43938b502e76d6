/*
 * Fills a waypoint record from the data store, one lookup per field, all under the same pair,
 * secondPair and maxAgeMs. Lookups are independent, so a record can come back partly filled, and
 * no overall result tells the caller so. Values are copied as the store returns them, without unit
 * conversion.
 */
#include "navigation/WaypointStoreReader.h"

#include "core/Angle.h"
#include "navigation/GPSWaypointDataInfo.h"
#include "store/DataStore.h"

#include <limits>
#include <string>

void ReadWaypointFields(DataStore& store, unsigned short pair, unsigned short secondPair, int maxAgeMs,
                        GPSWaypointDataInfo& result)
{
    constexpr double cNaN = std::numeric_limits<double>::quiet_NaN();
    // A failed lookup overwrites the target with NaN, so a reused record keeps no number from an
    // earlier call.
    auto floatValue = [&](eFieldId field, double& target) {
        double value = cNaN;
        target = store.RetrieveFloatData(field, pair, secondPair, value, maxAgeMs) ? value : cNaN;
    };
    auto angleValue = [&](eFieldId field, Angle& target) {
        Angle value;
        target = store.RetrieveAngleData(field, pair, secondPair, value, maxAgeMs) ? value : Angle(cNaN);
    };
    floatValue(eFieldGNSSVMC, result.m_vmc);
    floatValue(eFieldGNSSXTE, result.m_xte);
    floatValue(eFieldDistToWptNm, result.m_distanceRL);
    floatValue(eFieldDistToWaypointGC, result.m_distanceGC);
    floatValue(eFieldWaypointLatitude, result.m_latitude);
    floatValue(eFieldWaypointLongitude, result.m_longitude);
    angleValue(eFieldBearingToWptTRL, result.m_bearingRLTrue);
    angleValue(eFieldBearingToWptMRL, result.m_bearingRLMagnetic);
    angleValue(eFieldBearingToWptTGC, result.m_bearingGCTrue);
    angleValue(eFieldBearingToWptMGC, result.m_bearingGCMagnetic);
    // Unlike the fields above, a failed lookup here leaves the record's previous time in place.
    int time = 0;
    if (store.RetrieveIntData(eFieldTimeToWaypoint, pair, secondPair, time, maxAgeMs))
        result.m_timeToWaypoint = time;
    // A failed lookup clears the name.
    std::string name;
    result.m_name = store.RetrieveMetaData(eFieldWaypointTo, pair, secondPair, name, maxAgeMs) ? name : std::string();
}

#pragma once

class DataStore;
struct GPSWaypointDataInfo;

// Fills the active-waypoint record from the waypoint fields that a navigation source
// published (0x120 to 0x12E), each at most maxAgeMs old, from the first pair and, when
// not found there, from the second: numbers and bearings not found become NaN, a
// missing name an empty text; a missing time to waypoint leaves the record's value.
void ReadWaypointFields(DataStore& store, unsigned short pair, unsigned short secondPair, int maxAgeMs,
                        GPSWaypointDataInfo& result);

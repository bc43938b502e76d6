#pragma once

#include <cmath>
#include <cstdint>

// One entry of the depth list that the output sinks receive: one depth source with a
// recent depth. A no-depth reading (within 20 of -999.9) carries only the depth, the
// valid flag and the source index; the other fields keep their initial values.
struct DepthDataInfo
{
    double depth = NAN;             // below the transducer, metres (0x0401)
    double depthDatumMetres = NAN;  // with the datum, metres (0x1401)
    double depthDatumFeet = 0.0;    // with the datum, feet (0x1402)
    double depthDatumFathoms = 0.0; // with the datum, fathoms (0x1403)
    double datum = 0.0;             // transducer offset, metres
    double signal = 0.0;            // 0-255 (0x0410); NaN when the source gives none
    double noise = 0.0;             // 0-255 (0x0411); NaN when the source gives none
    double reliability = 0.0;       // 0-8 (0x0412); NaN when the source gives none
    bool valid = false;             // the entry holds a depth: true in every listed entry
    uint32_t sourceIndex = 0;       // depth source 0 to 3
    bool defaultSource = false;     // set by the distribution side on the current source's entry
};

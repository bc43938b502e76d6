#pragma once

#include "core/SenderIds.h"

class DataArray;

// What the position and pulse history asks about the current boat-speed input. The
// boat-speed component above the store implements it and is handed to the history.
class BoatSpeedInput
{
public:
    virtual ~BoatSpeedInput() = default;

    // The history registers itself (and clears the pointer when it goes).
    virtual void SetDataArray(DataArray* dataArray) = 0;
    // The sender and instance of the current input; 0 and 255 when there is none.
    virtual eSenderId GetSenderId() = 0;
    virtual eSenderInstance GetSenderInstance() = 0;
    // True when GNSS speed is not used and the current input is a paddle wheel.
    virtual bool IsPulseSource() = 0;
    // Pulses per second per knot of the current paddle wheel; 0 for any other input.
    virtual double GetCurrentPulseFreq() = 0;
    // GNSS speed over ground is the boat speed.
    virtual bool IsUsingSOG() const = 0;

protected:
    BoatSpeedInput() = default;
    BoatSpeedInput(const BoatSpeedInput&) = default;
    BoatSpeedInput& operator=(const BoatSpeedInput&) = default;
};

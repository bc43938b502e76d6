#pragma once

#include "core/FieldIds.h"

#include <cstdint>
#include <string>

// The state of one alarm; the same number is the alarm code reported on its Fastnet
// alarm channel. The output's reports step 1, 4, 5 and 6 on (to 0, 3, 4 and 7).
enum eAlarmCode : int32_t
{
    eAlarmIdle = 0,
    eAlarmCleared = 1,        // cleared, not yet reported
    eAlarmAcknowledged = 2,   // silenced; the condition may still hold
    eAlarmActive = 3,         // active and fully reported
    eAlarmReportedOnce = 4,   // active, reported once
    eAlarmRaised = 5,         // raised, not latching, not yet reported
    eAlarmRaisedLatching = 6, // raised, latching, not yet reported
    eAlarmLatched = 7,
};

// One row of the alarm table: which value it watches, how it compares it, what the user
// configured and where the alarm stands.
struct AlarmConfigData
{
    std::string name;            // also the configuration key of the alarm
    int32_t unitType = 0;        // index into UnitTypeStr
    eFieldId fieldId = eFieldNotConfigured;
    uint8_t fastnetChannel = 0;  // 0: none
    bool enabled = false;
    bool previousEnabled = false; // enabled before the last configuration load
    bool alarmAbove = false;      // true: value above threshold; false: below
    bool absoluteValue = false;   // the magnitude of the value is compared
    double threshold = 0.0;
    eAlarmCode state = eAlarmIdle;
    bool generalAlarm = false;    // raising it switches the general-alarm relay on
    bool latching = false;        // a raised alarm stays until acknowledged
};

#pragma once

#include "core/StringUtils.h"

#include <cstdint>
#include <string>

// Naming convention of the enumerators in this header (follow it for every value you add):
//   - eSenderId: "eSender" and the sender's name in the sender-name table (FieldLookup.cpp) in
//     CamelCase, by the rule of FieldIds.h ("Speed Board" -> eSenderSpeedBoard, "OZP2 8461" ->
//     eSenderOZP2_8461). Id 0 ("No Id") keeps its short name eSenderNone; senders without a
//     name in the table are named from what they are (eSenderConfig for the notices of 151).
//   - eSenderInstance: "eInstance" and the instance text it stands for (eInstanceInternal,
//     eInstanceNet); a text with a number gives one enumerator per number (eInstanceExternal1).
//     Several meanings may share a value: what an instance means depends on the sender.
//   - eConfigId: "eConfig" and the reload hint of the reload map (ReloadMap.cpp) in CamelCase
//     ("WindCorrections" -> eConfigWindCorrections); ids without a hint are named from what they
//     ask for (eConfigReloadAll). 0 is eConfigNone: a hint that names no reload group.

// Who produced the values of a bus item: a kind of board, display, interface or internal service.
enum eSenderId : uint8_t
{
    eSenderNone = 0,                 // "No Id"
    eSenderSpeedBoard = 1,           // "Speed Board"
    eSenderSpeedDepthBoard = 2,      // "Speed Depth Board"
    eSenderHeadingSource = 3,        // "Heading Source"
    eSenderWindBoard = 5,            // "Wind Board"
    eSenderOZP2ANA = 6,              // "OZP2 ANA" (display)
    eSenderOZP2_8461 = 7,            // "OZP2 8461" (display)
    eSenderOZP2MFD = 8,              // "OZP2 MFD" (display)
    eSenderTimeStamp = 9,            // "TimeStamp"
    eSenderAnalogueBoard = 10,       // "Analogue Board"
    eSenderFastnet = 11,             // "Fastnet"
    eSenderNMEA0183 = 12,            // "NMEA0183"
    eSenderCanBus = 13,              // "CanBus"
    eSenderMainInterfaceBoard = 14,  // "Main Interface Board"
    eSenderOZProcessor = 15,         // "OZ Processor": values computed by this processor
    eSenderDamping = 16,             // "Damping": damped copies
    eSenderKVR2Board = 17,           // "KVR2 Board"
    eSenderExpedition = 18,          // "Expedition"
    eSenderLoader = 19,              // no name: firmware-update progress
    eSenderSource = 20,              // no name: a configured source ("... Source")
    eSenderZarn = 21,                // "Zarn"
    eSenderVXR = 22,                 // "VXR" (display)
    eSenderOZPilot = 31,             // "OZPilot"
    eSenderOZDisplay = 32,           // no name: the maker's display model with source key "ozd"
    eSenderDCell = 33,               // "DCell"
    eSenderLoadcell = 35,            // "Loadcell": B&G loadcell stations, instance = station
    eSenderKVR3 = 36,                // "KVR3"
    eSenderNMEAInterface = 37,       // "NMEA Interface"
    eSenderConfig = 151,             // no name: configuration notices (pair 0x9700)
    eSenderInterfaceStatus = 152,    // no name: interface status notices (pair 0x9800)
    eSenderDummyId = 153,            // "Dummy Id": last record of the sender-name table
};

// Which one of a sender: board instance, port, node, CAN address or source number.
enum eSenderInstance : uint8_t
{
    eInstanceInternal = 0,
    eInstanceExternal1 = 1,
    eInstanceExternal2 = 2,
    eInstanceExternal3 = 3,
    eInstanceExternal4 = 4,
    eInstanceExternal5 = 5,
    eInstanceExternal6 = 6,
    eInstanceExternal7 = 7,
    eInstanceExternal8 = 8,
    eInstanceExternal9 = 9,
    eInstanceRemote0 = 10,
    eInstanceRemote1 = 11,
    eInstanceRemote2 = 12,
    eInstanceRemote3 = 13,
    eInstanceRemote4 = 14,
    eInstanceRemote5 = 15,
    eInstanceRemote6 = 16,
    eInstanceRemote7 = 17,
    eInstanceRemote8 = 18,
    eInstanceRemote9 = 19,
    eInstanceNet = 20,
    // NMEA 0183 (sender 12): the processor's own ports and the speed boards' serial ports.
    eInstanceOZPPort1 = 1,
    eInstanceOZPPort2 = 2,
    eInstanceOZPPort3 = 3,
    eInstanceSpeedBoardInternal = 4,
    eInstanceSpeedBoard1 = 5,
    eInstanceSpeedBoard2 = 6,
    eInstanceSpeedBoard3 = 7,
    eInstanceSpeedDepthBoardInternal = 8,
    eInstanceSpeedDepthBoard1 = 9,
    eInstanceSpeedDepthBoard2 = 10,
    eInstanceSpeedDepthBoard3 = 11,
    // NMEA 0183 (sender 12): an NMEA interface's port; bits 2 to 5 the interface, bits 0 and 1
    // the port.
    eInstanceNMEAInterface = 0x40,
    // Matches any instance in the data store's float, angle and element lookups.
    eInstanceAny = 'c',
    // The instance of an empty bus item.
    eInstanceAll = 255,
};

// Reload id carried by a configuration notice (sender 151); the reload map turns a reload hint
// into one of these. Every subscriber also treats eConfigReloadAll as its own.
enum eConfigId : uint8_t
{
    eConfigNone = 0,
    eConfigCanBusAddress = 1,
    eConfigHeading = 2,
    eConfigAlarms = 3,
    eConfigAnchorWatch = 4,
    eConfigCanBus = 5,  // also "CanBusFilter"
    eConfigCanBusFilter = 5,
    eConfigFastnet = 6,
    eConfigNmeaFilter = 7,
    eConfigMenuDefs = 8,
    eConfigPageDefs = 9,
    eConfigChannelDefs = 10,
    eConfigSlotDefs = 11,  // no hint: send a display its slot definitions (web display change)
    eConfigSetSlot = 12,   // no hint: change a display's slot (web display change)
    eConfigMFDMenus = 13,
    eConfigEnvironment = 14,
    eConfigWindData = 15,
    eConfigConstants = 16,
    eConfigWindCorrections = 17,
    eConfigSpeedLog = 18,
    eConfigPolarData = 19,
    eConfigDamping = 20,
    eConfigGPS = 21,
    eConfigDepth = 22,
    eConfigAnalogue = 23,
    eConfigAltChannels = 24,
    eConfigHeel = 25,  // also "accelerometer"
    eConfigAccelerometer = 25,
    eConfigMOB = 26,
    eConfigExpedition = 27,
    eConfigSettings = 28,
    eConfigNetworking = 29,
    eConfigLoadcell = 31,
    eConfigGarmin = 32,
    eConfigInterfaceUp = 33,  // no hint: the internal interface came up (sender 152)
    eConfigCompassCorrection = 34,
    eConfigRudder = 35,
    eConfigTimeSource = 36,
    eConfigMastMotion = 37,
    eConfigReloadAll = 38,  // no hint maps to it
};

namespace Sender
{
// The sender named by a source name of the configuration ("Speed Board", "NMEA0183",
// "Heading Source" ...): the first key of the table below that occurs in the lower-cased name
// gives the sender; eSenderNone when none does. The order matters ("Speed Depth Board" is a
// depth source, "Heading Source" a generic source).
inline eSenderId GetSenderIdFromString(std::string name)
{
    struct SourceKey
    {
        const char* key;
        eSenderId sender;
    };
    static constexpr SourceKey cSourceKeys[] = {
        {"rocessor", eSenderOZProcessor},
        {"source", eSenderSource},
        {"astnet", eSenderFastnet},
        {"nmea interface", eSenderNMEAInterface},
        {"nterface", eSenderMainInterfaceBoard},
        {"nmea0", eSenderNMEA0183},
        {"ilot", eSenderOZPilot},
        {"arn", eSenderZarn},
        {"n2k", eSenderCanBus},
        {"loadcell", eSenderLoadcell},
        {"nmea2", eSenderCanBus},
        {"anbus", eSenderCanBus},
        {"epth", eSenderSpeedDepthBoard},
        {"peed", eSenderSpeedBoard},
        {"ind", eSenderWindBoard},
        {"nalog", eSenderAnalogueBoard},
        {"amping", eSenderDamping},
        {"xpedition", eSenderExpedition},
        {"oader", eSenderLoader},
        {"imestamp", eSenderTimeStamp},
        {"kvr2", eSenderKVR2Board},
        {"kvr3", eSenderKVR3},
        {"dcell", eSenderDCell},
        {"mfd", eSenderOZP2MFD},
        {"8461", eSenderOZP2_8461},
        {"ozd", eSenderOZDisplay},
        {"oza", eSenderOZP2ANA},
        {"ana", eSenderOZP2ANA},
        {"vxr", eSenderVXR},
        {"dummy", eSenderDummyId},
    };
    string_tolower(name);
    for (const SourceKey& entry : cSourceKeys)
    {
        if (name.find(entry.key) != std::string::npos)
            return entry.sender;
    }
    return eSenderNone;
}

// Whether a value of sender pair `pair` serves a request for `wanted` of the same sender:
// the same instance, or instance 'c' (any instance) on either side. An NMEA 2000 device's
// instance is its bus address, and address 99 is a device like any other: for sender 13
// only the exact pair matches.
inline bool InstanceMatches(unsigned short wanted, unsigned short pair)
{
    if (wanted == pair)
        return true;
    if ((pair >> 8) != (wanted >> 8) || (pair >> 8) == eSenderCanBus)
        return false;
    return (wanted & 0xFF) == eInstanceAny || (pair & 0xFF) == eInstanceAny;
}
} // namespace Sender

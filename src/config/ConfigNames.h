/*
 * Holds only string constants, as inline variables, so all files that include them share one
 * object per name. Section and Key texts mostly serve as the two name arguments of ConfigManager,
 * while a Source text first gets a number appended. The store lowers names but leaves blanks
 * inside them alone, so two texts that differ by a space are two names. An identifier can occur in
 * several namespaces with different texts: Section::cGPSSource is "GPS" and Source::cGPSSource is
 * "GPSSource", so keep the namespace in front when using one.
 */
#pragma once

#include <string>

// Names of the configuration: sections, keys (with a few fixed values and the reload
// hints) and the stems of the data-source sections. They are the vocabulary of the
// defaults file, the configuration table, the backups and the web front end, so the
// texts are an external interface: never change one. The store compares them
// case-blind.
//
// Composed names: the n-th source of a kind is the Source stem followed by n
// ("%s%d": "DepthSource0"); a LAN connection's section is Key::cNetworkConnection,
// ':' and the connection's name.

namespace Section
{
// Position, time and system
inline const std::string cGPSPosition = "GPS Position";
// Also the beginning of "GPS Position" and of the "GPSSource" sections. GetSectionPrefix with this
// text returns them all; GetSection returns this one alone.
inline const std::string cGPSSource = "GPS";
inline const std::string cLastKnownPosition = "Last Known Position";
// The space belongs to the name: "time source" finds this section and "timesource" does not. The
// reload hint Key::cDBReloadTimeSource is spelled without it.
inline const std::string cTimeSource = "Time Source";
inline const std::string cDatabaseSection = "Database";
inline const std::string cConnections = "Connections";
inline const std::string cSerialSettings = "Serial Settings";
inline const std::string cLogging = "Logging";
// A different section from cLogCalibration. "logcal" and "log calibration" are two entries in the
// store, and a value written under one is not found under the other.
inline const std::string cLogCal = "LogCal";
inline const std::string cWebSocket = "WebSocket";
// Calibration, sensors and damping
inline const std::string cHeading = "Heading";
// The identifier says only wind, but the text is "Wind Calibration"; the section called plainly
// "Wind" is cWind.
inline const std::string cWindSection = "Wind Calibration";
inline const std::string cSpeedInput = "SpeedInput";
inline const std::string cLogCalibration = "Log Calibration";
inline const std::string cHeelSpeedCorrtn = "HeelSpeedCorrection";
inline const std::string cSpeedCompEst = "SpeedComputationEstimator";
inline const std::string cSpeedDisplayEst = "SpeedDisplayEstimator";
inline const std::string cWindCorrectnTable = "Wind Correction Table";
// Differs from cWindCorrectnTable just by the missing spaces. Lowering does not remove spaces, so
// "windcorrectiontable" and "wind correction table" are separate sections and the two constants
// cannot be exchanged.
inline const std::string cWindCorrTable = "WindCorrectionTable";
inline const std::string cNMEA = "NMEA";
inline const std::string cDepth = "Depth";
// Several section names start with this text, among them "SpeedInput" and "SpeedDisplayEstimator".
// A prefix read meant for the speed sources needs the longer Source::cSpeedSource.
inline const std::string cSpeed = "Speed";
inline const std::string cWind = "Wind";
inline const std::string cAnalogue = "Analogue";
inline const std::string cConstants = "Constants";
inline const std::string cDamping = "Damping";
// Distribution, settings, boards and Expedition
inline const std::string cDistribution = "Distribution";
inline const std::string cSettings = "Settings";
inline const std::string cBoards = "Boards";
inline const std::string cBoardUpdate = "Board Update";
inline const std::string cDisplayUpdate = "Display Update";
inline const std::string cExpedition = "Expedition";
// Heel, trim and man overboard
inline const std::string cHeel = "Heel";
// The backward compatibility table lists "Heel", "Trim" and "Rudder", in that order, as the
// sections behind the receive key "sensor". It holds its own copies of the texts, so the compiler
// does not notice when the two places drift apart.
inline const std::string cTrim = "Trim";
inline const std::string cMOB = "MOB";
// Begins with the text of cMOB, so a prefix read of "MOB" returns the history section as well.
inline const std::string cMOBHistory = "MOB History";
// Fastnet, export, hardware, alarms and chart
inline const std::string cFastnetInput = "FastnetInput";
inline const std::string cFastnetOutput = "FastnetOutput";
inline const std::string cOZPExport = "OZPExport";
inline const std::string cHardware = "Hardware";
inline const std::string cAlarms = "Alarms";
inline const std::string cChartData = "ChartData";
// NMEA 2000 (CAN)
inline const std::string cCan = "Can";
// The five names of this group all begin with "Can", so a prefix read with cCan returns whichever
// of them exist, not the "Can" section alone.
inline const std::string cCanDevices = "CanDevices";
inline const std::string cCanSource = "CanSource";
// canbusReceiveKeyToSourceSectionName maps key names of this section to source sections: "speed"
// leads to SpeedSource0 and SpeedSource1, "depth" to DepthSource0 up to DepthSource3.
inline const std::string cCanBusReceive = "CanBusReceive";
inline const std::string cCanBusTransmit = "CanBusTransmit";
// Performance and simulation
inline const std::string cPerformance = "Performance";
// Key::cTargetData has the same text. The two cannot collide, because a key is stored inside its
// section's own map and never beside the section names.
inline const std::string cTargetData = "TargetData";
inline const std::string cPolarData = "PolarData";
inline const std::string cImportedPolarData = "ImportedPolarData";
inline const std::string cSimulatedData = "SimulatedData";
// Displays, channels and environment
inline const std::string cMFDMenuItems = "MFDMenuItems";
inline const std::string cMFDChannelNames = "MFDChannelNames";
inline const std::string cAlternatingChs = "AlternatingChannels";
// Three similar texts exist: this "AltChannel", the section "AlternatingChannels", and the reload
// hint "AltChannels". Each is matched whole, so a mix-up shows only as a setting that reads as
// missing.
inline const std::string cAltChannel = "AltChannel";
inline const std::string cEnvironment = "Environment";
inline const std::string cMFDPageDef = "MFDPageDef";
inline const std::string cVXR = "VXR";
inline const std::string cVXRPageDef = "VXRPageDef";
// The text starts with a digit, which a C++ identifier cannot, so the 'c' in front is needed. In
// the ordered map this name comes ahead of those that begin with a letter.
inline const std::string c8461SlotDef = "8461SlotDef";
inline const std::string cDisplay = "Display";
// Navigation, servers, sensors and loadcells
inline const std::string cWayPoints = "Waypoints";
inline const std::string cRoutes = "Routes";
inline const std::string cTCPServerSocket = "TCPServerSocket";
inline const std::string cGyroData = "GyroData";
inline const std::string cVXRUpdate = "VXR Update";
// The same text serves as Key::cLoadcell and as the reload hint Key::cDBReloadLoadcell. The
// section of the similar name "N2kLoadcells" is separate and is not reached by a prefix read of
// this one.
inline const std::string cLoadcell = "Loadcell";
inline const std::string cNavigation = "Navigation";
inline const std::string cGarmin = "GarminUserData";
inline const std::string cRudder = "Rudder";
inline const std::string cDCell = "DCell";
inline const std::string cN2kLoadcells = "N2kLoadcells";
} // namespace Section

namespace Key
{
// Position, database and general
inline const std::string cLatitude = "Latitude";
// Through GetDoubleValue a missing coordinate reads as 0.0, exactly like a stored zero, which is a
// valid coordinate. HasKey tells the two cases apart.
inline const std::string cLongitude = "Longitude";
inline const std::string cYear = "Year";
inline const std::string cDataBaseName = "Database Name";
inline const std::string cUseDb = "UseDb";
inline const std::string cDatabasePath = "DatabasePath";
inline const std::string cDatum = "Datum";
inline const std::string cConnected = "Connected";
inline const std::string cMinDepth = "MinDepth";
inline const std::string cSourceCount = "SourceCount";
// Logging, files, sources and heading
inline const std::string cLogTransmitData = "TransmitData";
inline const std::string cLogReceivedData = "ReceivedData";
inline const std::string cFileName = "File";
inline const std::string cSerialDevice = "Device";
inline const std::string cEnabled = "Enabled";
inline const std::string cLogDirectory = "LogDirectory";
inline const std::string cCurrentCalcTime = "CurrentCalcTime";
inline const std::string cCurrentCalcUnit = "CurrentCalcUnit";
// Not an alias of cSourceCount: "NumSources" and "SourceCount" are two keys, and a count stored
// under one is not seen through the other.
inline const std::string cNumSources = "NumSources";
inline const std::string cDefault = "Default";
inline const std::string cBackup = "Backup";
inline const std::string cName = "Name";
inline const std::string cSource = "Source";
// The text is just "Offset", so the section gives it its meaning. The same key in two sections
// makes two independent entries.
inline const std::string cHeadingOffset = "Offset";
inline const std::string cN2KSourceSerial = "CanSourceSerial";
inline const std::string cN2KSourceName = "CanSourceName";
inline const std::string cHeadingMode = "HeadingMode";
inline const std::string cHeadingNode = "HeadingNode";
inline const std::string cSendFastHeading = "SendFastHeading";
// Wind, change-over and mast motion
inline const std::string cWindNumMHU = "NumberMHU";
// The same text as cName. Within one section both constants address a single entry, and writing
// through one replaces what the other reads.
inline const std::string cWindMHUName = "Name";
// Shares "PulseFreq" with cLogPulseFreq; only the section keeps the wind value and the log value
// apart.
inline const std::string cWindPulseFreq = "PulseFreq";
inline const std::string cWindMHUOffset = "AngleOffset";
inline const std::string cWindShear = "WindShear";
inline const std::string cWindSpdOffset = "SpeedOffset";
inline const std::string cWindHeelSpdCorr = "HeelSpeedCorr";
inline const std::string cWindHeelAngCorr = "HeelAngleCorr";
// The switch and the correction are stored separately: this text is that of cWindHeelSpdCorr with
// "Enabled" added. Deleting one key leaves the other in place.
inline const std::string cWindHeelSpdCorEnb = "HeelSpeedCorrEnabled";
inline const std::string cWindHeelAngCorEnb = "HeelAngleCorrEnabled";
inline const std::string cChangeOverSources = "ChangeOverSources";
// One letter away from cChangeOverSources: this text has no final 's'. Both are valid keys, so
// swapping them gives no compile error, only the wrong entry.
inline const std::string cChangeOverSourcesEnabled = "ChangeOverSource";
inline const std::string cChangeAngleRange = "ChangeOverAngleRange";
inline const std::string cMastRotEnabled = "MastRotationEnabled";
inline const std::string cMastRotSource = "MastRotationSource";
inline const std::string cMastMotionEnabled = "MastMotionEnabled";
inline const std::string cMastMotionAWAEnabled = "MastMotionAWAEnabled";
inline const std::string cMastMotionAWSEnabled = "MastMotionAWSEnabled";
inline const std::string cMotionThresholdEnable = "MotionThresholdEnabled";
inline const std::string cMotionThreshold = "MotionThreshold";
inline const std::string cMastHeight = "MastHeight";
inline const std::string cMMCorrectedAWA = "CorrectedAWA";
inline const std::string cMMCorrectedAWS = "CorrectedAWS";
inline const std::string cMMMeasuredAWA = "MeasuredAWA";
inline const std::string cMMMeasuredAWS = "MeasuredAWS";
inline const std::string cMMHeelRate = "HeelRate";
inline const std::string cMMPitchRate = "PitchRate";
inline const std::string cMMHeelAngle = "HeelAngle";
inline const std::string cMMPitchAngle = "PitchAngle";
inline const std::string cOTWSStub = "OTWS";
// Speed log and depth
inline const std::string cUseGPS = "UseGPS";
inline const std::string cCalc = "Calc";
inline const std::string cDistance = "Distance";
inline const std::string cTime = "Time";
inline const std::string cFrequency = "Frequency";
inline const std::string cNumLogs = "NumberLogs";
inline const std::string cLogPulseFreq = "PulseFreq";
inline const std::string cLeeway = "Leeway";
inline const std::string cTripLog = "TripLog";
inline const std::string cStoredLog = "StoredLog";
inline const std::string cCalibrationFactor = "CalibrationFactor";
// The key is found in any case, but its value comes back exactly as stored. A plain comparison
// with ChangeOver::cHeel therefore accepts "Heel" and not "heel".
inline const std::string cChangeOverMode = "ChangeOverMode";
inline const std::string cSwitchingEnabled = "Switching";
inline const std::string cHysteresis = "Hysteresis";
// A key whose text begins with the stem Source::cDepthSource. GetSectionPrefix looks at section
// names only, so this entry is not gathered with the depth source sections.
inline const std::string cPrimaryDepth = "DepthSourcePrimary";
// Analogue inputs, temperature and timer
inline const std::string cReference = "ReferenceVoltage";
// Written in lower case unlike its neighbours, which makes no difference to lookups since the
// store lowers every key.
inline const std::string cChannels = "channels";
inline const std::string cAnalogueType = "Function";
inline const std::string cCalcField = "CalcField";
inline const std::string cAnalogueInputCh = "InputChannel";
inline const std::string cMinimumValue = "MinimumValue";
inline const std::string cMaximumValue = "MaximumValue";
inline const std::string cMinimumVoltage = "MinimumVoltage";
inline const std::string cMaximumVoltage = "MaximumVoltage";
inline const std::string cMultiLinear = "MultiLinear";
inline const std::string cVoltagePoints = "VoltagePoints";
inline const std::string cValuePoints = "ValuePoints";
inline const std::string cDecimalPlaces = "DecimalPlaces";
inline const std::string cTempCoeff = "TempCoeff";
inline const std::string cTempOffset = "TempOffset";
inline const std::string cTimerStartValue = "TimerStartValue";
// Outputs, inputs and formats
inline const std::string cFastnet = "Fastnet";
inline const std::string cSendNMEAAsync1 = "SendNMEA_Serial1";
inline const std::string cSendNMEAAsync2 = "SendNMEA_Serial2";
inline const std::string cSendNMEAUDP = "SendNMEA_UDP";
inline const std::string cSendUDPPort = "SendUDPPort";
inline const std::string cSendUDPAddr = "SendUDPAddr";
inline const std::string cSendUDPIface = "SendUDPInterface";
inline const std::string cSendSerialPort = "SendSerialPort";
inline const std::string cSendBcastEnable = "SendUDPBroadcast";
inline const std::string cSendFormat = "SendUDPFormat";
inline const std::string cN2K = "N2K";
inline const std::string cDisableData = "DisableData";
inline const std::string cReceiveUDPPort = "ReceiveUDPPort";
inline const std::string cReceiveUDPIface = "ReceiveUDPInterface";
inline const std::string cReceiveUDPSender = "ReceiveUDPAddr";
inline const std::string cReceiveUDPEnable = "ReceiveUDPEnable";
inline const std::string cRxBroadcastEnable = "ReceiveUDPBroadcast";
inline const std::string cIPAddresses = "IPAddresses";
inline const std::string cFormats = "Formats";
inline const std::string cReceiveFormat = "ReceiveUDPFormat";
inline const std::string cExpeditionFormat = "Expedition";
// Differs from cFormats in case alone. In the same section both constants reach the one entry
// "formats", so they can be told apart only by section.
inline const std::string cExpChannelFormat = "formats";
inline const std::string cExpeditionUserDataPatched = "UserDataPatched";
inline const std::string cRemote = "remote";
inline const std::string cNMEA0183Format = "NMEA0183";
inline const std::string cSentenceTypes = "SentenceTypes";
inline const std::string cProprietarySentenceTypes = "ProprietarySentenceTypes";
inline const std::string cUser = "user";
// A list in one text: split at ';' it gives "NMEA0183" and "Expedition", the texts of
// cNMEA0183Format and cExpeditionFormat. Keep the three in step. Inside a line of the defaults
// file the semicolon is plain text; it marks a comment only as the first character.
inline const std::string cFormatLists = "NMEA0183;Expedition";
inline const std::string cOutputFrequency = "OutputFrequency";
// The inner space is kept when a file line is split, because trimming touches only the two ends of
// the key.
inline const std::string cOZPPort = "OZP Port";
// The colon is ordinary text to the store. A file line is cut at its first '=', so a colon
// survives in a key as well as in a value.
inline const std::string cSpeedBoardInternal = "Speed Board:Internal";
inline const std::string cSpeedBoardExternal = "Speed Board:External";
inline const std::string cSpeedDptBrdInternal = "Speed Depth Board:Internal";
inline const std::string cSpeedDptBrdExternal = "Speed Depth Board:External";
// Network connections and display options
inline const std::string cNetworkConnections = "NetworkConnections";
// The beginning of a section name. A connection called "Masthead" has the section
// "NetworkConnection:Masthead", held as "networkconnection:masthead", so connection names that
// differ only in case share one section. The whole text after the colon is the name, and it may
// contain spaces.
inline const std::string cNetworkConnection = "NetworkConnection";
inline const std::string cOutput = "Output";
inline const std::string cInput = "Input";
inline const std::string cUDPFormat = "UDPFormat";
inline const std::string cFormat = "Format";
inline const std::string cUDPAddress = "UDPAddress";
inline const std::string cUDPBroadcast = "UDPBroadcast";
inline const std::string cUDPPort = "UDPPort";
inline const std::string cPort = "Port";
// [WebSocket]: the address the HTTP interface listens on (loopback unless set).
inline const std::string cWebSocketAddress = "Address";
inline const std::string cStbd = "Starboard";
inline const std::string cUpwind = "Upwind";
inline const std::string cDownwind = "Downwind";
inline const std::string cConnectionType = "ConnectionType";
inline const std::string cAdaptorAddress = "AdaptorAddress";
inline const std::string cSendChannelNames = "SendChannelNames";
inline const std::string cDisableMenus = "DisableMenus";
inline const std::string cUserData = "userdata";
inline const std::string cDampNetworkData = "dampnetworkdata";
// Alternating channels
inline const std::string cAltTimer1 = "Timer1";
inline const std::string cAltTimer2 = "Timer2";
// Repeats the text of cPort, just as the starboard, upwind and downwind keys of this group repeat
// those of cStbd, cUpwind and cDownwind. Used in one section, the two constants of a pair would
// overwrite each other's value.
inline const std::string cAltPort = "Port";
inline const std::string cAltStbd = "Starboard";
inline const std::string cAltUpwind = "Upwind";
inline const std::string cAltReaching = "Reaching";
inline const std::string cAltDownwind = "Downwind";
inline const std::string cAltInterval = "Interval";
inline const std::string cAltPreStart = "PreStart";
// NMEA 2000 devices
inline const std::string cCanSWVer = "SoftwareVersion";
inline const std::string cCanModel = "Model";
// The same text as cWebSocketAddress. An "Address" entry says nothing without its section, so
// always pass the section that belongs to the device.
inline const std::string cCanAddress = "Address";
// The same text as cSerialNumber; the section decides whose serial number is read.
inline const std::string cCanSN = "SerialNumber";
inline const std::string cCanTxList = "CanTransmitList";
inline const std::string cCanRxList = "CanReceiveList";
inline const std::string cCanUniqueId = "uniqueid";
// Orientation and sensor calibration
inline const std::string cOrientation = "Orientation";
inline const std::string cHorizontal = "Horizontal";
inline const std::string cVertical = "Vertical";
inline const std::string cBase = "Base";
inline const std::string cDirection = "Direction";
inline const std::string cCableExit = "CableExit";
inline const std::string cBackPlate = "BackPlate";
inline const std::string cAft = "Aft";
inline const std::string cForward = "Forward";
inline const std::string cDown = "Down";
inline const std::string cUp = "Up";
// The identifier speaks of an offset while the stored text is "Heel Calibration", and cTrimOffset
// follows the same pattern. Search stored configurations for the text, not for the identifier.
inline const std::string cHeelOffset = "Heel Calibration";
inline const std::string cTrimOffset = "Trim Calibration";
inline const std::string cXCentre = "XCentre";
inline const std::string cYCentre = "YCentre";
inline const std::string cZCentre = "ZCentre";
inline const std::string cXOffset = "XOffset";
inline const std::string cYOffset = "YOffset";
inline const std::string cZOffset = "ZOffset";
inline const std::string cXGyroOffset = "XGyroOffset";
inline const std::string cYGyroOffset = "YGyroOffset";
inline const std::string cZGyroOffset = "ZGyroOffset";
// Contact closures and man overboard
inline const std::string cClosure = "Closure";
inline const std::string cTimer = "Timer";
inline const std::string cPosition = "Position";
inline const std::string cMOBTimestamps = "Timestamp";
inline const std::string cMOBSource = "MOBSource";
inline const std::string cBGMOBOutput = "BGMOBOutput";
inline const std::string cLastMOBId = "LastMOBId";
// Loadcells, Fastnet channels and alarms
inline const std::string cLoadcellChannels = "LoadCellChannels";
inline const std::string cFastnetOutputChs = "FastnetOutputChannels";
inline const std::string cLoadcell = "Loadcell";
inline const std::string cGPS = "GPS";
// Section::cHeading has this text too. Here it names an entry inside a section, so the compiler
// accepts either constant in either argument and only the namespace shows which is meant.
inline const std::string cHeading = "Heading";
inline const std::string cHeelTrim = "HeelTrim";
inline const std::string cRudder = "Rudder";
inline const std::string cCOG = "COG";
inline const std::string cFastnetNode = "FastnetNode";
inline const std::string cFastnetChannel = "FastnetChannel";
inline const std::string cFastnetChName = "FastnetChannelName";
inline const std::string cFNCompassType = "CompassType";
inline const std::string cBoatSpeed = "boatspeed";
inline const std::string cAlarmList = "AlarmList";
inline const std::string cAlarmHistory = "AlarmHistory";
inline const std::string cAlarmAnchorPos = "AlarmAnchorPos";
// Boards, serial ports and fixed values
inline const std::string cInstance = "Instance";
inline const std::string cBaudRate = "BaudRate";
inline const std::string cSerialDataType = "SerialDataType";
inline const std::string cAll = "All";
// GetBoolValue looks for this text anywhere in the lowered value, so the "True" of cCompassTrue
// also counts as true.
inline const std::string cTrue = "true";
// To GetBoolValue this is no special word: a value without one of the accepted words reads as
// false, as does a missing key. Use HasKey where an explicit "false" must differ from no entry.
inline const std::string cFalse = "false";
inline const std::string cNumChannels = "NumChannels";
inline const std::string cCompassMagnetic = "Magnetic";
// Not interchangeable with cTrue. Values keep their case in the store, so a plain comparison of
// "True" with "true" fails.
inline const std::string cCompassTrue = "True";
// Network settings, versions, time and hardware
inline const std::string cIPAddress = "IPAddress";
inline const std::string cNetMask = "Netmask";
inline const std::string cGateway = "Gateway";
inline const std::string cUseDHCP = "UseDHCP";
inline const std::string cDHCPAddress = "DHCPAddress";
inline const std::string cNetDevice = "NetInterface";
inline const std::string cSerialNumber = "SerialNumber";
inline const std::string cWindInputs = "WindInputs";
inline const std::string cSpeedInputs = "SpeedInputs";
inline const std::string cDHCPAdaptor = "DHCPAdaptor";
inline const std::string cTemperatureFile = "TemperatureFile";
inline const std::string cVersion = "Version";
inline const std::string cOZPVersion = "OZPVersion";
inline const std::string cUpdateDate = "UpdateTimeStamp";
inline const std::string cMainIfVersion = "MainInterfaceBoardVersion";
inline const std::string cBroadcastAddr = "BroadcastAddress";
inline const std::string cTimezoneOffset = "TimezoneOffset";
inline const std::string cDateSystemTimeUpd = "DateSystemTimeUpdated";
inline const std::string cSystemTimeOffset = "SystemTimeOffset";
inline const std::string cLCDContrast = "LCDContrast";
// Read through GetBoolValue, a missing entry is false, so a configuration without this key counts
// as having no support. The same holds for the two keys that follow.
inline const std::string cSupportsFastNetTest = "SupportsFastnetTest";
inline const std::string cSupportsExtendedAnalogue = "SupportsExtendedAnalogue";
inline const std::string cSupportsGyroData = "SupportsGyroData";
inline const std::string cMagneticModel = "MagneticModel";
inline const std::string cMultiLinearAnaloguePatched = "MultiLinearAnaloguePatched";
// Filters, environment, charts, polars, simulation and displays
inline const std::string cNMEARxFilter = "NmeaRxFilter";
inline const std::string cNMEATxFilter = "NmeaTxFilter";
inline const std::string cAuto = "Auto";
// The slash is plain text here; the loader takes '/' as a comment mark only when it is the first
// character of a line.
inline const std::string cTCPUDP = "TCP/UDP";
inline const std::string cMWVOutputMode = "mwvoutputtype";
inline const std::string cBaroOffset = "BaroOffset";
// Identical to cTempOffset although the identifier names the sea temperature; cAirTempOffset has a
// text of its own. In one section this constant and cTempOffset would share a single entry.
inline const std::string cSeaTempOffset = "TempOffset";
inline const std::string cAirTempOffset = "AirTempOffset";
inline const std::string cSeaTempSource = "SeaTempSource";
inline const std::string cAirTempSource = "AirTempSource";
inline const std::string cChartItems = "ChartItems";
inline const std::string cPolarTable = "PolarTable";
inline const std::string cTargetData = "TargetData";
inline const std::string cReadSimulatedData = "ReadSimulatedData";
inline const std::string cSimulatedDataFile = "SimulatedDataFile";
inline const std::string cUpdateFile = "UpdateFile";
inline const std::string cMenuItems = "MenuItems";
inline const std::string cChannelList = "ChannelList";
inline const std::string cDisplayChange = "displaychange";
inline const std::string cPageDef = "pagedef";
inline const std::string cSlot = "slot";
inline const std::string cSplash = "Splash";
inline const std::string cN2KStations = "Stations";
// Reload hints: what the web front end names in its "databaseupdated" request
inline const std::string cDBReloadSpeedLog = "SpeedLog";
// A hint need not name a section: "WindData" and "WindCorrections" match no text in Section,
// whereas "Depth" and "Damping" do. Do not pass a hint to the store as if it were a section name.
inline const std::string cDBReloadWindData = "WindData";
inline const std::string cDBReloadWindCorr = "WindCorrections";
inline const std::string cDBReloadGPS = "GPS";
inline const std::string cDBReloadHeading = "Heading";
inline const std::string cDBReloadDepth = "Depth";
inline const std::string cDBReloadSettings = "Settings";
// Equal to the key cIPAddress. A change to either text has to consider both uses, the stored
// setting and the request from the front end.
inline const std::string cDBReloadIPAddress = "IPAddress";
inline const std::string cDBReloadAccelerometer = "accelerometer";
// The text has the spelling "Analogue", as Section::cAnalogue does, although the identifier is
// shortened to Analog.
inline const std::string cDBReloadAnalog = "Analogue";
inline const std::string cDBReloadConstants = "Constants";
inline const std::string cDBReloadDamping = "Damping";
inline const std::string cDBReloadHeel = "Heel";
inline const std::string cDBReloadMOB = "MOB";
inline const std::string cDBReloadNMEA = "NmeaFilter";
inline const std::string cDBReloadNetworking = "Networking";
// The sections are called "FastnetInput" and "FastnetOutput"; this shorter text equals the key
// cFastnet instead.
inline const std::string cDBReloadFastnet = "Fastnet";
inline const std::string cDBReloadExpedition = "Expedition";
inline const std::string cDBReloadAlarms = "Alarms";
inline const std::string cDBReloadAnchor = "AnchorWatch";
// Compare the whole text when telling hints apart. A test for this beginning alone would also
// accept "CanBusAddress" and "CanBusFilter", which are hints of their own.
inline const std::string cDBReloadCanbus = "CanBus";
inline const std::string cDBReloadCanbusAddr = "CanBusAddress";
inline const std::string cDBReloadCanbusFilter = "CanBusFilter";
inline const std::string cDBReloadPolarData = "PolarData";
inline const std::string cDBReloadMenuDefs = "MenuDefs";
inline const std::string cDBReloadChannelDefs = "ChannelDefs";
inline const std::string cDBReloadAltChs = "AltChannels";
// Not the same as cAll: the hint is "ReloadAll", while "All" is a fixed value.
inline const std::string cDBReloadAll = "ReloadAll";
inline const std::string cDBReloadTimeSource = "TimeSource";
inline const std::string cDBReloadEnvironment = "Environment";
inline const std::string cDBReloadPageDefs = "PageDefs";
inline const std::string cDBReloadSlotDefs = "SlotDefs";
// Three menu texts are easily confused: this hint, the hint "MenuDefs", and the section
// "MFDMenuItems".
inline const std::string cDBReloadMFDMenus = "MFDMenus";
inline const std::string cDBReloadLoadcell = "Loadcell";
// Shorter than the section it resembles, whose text is "GarminUserData".
inline const std::string cDBReloadGarmin = "Garmin";
inline const std::string cDBReloadCompassCorr = "CompassCorrection";
inline const std::string cDBReloadRudder = "Rudder";
inline const std::string cDBReloadMastMotion = "MastMotion";
} // namespace Key

namespace Source
{
// Stems of the data-source sections; the n-th source of a kind is the stem followed by n ("DepthSource0").
inline const std::string cDepthSource = "DepthSource";
// The backward compatibility table spells these sections "GpsSource0" to "GpsSource3". The lookups
// still meet, because both spellings are lowered to "gpssource0" and so on.
inline const std::string cGPSSource = "GPSSource";
// The number is appended without leading zeros, and the store sorts names as text:
// "headingsource10" comes between "headingsource1" and "headingsource2". Code that needs numeric
// order must build the names by counting instead of walking a prefix result.
inline const std::string cHeadingSource = "HeadingSource";
// The backward compatibility table lists two sections for speed, numbered 0 and 1, against four
// for each of the other numbered kinds.
inline const std::string cSpeedSource = "SpeedSource";
// Long enough to leave out "Wind", "Wind Calibration" and the correction tables in a prefix read,
// which the shorter text "Wind" would include.
inline const std::string cWindSource = "WindSource";
} // namespace Source

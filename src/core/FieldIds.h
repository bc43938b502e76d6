#pragma once

#include <cstdint>

// Identifier of every value on the bus, in the data store and on the interfaces.
//   0x0000-0x2FFF fixed fields, grouped by high byte (named by the field table)
//   0x3000-0x3100 dynamic fields named at run time (NMEA 0183 transducer names)
//   0x4000-0x4400 NMEA 0183 pass-through sentences
//   0x7000-0x7FFF user data channels ("User Data " and the number)
//
// Naming convention (follow it for every identifier you add):
//   - Every enumerator starts with "eField". The rest is the field's name in the field table
//     (FieldIdMetaData.cpp) written in CamelCase: "&deg;" reads "Deg", every other character that
//     is not a letter or a digit separates words, each word keeps its own letters and gets an
//     upper-case first letter, and an underscore goes between two words when the first ends and
//     the second starts with a digit.
//       "GNSS Latitude" -> eFieldGNSSLatitude, "True Wind Dir &deg;T" -> eFieldTrueWindDirDegT,
//       "Dist To Wpt (nm)" -> eFieldDistToWptNm, "Depth Signal (0-255)" -> eFieldDepthSignal0_255
//   - A name that the table gives to more than one identifier gets "_" and the identifier's four
//     upper-case hexadecimal digits on every one of its rows:
//       0x0202 and 0x1200 "Boat Speed (kts)" -> eFieldBoatSpeedKts_0202, eFieldBoatSpeedKts_1200
//   - Identifiers that have no row in the table are named the same way from a short description
//     of what they carry (eFieldMOBRelay, eFieldSoftwareVersion); add them to the block "without
//     a row" below, in ascending order. They read "Not Found" or "" from FieldLookup like any
//     identifier without a name.
//   - Range bounds are eField<Range>First / eField<Range>Last.
enum eFieldId : int32_t
{
    // 0x00: no field
    eFieldNotConfigured = 0x0000, // "Not Configured"

    // 0x01: GNSS position, waypoint navigation and GNSS quality
    eFieldGNSSLatitude = 0x0100, // "GNSS Latitude"
    eFieldGNSSLongitude = 0x0101, // "GNSS Longitude"
    eFieldGNSSHDOP = 0x0102, // "GNSS HDOP"
    eFieldGNSSSOGKts = 0x0103, // "GNSS SOG (kts)"
    eFieldGNSSCOGT = 0x0104, // "GNSS COG_T"
    eFieldGNSSCOGM = 0x0105, // "GNSS COG_M"
    eFieldGNSSFixTime = 0x0106, // "GNSS Fix Time"
    eFieldGNSSVariation = 0x0108, // "GNSS Variation"
    eFieldGNSSSOGKmh = 0x0109, // "GNSS SOG (kmh)"
    eFieldGNSSLatitudeNMEA0183 = 0x0110, // "GNSS Latitude (NMEA 0183)"
    eFieldGNSSLongitudeNMEA0183 = 0x0111, // "GNSS Longitude (NMEA 0183)"
    eFieldGNSSNorthSouth = 0x0112, // "GNSS North_South"
    eFieldGNSSEastWest = 0x0113, // "GNSS East_West"
    eFieldGNSSXTE = 0x0120, // "GNSS XTE"
    eFieldGNSSVMC = 0x0121, // "GNSS VMC"
    eFieldDistToWptNm = 0x0122, // "Dist To Wpt (nm)"
    eFieldBearingToWptTRL = 0x0123, // "Bearing To Wpt T(RL)"
    eFieldBearingToWptMRL = 0x0124, // "Bearing To Wpt M(RL)"
    eFieldGNSSDaysSinceEpoch = 0x0125, // "GNSS Days Since Epoch"
    eFieldTimeToWaypoint = 0x0127, // "Time To Waypoint"
    eFieldWaypointFrom = 0x0128, // "Waypoint From"
    eFieldWaypointTo = 0x0129, // "Waypoint To"
    eFieldDistToWaypointGC = 0x012A, // "Dist To Waypoint (GC)"
    eFieldBearingToWptTGC = 0x012B, // "Bearing To Wpt T(GC)"
    eFieldBearingToWptMGC = 0x012C, // "Bearing To Wpt M(GC)"
    eFieldWaypointLatitude = 0x012D, // "Waypoint Latitude"
    eFieldWaypointLongitude = 0x012E, // "Waypoint Longitude"
    eFieldOriginToWptTGC = 0x012F, // "Origin To Wpt T(GC)"
    eFieldOriginToWptMGC = 0x0130, // "Origin To Wpt M(GC)"
    eFieldOriginToWptTRL = 0x0131, // "Origin To Wpt T(RL)"
    eFieldOriginToWptMRL = 0x0132, // "Origin To Wpt M(RL)"
    eFieldWaypointEtaDate = 0x0133, // "Waypoint Eta Date"
    eFieldLatitudeExtendedRange = 0x0140, // "Latitude Extended Range"
    eFieldLongitudeExtendedRange = 0x0141, // "Longitude Extended Range"
    eFieldGNSSAltitude = 0x0142, // "GNSS Altitude"
    eFieldGNSSSystemType = 0x0143, // "GNSS System Type"
    eFieldGNSSMethod = 0x0144, // "GNSS Method"
    eFieldGNSSIntegrity = 0x0145, // "GNSS Integrity"
    eFieldNumberOfSatellites = 0x0146, // "Number of Satellites"
    eFieldDilutionOfPrecision = 0x0147, // "Dilution of Precision"
    eFieldGeoidalSeparation = 0x0148, // "Geoidal Separation"
    eFieldNumReferenceStations = 0x0149, // "Num Reference Stations"
    eFieldRefStationType = 0x014A, // "Ref Station Type"
    eFieldRefStationId = 0x014B, // "Ref Station Id"

    // 0x02: speed log board
    eFieldLogPulseTimeMs = 0x0200, // "Log Pulse Time (ms)"
    eFieldLogPulseCount = 0x0201, // "Log Pulse Count"
    eFieldBoatSpeedKts_0202 = 0x0202, // "Boat Speed (kts)"
    eFieldBoatSpeedMS_0203 = 0x0203, // "Boat Speed (m/s)"
    eFieldLogPulseFreq = 0x0204, // "Log Pulse Freq"
    eFieldBoatSpeedKmh = 0x0205, // "Boat Speed (kmh)"
    eFieldTemperatureSpeedLogC = 0x0210, // "Temperature Speed Log (c)"
    eFieldSpeedTempADCValue = 0x0211, // "Speed Temp ADC Value"
    eFieldSpeedTempRefValue = 0x0212, // "Speed Temp Ref Value"

    // 0x03: masthead wind board
    eFieldWindPulseTimeMs = 0x0300, // "Wind Pulse Time (ms)"
    eFieldWindPulseCount = 0x0301, // "Wind Pulse Count"
    eFieldMAWSKts = 0x0302, // "MAWS (kts)"
    eFieldRawMAWADeg = 0x0303, // "Raw MAWA &deg;"
    eFieldMAWSMS = 0x0304, // "MAWS (m/s)"
    eFieldWindPulseFreqHz = 0x0305, // "Wind Pulse Freq (Hz)"
    eFieldRawMAWSKts = 0x0306, // "Raw MAWS (kts)"
    eFieldMAWADeg = 0x0307, // "MAWA &deg;"
    eFieldWindRedPhaseV = 0x0320, // "Wind Red Phase (V)"
    eFieldWindGreenPhaseV = 0x0321, // "Wind Green Phase (V)"
    eFieldWindBluePhaseV = 0x0322, // "Wind Blue Phase (V)"
    eFieldWindMHUVoltage = 0x0323, // "Wind MHU Voltage"
    eFieldRedPhaseADC = 0x0330, // "Red Phase ADC"
    eFieldGreenPhaseADC = 0x0331, // "Green Phase ADC"
    eFieldBluePhaseADC = 0x0332, // "Blue Phase ADC"
    eFieldMHUSupplyADC = 0x0333, // "MHU Supply ADC"
    eFieldMHUAlphaVoltage = 0x0334, // "MHU Alpha Voltage"
    eFieldMHUBetaVoltage = 0x0335, // "MHU Beta Voltage"
    eFieldMHUErrorIf1 = 0x0336, // "MHU Error if 1"

    // 0x04: depth board
    eFieldDepthTimestamp = 0x0400, // "Depth Timestamp"
    eFieldDepthMetres = 0x0401, // "Depth Metres"
    eFieldDepthFeet = 0x0402, // "Depth feet"
    eFieldDepthFathoms = 0x0403, // "Depth fathoms"
    eFieldTransducerDatumM = 0x0404, // "Transducer Datum (m)"
    eFieldDepthSignal0_255 = 0x0410, // "Depth Signal (0-255)"
    eFieldDepthNoise0_255 = 0x0411, // "Depth Noise (0-255)"
    eFieldDepthReliability0_8 = 0x0412, // "Depth Reliability (0-8)"
    eFieldCurrentDepthSource = 0x0413, // "Current Depth Source"

    // 0x05: heading source
    eFieldHeadingDegT_0500 = 0x0500, // "Heading &deg;T"
    eFieldHeadingDegM_0501 = 0x0501, // "Heading &deg;M"
    eFieldMagneticVariationDeg = 0x0502, // "Magnetic Variation&deg;"
    eFieldHeadingDeviationDeg = 0x0503, // "Heading Deviation&deg;"
    eFieldHeadingOffsetDegT = 0x0504, // "Heading + Offset &deg;T"
    eFieldHeadingOffsetDegM = 0x0505, // "Heading + Offset &deg;M"
    eFieldShipHeadingDegT = 0x0510, // "Ship Heading &deg;T"
    eFieldShipHeadingDegM = 0x0511, // "Ship Heading &deg;M"
    eFieldRateOfTurnDegSec = 0x0520, // "Rate Of Turn &deg;/sec"

    // 0x06: NMEA 0183 wind speeds in other units
    eFieldNMEA0183AWSKmh = 0x0603, // "NMEA 0183 AWS (kmh)"
    eFieldNMEA0183AWSMph = 0x0604, // "NMEA 0183 AWS (mph)"
    eFieldNMEA0183TWSKmh = 0x0613, // "NMEA 0183 TWS (kmh)"
    eFieldNMEA0183TWSMph = 0x0614, // "NMEA 0183 TWS (mph)"

    // 0x07: sensors: temperatures, heel, rudder, raw barometer, trim, processor temperatures, accelerometer and gyro
    eFieldAirTempDegC_0700 = 0x0700, // "Air Temp &deg;C"
    eFieldAirTempDegF_0701 = 0x0701, // "Air Temp &deg;F"
    eFieldSeaTempDegC = 0x0702, // "Sea Temp &deg;C"
    eFieldSeaTempDegF = 0x0703, // "Sea Temp &deg;F"
    eFieldHeelAngleDeg = 0x0710, // "Heel Angle &deg;"
    eFieldRudderAngleDeg = 0x0711, // "Rudder Angle &deg;"
    eFieldPortRudderAngleDeg = 0x0712, // "Port Rudder Angle &deg;"
    eFieldRawBarometerBar = 0x0720, // "Raw Barometer (bar)"
    eFieldMastRotation = 0x0721, // "Mast Rotation"
    eFieldTrimAngle = 0x0722, // "Trim Angle"
    eFieldCPUTemperatureDegC = 0x0730, // "CPU Temperature &deg;C"
    eFieldEnclosureTempDegC = 0x0731, // "Enclosure Temp &deg;C"
    eFieldEnclosureTempDegF = 0x0732, // "Enclosure Temp &deg;F"
    eFieldRawAccelerometerX = 0x0740, // "Raw Accelerometer X"
    eFieldRawAccelerometerY = 0x0741, // "Raw Accelerometer Y"
    eFieldRawAccelerometerZ = 0x0742, // "Raw Accelerometer Z"
    eFieldRawTotalGravity = 0x0743, // "Raw Total Gravity"
    eFieldBMI160RawTemp = 0x0746, // "BMI160 Raw Temp"
    eFieldRawYawAngle = 0x0747, // "Raw Yaw Angle"
    eFieldCalcAccelerometerX = 0x0750, // "Calc Accelerometer X"
    eFieldCalcAccelerometerY = 0x0751, // "Calc Accelerometer Y"
    eFieldCalcAccelerometerZ = 0x0752, // "Calc Accelerometer Z"
    eFieldCalcTotalGravity = 0x0753, // "Calc Total Gravity"
    eFieldBMI160Temperature = 0x0754, // "BMI160 Temperature"
    eFieldRawGyroX = 0x0760, // "Raw Gyro X"
    eFieldRawGyroY = 0x0761, // "Raw Gyro Y"
    eFieldRawGyroZ = 0x0762, // "Raw Gyro Z"
    eFieldCalcGyroX = 0x0763, // "Calc Gyro X"
    eFieldCalcGyroY = 0x0764, // "Calc Gyro Y"
    eFieldCalcGyroZ = 0x0765, // "Calc Gyro Z"
    eFieldHeelGyroRate = 0x0766, // "Heel Gyro Rate"
    eFieldPitchGyroRate = 0x0767, // "Pitch Gyro Rate"
    eFieldYawGyroRate = 0x0768, // "Yaw Gyro Rate"

    // 0x08: analogue board raw values
    eFieldRawAnaVal1_2_5v = 0x0801, // "Raw Ana Val 1 (2.5v)"
    eFieldRawAnaVal2_2_5v = 0x0802, // "Raw Ana Val 2 (2.5v)"
    eFieldRawAnaVal3_2_5v = 0x0803, // "Raw Ana Val 3 (2.5v)"
    eFieldRawAnaVal4_2_5v = 0x0804, // "Raw Ana Val 4 (2.5v)"
    eFieldRawAnalogueVal5 = 0x0805, // "Raw Analogue Val 5"
    eFieldRawAnalogueVal6 = 0x0806, // "Raw Analogue Val 6"
    eFieldRawAnalogueVal7 = 0x0807, // "Raw Analogue Val 7"
    eFieldRawAnalogueRef1 = 0x0811, // "Raw Analogue Ref 1"
    eFieldAnalogueSequence = 0x0818, // "Analogue Sequence"
    eFieldAnalogueTimer = 0x0819, // "Analogue Timer"

    // 0x09: remote channels, user data channels, loadcell channels, Fastnet resistance, DCell raw value
    eFieldRemoteChannel0 = 0x0900, // "Remote Channel 0"
    eFieldRemoteChannel1 = 0x0901, // "Remote Channel 1"
    eFieldRemoteChannel2 = 0x0902, // "Remote Channel 2"
    eFieldRemoteChannel3 = 0x0903, // "Remote Channel 3"
    eFieldRemoteChannel4 = 0x0904, // "Remote Channel 4"
    eFieldRemoteChannel5 = 0x0905, // "Remote Channel 5"
    eFieldRemoteChannel6 = 0x0906, // "Remote Channel 6"
    eFieldRemoteChannel7 = 0x0907, // "Remote Channel 7"
    eFieldRemoteChannel8 = 0x0908, // "Remote Channel 8"
    eFieldRemoteChannel9 = 0x0909, // "Remote Channel 9"
    eFieldRemoteUserDataCh10 = 0x0910, // "Remote User Data Ch 10"
    eFieldRemoteUserDataCh11 = 0x0911, // "Remote User Data Ch 11"
    eFieldRemoteUserDataCh12 = 0x0912, // "Remote User Data Ch 12"
    eFieldRemoteUserDataCh13 = 0x0913, // "Remote User Data Ch 13"
    eFieldRemoteUserDataCh14 = 0x0914, // "Remote User Data Ch 14"
    eFieldRemoteUserDataCh15 = 0x0915, // "Remote User Data Ch 15"
    eFieldRemoteUserDataCh16 = 0x0916, // "Remote User Data Ch 16"
    eFieldRemoteUserDataCh17 = 0x0917, // "Remote User Data Ch 17"
    eFieldRemoteUserDataCh18 = 0x0918, // "Remote User Data Ch 18"
    eFieldRemoteUserDataCh19 = 0x0919, // "Remote User Data Ch 19"
    eFieldRemoteUserDataCh20 = 0x0920, // "Remote User Data Ch 20"
    eFieldRemoteUserDataCh21 = 0x0921, // "Remote User Data Ch 21"
    eFieldRemoteUserDataCh22 = 0x0922, // "Remote User Data Ch 22"
    eFieldRemoteUserDataCh23 = 0x0923, // "Remote User Data Ch 23"
    eFieldRemoteUserDataCh24 = 0x0924, // "Remote User Data Ch 24"
    eFieldRemoteUserDataCh25 = 0x0925, // "Remote User Data Ch 25"
    eFieldRemoteUserDataCh26 = 0x0926, // "Remote User Data Ch 26"
    eFieldRemoteUserDataCh27 = 0x0927, // "Remote User Data Ch 27"
    eFieldRemoteUserDataCh28 = 0x0928, // "Remote User Data Ch 28"
    eFieldRemoteUserDataCh29 = 0x0929, // "Remote User Data Ch 29"
    eFieldRemoteUserDataCh30 = 0x0930, // "Remote User Data Ch 30"
    eFieldRemoteUserDataCh31 = 0x0931, // "Remote User Data Ch 31"
    eFieldUserDataCh0 = 0x0940, // "User Data Ch 0"
    eFieldUserDataCh1 = 0x0941, // "User Data Ch 1"
    eFieldUserDataCh2 = 0x0942, // "User Data Ch 2"
    eFieldUserDataCh3 = 0x0943, // "User Data Ch 3"
    eFieldUserDataCh4 = 0x0944, // "User Data Ch 4"
    eFieldUserDataCh5 = 0x0945, // "User Data Ch 5"
    eFieldUserDataCh6 = 0x0946, // "User Data Ch 6"
    eFieldUserDataCh7 = 0x0947, // "User Data Ch 7"
    eFieldUserDataCh8 = 0x0948, // "User Data Ch 8"
    eFieldUserDataCh9 = 0x0949, // "User Data Ch 9"
    eFieldUserDataCh10 = 0x0950, // "User Data Ch 10"
    eFieldUserDataCh11 = 0x0951, // "User Data Ch 11"
    eFieldUserDataCh12 = 0x0952, // "User Data Ch 12"
    eFieldUserDataCh13 = 0x0953, // "User Data Ch 13"
    eFieldUserDataCh14 = 0x0954, // "User Data Ch 14"
    eFieldUserDataCh15 = 0x0955, // "User Data Ch 15"
    eFieldUserDataCh16 = 0x0956, // "User Data Ch 16"
    eFieldUserDataCh17 = 0x0957, // "User Data Ch 17"
    eFieldUserDataCh18 = 0x0958, // "User Data Ch 18"
    eFieldUserDataCh19 = 0x0959, // "User Data Ch 19"
    eFieldUserDataCh20 = 0x0960, // "User Data Ch 20"
    eFieldUserDataCh21 = 0x0961, // "User Data Ch 21"
    eFieldUserDataCh22 = 0x0962, // "User Data Ch 22"
    eFieldUserDataCh23 = 0x0963, // "User Data Ch 23"
    eFieldUserDataCh24 = 0x0964, // "User Data Ch 24"
    eFieldUserDataCh25 = 0x0965, // "User Data Ch 25"
    eFieldUserDataCh26 = 0x0966, // "User Data Ch 26"
    eFieldUserDataCh27 = 0x0967, // "User Data Ch 27"
    eFieldUserDataCh28 = 0x0968, // "User Data Ch 28"
    eFieldUserDataCh29 = 0x0969, // "User Data Ch 29"
    eFieldUserDataCh30 = 0x0970, // "User Data Ch 30"
    eFieldUserDataCh31 = 0x0971, // "User Data Ch 31"
    eFieldRawLoadcellValue = 0x097F, // "Raw Loadcell Value"
    eFieldLoadcellCh0 = 0x0980, // "Loadcell Ch 0"
    eFieldLoadcellCh1 = 0x0981, // "Loadcell Ch 1"
    eFieldLoadcellCh2 = 0x0982, // "Loadcell Ch 2"
    eFieldLoadcellCh3 = 0x0983, // "Loadcell Ch 3"
    eFieldLoadcellCh4 = 0x0984, // "Loadcell Ch 4"
    eFieldLoadcellCh5 = 0x0985, // "Loadcell Ch 5"
    eFieldLoadcellCh6 = 0x0986, // "Loadcell Ch 6"
    eFieldLoadcellCh7 = 0x0987, // "Loadcell Ch 7"
    eFieldLoadcellCh8 = 0x0988, // "Loadcell Ch 8"
    eFieldLoadcellCh9 = 0x0989, // "Loadcell Ch 9"
    eFieldFastnetResistance = 0x0993, // "Fastnet Resistance"
    eFieldDCellRawValue = 0x09A0, // "DCell Raw Value"

    // 0x11: calculated position and waypoint, man overboard, anchor watch, dates and times, time deltas, race start timer
    eFieldCalculatedLatitude = 0x1100, // "Calculated Latitude"
    eFieldCalculatedLongitude = 0x1101, // "Calculated Longitude"
    eFieldCalcWptLatitude = 0x1102, // "Calc Wpt Latitude"
    eFieldCalcWptLongitude = 0x1103, // "Calc Wpt Longitude"
    eFieldMOBStartLatitude = 0x1110, // "MOB Start Latitude"
    eFieldMOBStartLongitude = 0x1111, // "MOB Start Longitude"
    eFieldMOBDRLatitude = 0x1112, // "MOB DR Latitude"
    eFieldMOBDRLongitude = 0x1113, // "MOB DR Longitude"
    eFieldDRRangeToMOBMFromShip = 0x1114, // "DR Range to MOB (m) from Ship"
    eFieldDRBearingToMOBFromShipT = 0x1115, // "DR Bearing to MOB from Ship (T)"
    eFieldDRBearingToMOBFromShipM = 0x1116, // "DR Bearing to MOB from Ship (M)"
    eFieldMOBTimeInWaterS = 0x1117, // "MOB Time in Water (s)"
    eFieldGNSSRangeToMOBMFromShip = 0x1118, // "GNSS Range to MOB (m) from Ship"
    eFieldGNSSBearingToMOBFromShipT = 0x1119, // "GNSS Bearing to MOB from Ship (T)"
    eFieldGNSSBearingToMOBFromShipM = 0x111A, // "GNSS Bearing to MOB from Ship (M)"
    eFieldAnchorWatchLatitude = 0x1120, // "Anchor Watch Latitude"
    eFieldAnchorWatchLongitude = 0x1121, // "Anchor Watch Longitude"
    eFieldAnchorWatchDistance = 0x1122, // "Anchor Watch Distance"
    eFieldAnchorWatchBearing = 0x1123, // "Anchor Watch Bearing"
    eFieldLocalDate = 0x1140, // "Local Date"
    eFieldLocalTime = 0x1141, // "Local Time"
    eFieldUTDate = 0x1142, // "UT Date"
    eFieldUTTime = 0x1143, // "UT Time"
    eFieldSystemDate = 0x1144, // "System Date"
    eFieldSystemTime = 0x1145, // "System Time"
    eFieldExternalDate = 0x1146, // "External Date"
    eFieldExternalTime = 0x1147, // "External Time"
    eFieldETUTTimeDelta = 0x1148, // "ET->UT Time Delta"
    eFieldETUTTimeDeltaAverage = 0x1149, // "ET->UT Time Delta Average"
    eFieldSTUTTimeDelta = 0x1150, // "ST->UT Time Delta"
    eFieldRaceStartTimer = 0x1160, // "Race Start Timer"
    eFieldCalculatedDistToWptRL = 0x1170, // "Calculated Dist to Wpt RL"
    eFieldCalculatedBrgToWptRLT = 0x1171, // "Calculated Brg To Wpt RL T"
    eFieldCalculatedBrgToWptRLM = 0x1172, // "Calculated Brg To Wpt RL M"
    eFieldCalculatedDistToWptGC = 0x1173, // "Calculated Dist to Wpt GC"
    eFieldCalculatedBrgToWptGCT = 0x1174, // "Calculated Brg To Wpt GC T"
    eFieldCalculatedBrgToWptGCM = 0x1175, // "Calculated Brg To Wpt GC M"
    eFieldCalculatedTimeToWpt = 0x1176, // "Calculated Time To Wpt"
    eFieldFromWaypoint = 0x1177, // "From Waypoint"
    eFieldToWaypoint = 0x1178, // "To Waypoint"

    // 0x12: boat speed, trip and stored logs, tidal current
    eFieldBoatSpeedKts_1200 = 0x1200, // "Boat Speed (kts)"
    eFieldBoatSpeedMS_1201 = 0x1201, // "Boat Speed (m/s)"
    eFieldCorrectedCalibrationValue = 0x1204, // "Corrected Calibration Value"
    eFieldRawBoatSpeedKts = 0x1205, // "Raw Boat Speed (kts)"
    eFieldCurrentSpeedSource = 0x1206, // "Current Speed Source"
    eFieldWaterTripLogM = 0x1210, // "Water Trip Log (m)"
    eFieldWaterLogStoredLogM = 0x1211, // "Water Log StoredLog (m)"
    eFieldWaterTripLogNm = 0x1212, // "Water Trip Log (nm)"
    eFieldWaterStoredLogNm = 0x1213, // "Water Stored Log (nm)"
    eFieldGroundTripLogM = 0x1220, // "Ground Trip Log (m)"
    eFieldGroundStoredLogM = 0x1221, // "Ground Stored Log (m)"
    eFieldGroundTripLogNm = 0x1222, // "Ground Trip Log (nm)"
    eFieldGroundStoredLogNm = 0x1223, // "Ground Stored Log (nm)"
    eFieldCurrentDirectnDegT = 0x1230, // "Current Directn &deg;T"
    eFieldCurrentDirectnDegM = 0x1231, // "Current Directn &deg;M"
    eFieldCurrentRateKts = 0x1232, // "Current Rate (kts)"
    eFieldCurrentRateMps = 0x1233, // "Current Rate (mps)"
    eFieldDistanceBetweenDRAndGNSS = 0x1235, // "Distance between DR and GNSS"
    eFieldCurrentCalcErrorCode = 0x1240, // "Current Calc Error Code"

    // 0x13: wind calculations, corrections and polar performance
    eFieldAppWindSpeedKts = 0x1300, // "App Wind Speed (kts)"
    eFieldAppWindSpeedMS = 0x1301, // "App Wind Speed (m/s)"
    eFieldAppWindAngle = 0x1302, // "App Wind Angle"
    eFieldMCMAWA = 0x1303, // "MCMAWA"
    eFieldMCMAWS = 0x1304, // "MCMAWS"
    eFieldVMGKts = 0x1315, // "VMG (kts)"
    eFieldCalculatedVMGMS = 0x1316, // "Calculated VMG (m/s)"
    eFieldCurrentWindSource = 0x1317, // "Current Wind Source"
    eFieldTrueWindSpeedKts = 0x1320, // "True Wind Speed (kts)"
    eFieldCalcWaterTWSMS = 0x1321, // "Calc Water TWS (m/s)"
    eFieldTrueWindAngle = 0x1322, // "True Wind Angle"
    eFieldTrueWindDirDegM = 0x1324, // "True Wind Dir &deg;M"
    eFieldTrueWindDirDegT = 0x1325, // "True Wind Dir &deg;T"
    eFieldInstTWDDegT = 0x1327, // "Inst. TWD &deg;T"
    eFieldInstTWDDegM = 0x1328, // "Inst. TWD &deg;M"
    eFieldInstTWSKts = 0x1329, // "Inst. TWS (kts)"
    eFieldInstTWSMS = 0x132A, // "Inst. TWS (m/s)"
    eFieldInstTWA = 0x132B, // "Inst. TWA"
    eFieldCalcGroundTWSKts = 0x1330, // "Calc Ground TWS (kts)"
    eFieldCalcGroundTWSMps = 0x1331, // "Calc Ground TWS (mps)"
    eFieldCalcGroundTWADeg = 0x1332, // "Calc Ground TWA (Deg)"
    eFieldCalcGroundTWACrseDeg = 0x1333, // "Calc Ground TWA Crse (Deg)"
    eFieldCalcGroundTWDDegM = 0x1334, // "Calc Ground TWD (Deg M)"
    eFieldCalcGroundTWDDegT = 0x1335, // "Calc Ground TWD (Deg T)"
    eFieldOriginalTWADeg = 0x1340, // "Original TWA &deg;"
    eFieldOriginalTWSKts = 0x1341, // "Original TWS (kts)"
    eFieldTWSCorrection = 0x1342, // "TWS Correction (%)"
    eFieldTWACorrection = 0x1343, // "TWA Correction"
    eFieldAWSCorrection = 0x1344, // "AWS Correction (%)"
    eFieldAWACorrection = 0x1345, // "AWA Correction"
    eFieldPointOfSail = 0x1346, // "Point Of Sail"
    eFieldHeadingTWABeforeLeeway = 0x1347, // "Heading TWA before Leeway"
    eFieldLeeway = 0x1348, // "Leeway"
    eFieldSailingTack = 0x1349, // "Sailing Tack"
    eFieldCAWSKts = 0x1350, // "CAWS (kts)"
    eFieldInterCalcAWSMps = 0x1351, // "Inter Calc AWS (mps)"
    eFieldCAWADeg = 0x1352, // "CAWA &deg;"
    eFieldHeelSpeedCorrection = 0x1353, // "Heel Speed Correction"
    eFieldHeelAngleCorrection = 0x1354, // "Heel Angle Correction"
    eFieldSignedLeeway = 0x1355, // "Signed Leeway"
    eFieldMastMotionAWACorr = 0x1356, // "Mast Motion AWA Corr"
    eFieldMastMotionAWSCorr = 0x1357, // "Mast Motion AWS Corr"
    eFieldMAWABeforeMastMotion = 0x1358, // "MAWA (before MastMotion)"
    eFieldMAWSBeforeMastMotion = 0x1359, // "MAWS (before MastMotion)"
    eFieldPolarPerformance = 0x1370, // "Polar Performance"
    eFieldPolarSpeedKts = 0x1371, // "Polar Speed (kts)"
    eFieldOptimumWindAngle = 0x1372, // "Optimum Wind Angle"
    eFieldTargetBoatSpeed = 0x1373, // "Target Boat Speed"
    eFieldTargetWindAngle = 0x1374, // "Target Wind Angle"
    eFieldTargetVMGKts = 0x1375, // "Target VMG (kts)"
    eFieldOppositeTackCrse = 0x1376, // "Opposite Tack Crse"

    // 0x14: depth with datum, alarm codes, Fastnet system alarm
    eFieldDepthWithDatumM = 0x1401, // "Depth with Datum (m)"
    eFieldDepthWithDatumFt = 0x1402, // "Depth with Datum (ft)"
    eFieldDepthWithDatumFtm = 0x1403, // "Depth with Datum (ftm)"
    eFieldAlarmCode0 = 0x1420, // "Alarm Code 0"
    eFieldAlarmCode1 = 0x1421, // "Alarm Code 1"
    eFieldAlarmCode2 = 0x1422, // "Alarm Code 2"
    eFieldAlarmCode3 = 0x1423, // "Alarm Code 3"
    eFieldAlarmCode4 = 0x1424, // "Alarm Code 4"
    eFieldAlarmCode5 = 0x1425, // "Alarm Code 5"
    eFieldAlarmCode6 = 0x1426, // "Alarm Code 6"
    eFieldAlarmCode7 = 0x1427, // "Alarm Code 7"
    eFieldAlarmCode8 = 0x1428, // "Alarm Code 8"
    eFieldAlarmCode9 = 0x1429, // "Alarm Code 9"
    eFieldFastnetSystemAlarm = 0x14FF, // "Fastnet System Alarm"

    // 0x15: calculated heading and course, boat-speed calibration
    eFieldHeadingDegT_1500 = 0x1500, // "Heading &deg;T"
    eFieldHeadingDegM_1501 = 0x1501, // "Heading &deg;M"
    eFieldAdvHeadingOffset = 0x1502, // "Adv. Heading Offset"
    eFieldHeadingOffset = 0x1503, // "Heading Offset"
    eFieldCourseDegT = 0x1520, // "Course &deg;T"
    eFieldCourseDegM = 0x1521, // "Course &deg;M"
    eFieldBSPCalBoatHeading = 0x1550, // "BSP Cal Boat Heading"
    eFieldBSPCalLastDistance = 0x1551, // "BSP Cal Last Distance"
    eFieldBSPCalCurrentDistance = 0x1552, // "BSP Cal Current Distance"
    eFieldBSPCorrectionPercent = 0x1553, // "BSP Correction Percent"
    eFieldBSPCorrectionPulseFreq = 0x1554, // "BSP Correction Pulse Freq"
    eFieldBSPCalibrationFactor = 0x1555, // "BSP Calibration Factor"
    eFieldBSPCalErrorCode = 0x1556, // "BSP Cal Error Code"
    eFieldBSPCalCrossTideError = 0x1557, // "BSP Cal Cross Tide Error"
    eFieldCalibrateAvgBoatSpeed = 0x1558, // "Calibrate Avg Boat Speed"
    eFieldCalibrateAvgHeelAngle = 0x1559, // "Calibrate Avg Heel Angle"

    // 0x16: analogue channels by board, KVR2 loadcell and linear channels
    eFieldMainInterfaceBoard0Ch1 = 0x1601, // "Main Interface Board:0:Ch1"
    eFieldMainInterfaceBoard0Ch2 = 0x1602, // "Main Interface Board:0:Ch2"
    eFieldMainInterfaceBoard0Ch3 = 0x1603, // "Main Interface Board:0:Ch3"
    eFieldMainInterfaceBoard0Ch4 = 0x1604, // "Main Interface Board:0:Ch4"
    eFieldAnalogueBoard1Ch1 = 0x1611, // "Analogue Board:1:Ch1"
    eFieldAnalogueBoard1Ch2 = 0x1612, // "Analogue Board:1:Ch2"
    eFieldAnalogueBoard1Ch3 = 0x1613, // "Analogue Board:1:Ch3"
    eFieldAnalogueBoard1Ch4 = 0x1614, // "Analogue Board:1:Ch4"
    eFieldAnalogueBoard1Ch5 = 0x1615, // "Analogue Board:1:Ch5"
    eFieldAnalogueBoard2Ch1 = 0x1621, // "Analogue Board:2:Ch1"
    eFieldAnalogueBoard2Ch2 = 0x1622, // "Analogue Board:2:Ch2"
    eFieldAnalogueBoard2Ch3 = 0x1623, // "Analogue Board:2:Ch3"
    eFieldAnalogueBoard2Ch4 = 0x1624, // "Analogue Board:2:Ch4"
    eFieldAnalogueBoard2Ch5 = 0x1625, // "Analogue Board:2:Ch5"
    eFieldAnalogueBoard3Ch1 = 0x1631, // "Analogue Board:3:Ch1"
    eFieldAnalogueBoard3Ch2 = 0x1632, // "Analogue Board:3:Ch2"
    eFieldAnalogueBoard3Ch3 = 0x1633, // "Analogue Board:3:Ch3"
    eFieldAnalogueBoard3Ch4 = 0x1634, // "Analogue Board:3:Ch4"
    eFieldAnalogueBoard3Ch5 = 0x1635, // "Analogue Board:3:Ch5"
    eFieldKVR2Loadcell_1650 = 0x1650, // "KVR2 Loadcell"
    eFieldKVR2Loadcell_1651 = 0x1651, // "KVR2 Loadcell"
    eFieldKVR2Loadcell_1652 = 0x1652, // "KVR2 Loadcell"
    eFieldKVR2Loadcell_1653 = 0x1653, // "KVR2 Loadcell"
    eFieldKVR2Loadcell_1654 = 0x1654, // "KVR2 Loadcell"
    eFieldKVR2Loadcell_1655 = 0x1655, // "KVR2 Loadcell"
    eFieldKVR2Loadcell_1656 = 0x1656, // "KVR2 Loadcell"
    eFieldKVR2Loadcell_1657 = 0x1657, // "KVR2 Loadcell"
    eFieldKVR2Loadcell_1658 = 0x1658, // "KVR2 Loadcell"
    eFieldKVR2Loadcell_1659 = 0x1659, // "KVR2 Loadcell"
    eFieldKVR2Linear_1660 = 0x1660, // "KVR2 Linear"
    eFieldKVR2Linear_1661 = 0x1661, // "KVR2 Linear"
    eFieldKVR2Linear_1662 = 0x1662, // "KVR2 Linear"
    eFieldKVR2Linear_1663 = 0x1663, // "KVR2 Linear"
    eFieldKVR2Linear_1664 = 0x1664, // "KVR2 Linear"
    eFieldKVR2Linear_1665 = 0x1665, // "KVR2 Linear"
    eFieldKVR2Linear_1666 = 0x1666, // "KVR2 Linear"
    eFieldKVR2Linear_1667 = 0x1667, // "KVR2 Linear"
    eFieldKVR2Linear_1668 = 0x1668, // "KVR2 Linear"
    eFieldKVR2Linear_1669 = 0x1669, // "KVR2 Linear"

    // 0x17: environment: air and water temperature, barometer
    eFieldAirTempDegC_1700 = 0x1700, // "Air Temp &deg;C"
    eFieldAirTempDegF_1701 = 0x1701, // "Air Temp &deg;F"
    eFieldWaterTempDegC = 0x1702, // "Water Temp &deg;C"
    eFieldWaterTempDegF = 0x1703, // "Water Temp &deg;F"
    eFieldAirOffsetTempDegC = 0x1704, // "Air Offset Temp &deg;C"
    eFieldWaterOffsetTempDegC = 0x1705, // "Water Offset Temp &deg;C"
    eFieldBarometerMbar = 0x1720, // "Barometer (mbar)"
    eFieldBaro3hrChangeMbar = 0x1722, // "Baro 3hr Change (mbar)"
    eFieldBarChange = 0x1723, // "Bar Change"

    // 0x18: analogue references, values, slopes, offsets and voltages, loop current, processor supply
    eFieldAnalogueValCh1 = 0x1801, // "Analogue Val Ch 1"
    eFieldAnalogueValCh2 = 0x1802, // "Analogue Val Ch 2"
    eFieldAnalogueValCh3 = 0x1803, // "Analogue Val Ch 3"
    eFieldAnalogueValCh4 = 0x1804, // "Analogue Val Ch 4"
    eFieldAnalogueValCh5 = 0x1805, // "Analogue Val Ch 5"
    eFieldAnalogueRefCh1 = 0x1811, // "Analogue Ref Ch 1"
    eFieldAnalogueRefCh2 = 0x1812, // "Analogue Ref Ch 2"
    eFieldAnalogueRefCh3 = 0x1813, // "Analogue Ref Ch 3"
    eFieldAnalogueRefCh4 = 0x1814, // "Analogue Ref Ch 4"
    eFieldAnalogueRefCh5 = 0x1815, // "Analogue Ref Ch 5"
    eFieldAnalogueSlopeCh1 = 0x1821, // "Analogue Slope Ch 1"
    eFieldAnalogueSlopeCh2 = 0x1822, // "Analogue Slope Ch 2"
    eFieldAnalogueSlopeCh3 = 0x1823, // "Analogue Slope Ch 3"
    eFieldAnalogueSlopeCh4 = 0x1824, // "Analogue Slope Ch 4"
    eFieldAnalogueSlopeCh5 = 0x1825, // "Analogue Slope Ch 5"
    eFieldAnalogueOffsetCh1 = 0x1826, // "Analogue Offset Ch 1"
    eFieldAnalogueOffsetCh2 = 0x1827, // "Analogue Offset Ch 2"
    eFieldAnalogueOffsetCh3 = 0x1828, // "Analogue Offset Ch 3"
    eFieldAnalogueOffsetCh4 = 0x1829, // "Analogue Offset Ch 4"
    eFieldAnalogueOffsetCh5 = 0x182A, // "Analogue Offset Ch 5"
    eFieldAnalogueVoltageCh1 = 0x1831, // "Analogue Voltage Ch 1"
    eFieldAnalogueVoltageCh2 = 0x1832, // "Analogue Voltage Ch 2"
    eFieldAnalogueVoltageCh3 = 0x1833, // "Analogue Voltage Ch 3"
    eFieldAnalogueVoltageCh4 = 0x1834, // "Analogue Voltage Ch 4"
    eField0_20maCurrent = 0x1835, // "0-20ma Current"
    eFieldOZPSupplyVoltage = 0x1836, // "OZP Supply Voltage"
    eFieldOZPSupplyCurrent = 0x1837, // "OZP Supply Current"
    eFieldOZPPowerUsage = 0x1838, // "OZP Power Usage"

    // 0x19: calculated loadcell value, DCell load
    eFieldCalcLoadcellValue = 0x197F, // "Calc Loadcell Value"
    eFieldDCellLoad = 0x19A0, // "DCell Load"

    // 0x20: GNSS sources 1 to 4
    eFieldGNSSSource1Latitude = 0x2011, // "GNSS Source 1 Latitude"
    eFieldGNSSSource1Longitude = 0x2012, // "GNSS Source 1 Longitude"
    eFieldGNSSSource1COGT = 0x2013, // "GNSS Source 1 COG (T)"
    eFieldGNSSSource1COGM = 0x2014, // "GNSS Source 1 COG (M)"
    eFieldGNSSSource1SOG = 0x2015, // "GNSS Source 1 SOG"
    eFieldGPSSource1FixTime = 0x2016, // "GPS Source 1 Fix Time"
    eFieldGNSSSource2Latitude = 0x2021, // "GNSS Source 2 Latitude"
    eFieldGNSSSource2Longitude = 0x2022, // "GNSS Source 2 Longitude"
    eFieldGNSSSource2COGT = 0x2023, // "GNSS Source 2 COG (T)"
    eFieldGNSSSource2COGM = 0x2024, // "GNSS Source 2 COG (M)"
    eFieldGNSSSource2SOG = 0x2025, // "GNSS Source 2 SOG"
    eFieldGPSSource2FixTime = 0x2026, // "GPS Source 2 Fix Time"
    eFieldGNSSSource3Latitude = 0x2031, // "GNSS Source 3 Latitude"
    eFieldGNSSSource3Longitude = 0x2032, // "GNSS Source 3 Longitude"
    eFieldGNSSSource3COGT = 0x2033, // "GNSS Source 3 COG (T)"
    eFieldGNSSSource3COGM = 0x2034, // "GNSS Source 3 COG (M)"
    eFieldGNSSSource3SOG = 0x2035, // "GNSS Source 3 SOG"
    eFieldGPSSource3FixTime = 0x2036, // "GPS Source 3 Fix Time"
    eFieldGNSSSource4Latitude = 0x2041, // "GNSS Source 4 Latitude"
    eFieldGNSSSource4Longitude = 0x2042, // "GNSS Source 4 Longitude"
    eFieldGNSSSource4COGT = 0x2043, // "GNSS Source 4 COG (T)"
    eFieldGNSSSource4COGM = 0x2044, // "GNSS Source 4 COG (M)"
    eFieldGNSSSource4SOG = 0x2045, // "GNSS Source 4 SOG"
    eFieldGPSSource4FixTime = 0x2046, // "GPS Source 4 Fix Time"

    // 0x24: depth sources 1 to 4
    eFieldDepthSource1 = 0x2401, // "Depth Source 1"
    eFieldDepthSource2 = 0x2402, // "Depth Source 2"
    eFieldDepthSource3 = 0x2403, // "Depth Source 3"
    eFieldDepthSource4 = 0x2404, // "Depth Source 4"

    // 0x25: heading sources 1 to 4
    eFieldHeadingSource1T = 0x2511, // "Heading Source 1 (T)"
    eFieldHeadingSource1M = 0x2512, // "Heading Source 1 (M)"
    eFieldHeadingSource2T = 0x2521, // "Heading Source 2 (T)"
    eFieldHeadingSource2M = 0x2522, // "Heading Source 2 (M)"
    eFieldHeadingSource3T = 0x2531, // "Heading Source 3 (T)"
    eFieldHeadingSource3M = 0x2532, // "Heading Source 3 (M)"
    eFieldHeadingSource4T = 0x2541, // "Heading Source 4 (T)"
    eFieldHeadingSource4M = 0x2542, // "Heading Source 4 (M)"

    // 0x26: speed sources 1 to 4
    eFieldSpeedSource1 = 0x2611, // "Speed Source 1"
    eFieldPulseFreqSS1 = 0x2612, // "Pulse Freq SS 1"
    eFieldSpeedSource2 = 0x2621, // "Speed Source 2"
    eFieldPulseFreqSS2 = 0x2622, // "Pulse Freq SS 2"
    eFieldSpeedSource3 = 0x2631, // "Speed Source 3"
    eFieldPulseFreqSS3 = 0x2632, // "Pulse Freq SS 3"
    eFieldSpeedSource4 = 0x2641, // "Speed Source 4"
    eFieldPulseFreqSS4 = 0x2642, // "Pulse Freq SS 4"

    // 0x27: wind sources 1 to 4
    eFieldWindSource1AWA = 0x2711, // "Wind Source 1 (AWA)"
    eFieldWindSource1AWS = 0x2712, // "Wind Source 1 (AWS)"
    eFieldWindSource2AWA = 0x2721, // "Wind Source 2 (AWA)"
    eFieldWindSource2AWS = 0x2722, // "Wind Source 2 (AWS)"
    eFieldWindSource3AWA = 0x2731, // "Wind Source 3 (AWA)"
    eFieldWindSource3AWS = 0x2732, // "Wind Source 3 (AWS)"
    eFieldWindSource4AWA = 0x2741, // "Wind Source 4 (AWA)"
    eFieldWindSource4AWS = 0x2742, // "Wind Source 4 (AWS)"

    // 0x28: CAN update id
    eFieldCanUpdateId = 0x2801, // "Can Update Id"

    // 0x51: message counters
    eFieldOZPMessagesRxd = 0x5100, // "OZP Messages Rxd"
    eFieldOZPMessagesSent = 0x5101, // "OZP Messages Sent"
    eFieldInterface1Rxd = 0x5102, // "Interface 1 Rxd"
    eFieldInterface1Sent = 0x5103, // "Interface 1 Sent"
    eFieldInterface2Rxd = 0x5104, // "Interface 2 Rxd"
    eFieldInterface2Sent = 0x5105, // "Interface 2 Sent"
    eFieldInterface3Rxd = 0x5106, // "Interface 3 Rxd"
    eFieldInterface3Sent = 0x5107, // "Interface 3 Sent"
    eFieldInterface4Rxd = 0x5108, // "Interface 4 Rxd"
    eFieldInterface4Sent = 0x5109, // "Interface 4 Sent"
    eFieldInterface5Rxd = 0x5110, // "Interface 5 Rxd"
    eFieldInterface5Sent = 0x5111, // "Interface 5 Sent"
    eFieldInterface6Rxd = 0x5112, // "Interface 6 Rxd"
    eFieldInterface6Sent = 0x5113, // "Interface 6 Sent"
    eFieldInterface7Rxd = 0x5114, // "Interface 7 Rxd"
    eFieldInterface7Sent = 0x5115, // "Interface 7 Sent"
    eFieldInterface8Rxd = 0x5116, // "Interface 8 Rxd"
    eFieldInterface8Sent = 0x5117, // "Interface 8 Sent"

    // 0x99: end marker
    eFieldLastItem = 0x9999, // "Last Item"

    // Without a row in the field table
    eFieldMOBRelay = 0x0991, // man-overboard relay output of the interface board
    eFieldGeneralAlarmRelay = 0x0992, // general alarm relay output of the interface board
    eFieldBaro1hrChangeMbar = 0x1721, // barometer change over one hour, millibar
    eFieldGNSSSource5Latitude = 0x2051, // GNSS source 5, laid out as sources 1 to 4
    eFieldGNSSSource5Longitude = 0x2052,
    eFieldGNSSSource5COGT = 0x2053,
    eFieldGNSSSource5COGM = 0x2054,
    eFieldGNSSSource5SOG = 0x2055,
    eFieldGPSSource5FixTime = 0x2056,
    eFieldStatusTime1s = 0x5000, // status item: time in ms, every maintenance tick
    eFieldStatusTime10s = 0x5001, // status item: time in ms, every tenth tick
    eFieldStatusTime60s = 0x5002, // status item: time in ms, every sixtieth tick
    eFieldUptime = 0x5120, // processor statistics: uptime in seconds
    eFieldHardwareVersion = 0x5121, // main interface board hardware version
    eFieldBoardType = 0x5122, // main interface board type
    eFieldInterfaceVersion = 0x5123, // main interface board interface version
    eFieldFirmwareUpdateProgress = 0x5130, // firmware-update progress, 0 to 103 or -1
    eFieldFirmwareLoadStatus = 0x5131, // a board's firmware-load status text
    eFieldLoaderVersion = 0x5132, // a board's boot-loader version (0xFFFF: none)
    eFieldNmeaLogRows = 0x5201, // NMEA 0183 protocol log line count
    eFieldFastnetLogRows = 0x5202, // Fastnet protocol log line count
    eFieldCanBusLogRows = 0x5203, // NMEA 2000 protocol log line count
    eFieldExpeditionLogRows = 0x5204, // Expedition protocol log line count
    eFieldCanFrameId = 0x6001, // CAN frame on link 'C': the 29-bit identifier
    eFieldCanFrameLength = 0x6002, // CAN frame on link 'C': the data length, 0 to 8
    eFieldCanFrameData0 = 0x6010, // CAN frame on link 'C': data bytes 0-3, byte 0 most significant
    eFieldCanFrameData4 = 0x6011, // CAN frame on link 'C': data bytes 4-7, byte 4 most significant
    eFieldCompassSwingStatus = 0x6101, // compass swing status
    eFieldCompassSwingDegrees = 0x6102, // compass swing: degrees turned
    eFieldUTTimestampMs = 0xFE02, // time stamp to the boards: UT in ms since 1970
    eFieldUTTimeOfDayMs = 0xFE03, // time stamp to the boards: ms since UT midnight
    eFieldLCDIPAddress = 0xFE05, // interface-board LCD page: the processor's LAN address
    eFieldLCDCycleEnd = 0xFE06, // interface-board LCD page cycle: end marker
    eFieldPingValue = 0xFE08, // ping request and answer: the echoed byte
    eFieldDisplaySerialNumber = 0xFE09, // display change notice: the display's serial number (text)
    eFieldDisplaySlot = 0xFE10, // display change notice: the slot to change to
    eFieldSoftwareVersion = 0xFF00, // a sender's software version text

    // Range bounds
    eFieldFixedLast = 0x2FFF,
    eFieldDynamicFirst = 0x3000,
    eFieldDynamicLast = 0x3100,
    eFieldNmeaFirst = 0x4000,
    eFieldNmeaLast = 0x4400,
    eFieldUserDataFirst = 0x7000,
    eFieldUserDataLast = 0x7FFF,
};

// True for the parts of a CAN frame on link 'C' (eFieldCanFrameId to eFieldCanFrameData4):
// the NMEA 2000 receive side puts them together into frames; they are no values.
constexpr bool IsCanFramePart(eFieldId field)
{
    return field >= eFieldCanFrameId && field <= eFieldCanFrameData4;
}

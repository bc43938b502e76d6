#pragma once

#include "n2k/N2KMsg.h"
#include "n2k/N2kTypes.h"

#include <cstdint>

// Encoders and parsers of the standard NMEA 2000 PGNs.
//
// An encoder (SetN2kPGN + number) starts the message with SetPGN, sets the PGN's
// priority and appends the fields, little-endian, without gaps. A parser
// (ParseN2kPGN + number) returns false without touching its outputs when the message
// carries another PGN; otherwise it reads from the start and returns true, also for a
// short message, whose missing fields give the defaults.
//
// Units are SI: radians, m/s, kelvin, Pa, metres, seconds, days since 1970-01-01 and
// degrees of latitude and longitude. N2kDoubleNA (-1e9) means "not available" on both
// sides: an encoder writes the field's reserved raw value for it, a parser gives it back
// for any marker of the field (not available, out of range, reserved: N2kFieldUnknown) or
// a missing field. The dates, counts and the reference station id a handler uses are
// read the same way: a marker gives N2kUInt16NA or N2kUInt8NA.

constexpr double N2kDoubleNA = -1e9;
// The angle fields of a turn (0 to 2 pi: headings, courses, bearings, set, wind angles):
// a turn and the fields' step, in radians.
constexpr double cN2kTurnRadians = 6.283185307179586;
constexpr double cN2kAngleStep = 0.0001;
constexpr uint8_t N2kUInt8NA = 0xFF;
constexpr uint16_t N2kUInt16NA = 0xFFFF;
constexpr uint32_t N2kUInt32NA = 0xFFFFFFFF;

// --- System messages -------------------------------------------------------------------

// ISO acknowledgement, sent to the destination.
void SetN2kPGN59392(N2KMsg& msg, uint8_t destination, uint8_t control, uint8_t groupFunction, uint32_t pgn);
// ISO request for a PGN, sent to the destination.
void SetN2kPGN59904(N2KMsg& msg, uint8_t destination, uint32_t requestedPGN);
// The requested PGN of a 3 to 8 byte request; PGN 0 and false for any other length.
bool ParseN2kPGN59904(const N2KMsg& msg, uint32_t& requestedPGN);
// ISO address claim with the whole 64-bit NAME.
void SetN2kPGN60928(N2KMsg& msg, uint8_t destination, uint64_t name);
// ISO address claim built from the NAME fields.
void SetN2kPGN60928(N2KMsg& msg, uint8_t destination, uint32_t uniqueNumber, uint16_t manufacturerCode,
                    uint8_t deviceFunction, uint8_t deviceClass, uint8_t deviceInstance, uint8_t systemInstance,
                    uint8_t industryGroup);
// PGN list: the PGNs of the zero-terminated array, 3 bytes each, as many as fit.
void SetN2kPGN126464(N2KMsg& msg, uint8_t destination, tN2kPGNList type, const uint32_t* pgns);
// Heartbeat with its interval in milliseconds.
void SetN2kPGN126993(N2KMsg& msg, uint32_t intervalMs, uint8_t sequenceCounter);
// Product information: 134 bytes, each text in 32 bytes filled with 0xFF.
void SetN2kPGN126996(N2KMsg& msg, uint16_t n2kVersion, uint16_t productCode, const char* modelID,
                     const char* swCode, const char* modelVersion, const char* modelSerialCode,
                     uint8_t certificationLevel, uint8_t loadEquivalency);
// Configuration information; each text at most 70 characters.
void SetN2kPGN126998(N2KMsg& msg, const char* manufacturerInformation, const char* installationDescription1,
                     const char* installationDescription2);

// --- Data messages -----------------------------------------------------------------------

void SetN2kPGN126992(N2KMsg& msg, uint8_t SID, uint16_t systemDate, double systemTime,
                     tN2kTimeSource timeSource = N2ktimes_GPS);
bool ParseN2kPGN126992(const N2KMsg& msg, uint8_t& SID, uint16_t& systemDate, double& systemTime,
                       tN2kTimeSource& timeSource);

// Man overboard notification. The activation time is written as given and repeated as
// the time of position; position source, COG reference and battery status are fixed.
void SetN2kPGN127233(N2KMsg& msg, uint8_t SID, uint32_t mobEmitterId, tN2kMOBStatus mobStatus,
                     uint32_t activationTime, uint16_t positionDate, double latitude, double longitude, double COG,
                     double SOG, uint32_t MMSI);

void SetN2kPGN127245(N2KMsg& msg, double rudderPosition, uint8_t instance,
                     tN2kRudderDirectionOrder rudderDirectionOrder, double angleOrder);
bool ParseN2kPGN127245(const N2KMsg& msg, double& rudderPosition, uint8_t& instance,
                       tN2kRudderDirectionOrder& rudderDirectionOrder, double& angleOrder);

void SetN2kPGN127250(N2KMsg& msg, uint8_t SID, double heading, double deviation, double variation,
                     tN2kHeadingReference ref);
bool ParseN2kPGN127250(const N2KMsg& msg, uint8_t& SID, double& heading, double& deviation, double& variation,
                       tN2kHeadingReference& ref);

void SetN2kPGN127251(N2KMsg& msg, uint8_t SID, double rateOfTurn);
bool ParseN2kPGN127251(const N2KMsg& msg, uint8_t& SID, double& rateOfTurn);

void SetN2kPGN127257(N2KMsg& msg, uint8_t SID, double yaw, double pitch, double roll);
bool ParseN2kPGN127257(const N2KMsg& msg, uint8_t& SID, double& yaw, double& pitch, double& roll);

void SetN2kPGN127258(N2KMsg& msg, uint8_t SID, tN2kMagneticVariation source, uint16_t daysSince1970,
                     double variation);
bool ParseN2kPGN127258(const N2KMsg& msg, uint8_t& SID, tN2kMagneticVariation& source, uint16_t& daysSince1970,
                       double& variation);

void SetN2kPGN127488(N2KMsg& msg, uint8_t engineInstance, double engineSpeed, double engineBoostPressure,
                     int8_t engineTiltTrim);
bool ParseN2kPGN127488(const N2KMsg& msg, uint8_t& engineInstance, double& engineSpeed, double& engineBoostPressure,
                       int8_t& engineTiltTrim);

// Engine status flags: bits 0-15 of status word 1, then bits 0-7 of status word 2.
struct tN2kEngineDiscreteStatus
{
    bool flags[24] = {};
};
void SetN2kPGN127489(N2KMsg& msg, uint8_t engineInstance, double engineOilPress, double engineOilTemp,
                     double engineCoolantTemp, double altenatorVoltage, double fuelRate, double engineHours,
                     double engineCoolantPress, double engineFuelPress, int8_t engineLoad, int8_t engineTorque,
                     const tN2kEngineDiscreteStatus& status = tN2kEngineDiscreteStatus());
bool ParseN2kPGN127489(const N2KMsg& msg, uint8_t& engineInstance, double& engineOilPress, double& engineOilTemp,
                       double& engineCoolantTemp, double& altenatorVoltage, double& fuelRate, double& engineHours,
                       double& engineCoolantPress, double& engineFuelPress, int8_t& engineLoad,
                       int8_t& engineTorque);

void SetN2kPGN127493(N2KMsg& msg, uint8_t engineInstance, tN2kTransmissionGear transmissionGear,
                     double oilPressure, double oilTemperature, uint8_t discreteStatus1);
bool ParseN2kPGN127493(const N2KMsg& msg, uint8_t& engineInstance, tN2kTransmissionGear& transmissionGear,
                       double& oilPressure, double& oilTemperature, uint8_t& discreteStatus1);

void SetN2kPGN127501(N2KMsg& msg, uint8_t deviceBankInstance, tN2kBinaryStatus bankStatus);
void SetN2kPGN127501(N2KMsg& msg, uint8_t deviceBankInstance, tN2kOnOff status1, tN2kOnOff status2,
                     tN2kOnOff status3, tN2kOnOff status4);
bool ParseN2kPGN127501(const N2KMsg& msg, uint8_t& deviceBankInstance, tN2kBinaryStatus& bankStatus);
bool ParseN2kPGN127501(const N2KMsg& msg, uint8_t& deviceBankInstance, tN2kOnOff& status1, tN2kOnOff& status2,
                       tN2kOnOff& status3, tN2kOnOff& status4);

void SetN2kPGN127505(N2KMsg& msg, uint8_t instance, tN2kFluidType fluidType, double level, double capacity);
bool ParseN2kPGN127505(const N2KMsg& msg, uint8_t& instance, tN2kFluidType& fluidType, double& level,
                       double& capacity);

void SetN2kPGN127506(N2KMsg& msg, uint8_t SID, uint8_t DCInstance, tN2kDCType DCType, uint8_t stateOfCharge,
                     uint8_t stateOfHealth, double timeRemaining, double rippleVoltage);
bool ParseN2kPGN127506(const N2KMsg& msg, uint8_t& SID, uint8_t& DCInstance, tN2kDCType& DCType,
                       uint8_t& stateOfCharge, uint8_t& stateOfHealth, double& timeRemaining, double& rippleVoltage);

void SetN2kPGN127508(N2KMsg& msg, uint8_t batteryInstance, double batteryVoltage, double batteryCurrent,
                     double batteryTemperature, uint8_t SID);
bool ParseN2kPGN127508(const N2KMsg& msg, uint8_t& batteryInstance, double& batteryVoltage, double& batteryCurrent,
                       double& batteryTemperature, uint8_t& SID);

// The Peukert exponent goes out as (exponent - 1) in steps of 0.002 when that is 0 to
// 0.504, else as not available; the parser adds the 1 back.
void SetN2kPGN127513(N2KMsg& msg, uint8_t batInstance, tN2kBatType batType, tN2kBatEqSupport supportsEqual,
                     tN2kBatNomVolt batNominalVoltage, tN2kBatChem batChemistry, double batCapacity,
                     int8_t batTemperatureCoefficient, double peukertExponent, int8_t chargeEfficiencyFactor);
bool ParseN2kPGN127513(const N2KMsg& msg, uint8_t& batInstance, tN2kBatType& batType,
                       tN2kBatEqSupport& supportsEqual, tN2kBatNomVolt& batNominalVoltage,
                       tN2kBatChem& batChemistry, double& batCapacity, int8_t& batTemperatureCoefficient,
                       double& peukertExponent, int8_t& chargeEfficiencyFactor);

void SetN2kPGN128259(N2KMsg& msg, uint8_t SID, double waterReferenced, double groundReferenced,
                     tN2kSpeedWaterReferenceType SWRT);
bool ParseN2kPGN128259(const N2KMsg& msg, uint8_t& SID, double& waterReferenced, double& groundReferenced,
                       tN2kSpeedWaterReferenceType& SWRT);

void SetN2kPGN128267(N2KMsg& msg, uint8_t SID, double depthBelowTransducer, double offset);
bool ParseN2kPGN128267(const N2KMsg& msg, uint8_t& SID, double& depthBelowTransducer, double& offset);

void SetN2kPGN128275(N2KMsg& msg, uint16_t daysSince1970, double secondsSinceMidnight, uint32_t log,
                     uint32_t tripLog);
bool ParseN2kPGN128275(const N2KMsg& msg, uint16_t& daysSince1970, double& secondsSinceMidnight, uint32_t& log,
                       uint32_t& tripLog);

void SetN2kPGN129025(N2KMsg& msg, double latitude, double longitude);
bool ParseN2kPGN129025(const N2KMsg& msg, double& latitude, double& longitude);

void SetN2kPGN129026(N2KMsg& msg, uint8_t SID, tN2kHeadingReference ref, double COG, double SOG);
bool ParseN2kPGN129026(const N2KMsg& msg, uint8_t& SID, tN2kHeadingReference& ref, double& COG, double& SOG);

// GNSS position data: 43 bytes, 47 with one reference station (a count of 1 to 254
// writes the count 1 and one station; 0 and 255 are written alone).
void SetN2kPGN129029(N2KMsg& msg, uint8_t SID, uint16_t daysSince1970, double secondsSinceMidnight,
                     double latitude, double longitude, double altitude, tN2kGNSStype GNSStype,
                     tN2kGNSSmethod GNSSmethod, uint8_t nSatellites, double HDOP, double PDOP,
                     double geoidalSeparation, uint8_t nReferenceStations, tN2kGNSStype referenceStationType,
                     uint16_t referenceStationID, double ageOfCorrection);
bool ParseN2kPGN129029(const N2KMsg& msg, uint8_t& SID, uint16_t& daysSince1970, double& secondsSinceMidnight,
                       double& latitude, double& longitude, double& altitude, tN2kGNSStype& GNSStype,
                       tN2kGNSSmethod& GNSSmethod, uint8_t& integrity, uint8_t& nSatellites, double& HDOP,
                       double& PDOP, double& geoidalSeparation, uint8_t& nReferenceStations,
                       tN2kGNSStype& referenceStationType, uint16_t& referenceStationID, double& ageOfCorrection);

// Time and date. The encoder takes the time of day as its raw count of 0.0001 s, the
// parser gives whole seconds.
void SetN2kPGN129033(N2KMsg& msg, uint16_t daysSince1970, uint32_t timeOfDayRaw, int8_t localOffset);
bool ParseN2kPGN129033(const N2KMsg& msg, uint16_t& daysSince1970, uint32_t& secondsSinceMidnight,
                       int8_t& localOffset);

void SetN2kPGN129038(N2KMsg& msg, uint8_t messageID, tN2kAISRepeat repeat, uint32_t userID, double latitude,
                     double longitude, bool accuracy, bool RAIM, uint8_t seconds, double COG, double SOG,
                     double heading, double ROT, tN2kAISNavStatus navStatus);
bool ParseN2kPGN129038(const N2KMsg& msg, uint8_t& messageID, tN2kAISRepeat& repeat, uint32_t& userID,
                       double& latitude, double& longitude, bool& accuracy, bool& RAIM, uint8_t& seconds,
                       double& COG, double& SOG, double& heading, double& ROT, tN2kAISNavStatus& navStatus);

void SetN2kPGN129039(N2KMsg& msg, uint8_t messageID, tN2kAISRepeat repeat, uint32_t userID, double latitude,
                     double longitude, bool accuracy, bool RAIM, uint8_t seconds, double COG, double SOG,
                     double heading, tN2kAISUnit unit, bool display, bool DSC, bool band, bool msg22,
                     tN2kAISMode mode, bool state);
bool ParseN2kPGN129039(const N2KMsg& msg, uint8_t& messageID, tN2kAISRepeat& repeat, uint32_t& userID,
                       double& latitude, double& longitude, bool& accuracy, bool& RAIM, uint8_t& seconds,
                       double& COG, double& SOG, double& heading, tN2kAISUnit& unit, bool& display, bool& DSC,
                       bool& band, bool& msg22, tN2kAISMode& mode, bool& state);

void SetN2kPGN129283(N2KMsg& msg, uint8_t SID, tN2kXTEMode XTEMode, bool navigationTerminated, double XTE);
bool ParseN2kPGN129283(const N2KMsg& msg, uint8_t& SID, tN2kXTEMode& XTEMode, bool& navigationTerminated,
                       double& XTE);

void SetN2kPGN129284(N2KMsg& msg, uint8_t SID, double distanceToWaypoint, tN2kHeadingReference bearingReference,
                     bool perpendicularCrossed, bool arrivalCircleEntered, tN2kDistanceCalculationType calculationType,
                     double ETATime, int16_t ETADate, double bearingOriginToDestinationWaypoint,
                     double bearingPositionToDestinationWaypoint, uint8_t originWaypointNumber,
                     uint8_t destinationWaypointNumber, double destinationLatitude, double destinationLongitude,
                     double waypointClosingVelocity);
bool ParseN2kPGN129284(const N2KMsg& msg, uint8_t& SID, double& distanceToWaypoint,
                       tN2kHeadingReference& bearingReference, bool& perpendicularCrossed,
                       bool& arrivalCircleEntered, tN2kDistanceCalculationType& calculationType, double& ETATime,
                       int16_t& ETADate, double& bearingOriginToDestinationWaypoint,
                       double& bearingPositionToDestinationWaypoint, uint8_t& originWaypointNumber,
                       uint8_t& destinationWaypointNumber, double& destinationLatitude,
                       double& destinationLongitude, double& waypointClosingVelocity);

// Route and waypoint information: the route header; waypoints follow with
// AppendN2kPGN129285. A name longer than the message can hold is cut.
void SetN2kPGN129285(N2KMsg& msg, uint16_t start, uint16_t database, uint16_t route,
                     tN2kNavigationDirection navDirection, bool supplementaryData, const char* routeName);
// Adds one waypoint and counts it in the header; false (nothing written) when the entry
// would not end within the first 222 data bytes or the message is not a PGN 129285.
bool AppendN2kPGN129285(N2KMsg& msg, uint16_t waypointID, const char* waypointName, double latitude,
                        double longitude);
// The header of a PGN 129285; the route name goes to a buffer of nameSize characters.
bool ParseN2kPGN129285(const N2KMsg& msg, uint16_t& start, uint16_t& numberOfItems, uint16_t& database,
                       uint16_t& route, tN2kNavigationDirection& navDirection, bool& supplementaryData,
                       char* routeName, int nameSize);

void SetN2kPGN129291(N2KMsg& msg, uint8_t SID, tN2kHeadingReference bearingReference, double set, double drift);

void SetN2kPGN129539(N2KMsg& msg, uint8_t SID, tN2kGNSSDOPmode desiredMode, tN2kGNSSDOPmode actualMode, double HDOP,
                     double VDOP, double TDOP);
bool ParseN2kPgn129539(const N2KMsg& msg, uint8_t& SID, tN2kGNSSDOPmode& desiredMode, tN2kGNSSDOPmode& actualMode,
                       double& HDOP, double& VDOP, double& TDOP);

// AIS static data. The text outputs need room for the field length plus one character:
// call sign and vendor 8, names and destination 21.
void SetN2kPGN129794(N2KMsg& msg, uint8_t messageID, tN2kAISRepeat repeat, uint32_t userID, uint32_t IMOnumber,
                     const char* callsign, const char* name, uint8_t vesselType, double length, double beam,
                     double posRefStbd, double posRefBow, uint16_t ETAdate, double ETAtime, double draught,
                     const char* destination, tN2kAISVersion AISversion, tN2kGNSStype GNSStype, tN2kAISDTE DTE,
                     tN2kAISTransceiverInformation AISinfo);
bool ParseN2kPGN129794(const N2KMsg& msg, uint8_t& messageID, tN2kAISRepeat& repeat, uint32_t& userID,
                       uint32_t& IMOnumber, char* callsign, char* name, uint8_t& vesselType, double& length,
                       double& beam, double& posRefStbd, double& posRefBow, uint16_t& ETAdate, double& ETAtime,
                       double& draught, char* destination, tN2kAISVersion& AISversion, tN2kGNSStype& GNSStype,
                       tN2kAISDTE& DTE, tN2kAISTransceiverInformation& AISinfo);

void SetN2kPGN129809(N2KMsg& msg, uint8_t messageID, tN2kAISRepeat repeat, uint32_t userID, const char* name);
bool ParseN2kPGN129809(const N2KMsg& msg, uint8_t& messageID, tN2kAISRepeat& repeat, uint32_t& userID, char* name);

void SetN2kPGN129810(N2KMsg& msg, uint8_t messageID, tN2kAISRepeat repeat, uint32_t userID, uint8_t vesselType,
                     const char* vendor, const char* callsign, double length, double beam, double posRefStbd,
                     double posRefBow, uint32_t mothershipID);
bool ParseN2kPGN129810(const N2KMsg& msg, uint8_t& messageID, tN2kAISRepeat& repeat, uint32_t& userID,
                       uint8_t& vesselType, char* vendor, char* callsign, double& length, double& beam,
                       double& posRefStbd, double& posRefBow, uint32_t& mothershipID);

// Waypoint list: the header; waypoints follow with AppendN2kPGN130074.
void SetN2kPGN130074(N2KMsg& msg, uint16_t start, uint16_t numWaypoints, uint16_t database);
bool AppendN2kPGN130074(N2KMsg& msg, uint16_t waypointID, const char* waypointName, double latitude,
                        double longitude);
bool ParseN2kPGN130074(const N2KMsg& msg, uint16_t& start, uint16_t& numberOfItems, uint16_t& numWaypoints,
                       uint16_t& database);

void SetN2kPGN130306(N2KMsg& msg, uint8_t SID, double windSpeed, double windAngle, tN2kWindReference windReference);
bool ParseN2kPGN130306(const N2KMsg& msg, uint8_t& SID, double& windSpeed, double& windAngle,
                       tN2kWindReference& windReference);

void SetN2kPGN130310(N2KMsg& msg, uint8_t SID, double waterTemperature, double outsideAmbientAirTemperature,
                     double atmosphericPressure);
bool ParseN2kPGN130310(const N2KMsg& msg, uint8_t& SID, double& waterTemperature,
                       double& outsideAmbientAirTemperature, double& atmosphericPressure);

void SetN2kPGN130311(N2KMsg& msg, uint8_t SID, tN2kTempSource tempSource, double temperature,
                     tN2kHumiditySource humiditySource, double humidity, double atmosphericPressure);
bool ParseN2kPGN130311(const N2KMsg& msg, uint8_t& SID, tN2kTempSource& tempSource, double& temperature,
                       tN2kHumiditySource& humiditySource, double& humidity, double& atmosphericPressure);

void SetN2kPGN130312(N2KMsg& msg, uint8_t SID, uint8_t tempInstance, tN2kTempSource tempSource,
                     double actualTemperature, double setTemperature);
bool ParseN2kPGN130312(const N2KMsg& msg, uint8_t& SID, uint8_t& tempInstance, tN2kTempSource& tempSource,
                       double& actualTemperature, double& setTemperature);

void SetN2kPGN130314(N2KMsg& msg, uint8_t SID, uint8_t pressureInstance, tN2kPressureSource pressureSource,
                     double pressure);
bool ParseN2kPGN130314(const N2KMsg& msg, uint8_t& SID, uint8_t& pressureInstance,
                       tN2kPressureSource& pressureSource, double& pressure);

void SetN2kPGN130315(N2KMsg& msg, uint8_t SID, uint8_t pressureInstance, tN2kPressureSource pressureSource,
                     double pressure);
bool ParseN2kPGN130315(const N2KMsg& msg, uint8_t& SID, uint8_t& pressureInstance,
                       tN2kPressureSource& pressureSource, double& pressure);

void SetN2kPGN130316(N2KMsg& msg, uint8_t SID, uint8_t tempInstance, tN2kTempSource tempSource,
                     double actualTemperature, double setTemperature);
bool ParseN2kPGN130316(const N2KMsg& msg, uint8_t& SID, uint8_t& tempInstance, tN2kTempSource& tempSource,
                       double& actualTemperature, double& setTemperature);

// --- Switch-bank status words --------------------------------------------------------------

// The two bits of item 1..28, or N2kOnOff_Unavailable for any other item.
tN2kOnOff N2kGetStatusOnBinaryStatus(tN2kBinaryStatus bankStatus, uint8_t itemIndex);
// Replaces the two bits of item 1..28; any other item changes nothing.
void N2kSetStatusBinaryOnStatus(tN2kBinaryStatus& bankStatus, tN2kOnOff itemStatus, uint8_t itemIndex);

// --- Display names of the enumerations -------------------------------------------------------

extern const char* const N2kEnumTypeEmpty;

const char* N2kEnumTypeToStr(tN2kHeadingReference value);
const char* N2kEnumTypeToStr(tN2kTimeSource value);
const char* N2kEnumTypeToStr(tN2kGNSStype value);
const char* N2kEnumTypeToStr(tN2kGNSSmethod value);
const char* N2kEnumTypeToStr(tN2kTempSource value);
const char* N2kEnumTypeToStr(tN2kBatType value);
const char* N2kEnumTypeToStr(tN2kBatEqSupport value);
const char* N2kEnumTypeToStr(tN2kBatNomVolt value);
const char* N2kEnumTypeToStr(tN2kBatChem value);
const char* N2kEnumTypeToStr(tN2kDCType value);
const char* N2kEnumTypeToStr(tN2kTransmissionGear value);
const char* N2kEnumTypeToStr(tN2kOnOff value);
const char* N2kEnumTypeToStr(tN2kPressureSource value);
const char* N2kEnumTypeToStr(tN2kRudderDirectionOrder value);

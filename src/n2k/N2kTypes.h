/*
 * Names the numbers that NMEA 2000 message fields carry for references, sources, states and kinds
 * of equipment. Each enumeration has uint8_t as its underlying type, so a received number can be
 * cast to it even when no enumerator has that value; a switch over one needs a default. The
 * numbers are the wire values, so renumbering an enumerator changes what goes on the bus. In each
 * of them 0 is a named value other than "unavailable", so a zeroed variable does not read as
 * unknown.
 */
#pragma once

#include <cstdint>

// Enumerations of the standard NMEA 2000 PGNs. They travel as their numeric values.

enum tN2kHeadingReference : uint8_t
{
    N2khr_true = 0,
    N2khr_magnetic = 1,
    N2khr_error = 2,
    // All ones in two bits; with 2 for an error, each two-bit value has a name.
    N2khr_Unavailable = 3,
};

enum tN2kDistanceCalculationType : uint8_t
{
    N2kdct_GreatCircle = 0,
    N2kdct_RhumbLine = 1,
};

enum tN2kXTEMode : uint8_t
{
    N2kxtem_Autonomous = 0,
    N2kxtem_Differential = 1,
    N2kxtem_Estimated = 2,
    N2kxtem_Simulator = 3,
    N2kxtem_Manual = 4,
};

enum tN2kGNSStype : uint8_t
{
    N2kGNSSt_GPS = 0,
    N2kGNSSt_GLONASS = 1,
    N2kGNSSt_GPSGLONASS = 2,
    N2kGNSSt_GPSSBASWAAS = 3,
    N2kGNSSt_GPSSBASWAASGLONASS = 4,
    N2kGNSSt_Chayka = 5,
    N2kGNSSt_integrated = 6,
    N2kGNSSt_surveyed = 7,
    N2kGNSSt_Galileo = 8,
};

enum tN2kGNSSmethod : uint8_t
{
    N2kGNSSm_noGNSS = 0,
    N2kGNSSm_GNSSfix = 1,
    N2kGNSSm_DGNSS = 2,
    N2kGNSSm_PreciseGNSS = 3,
    N2kGNSSm_RTKFixed = 4,
    N2kGNSSm_RTKFloat = 5,
    N2kGNSSm_Estimated = 6,
    N2kGNSSm_ManualInput = 7,
    N2kGNSSm_Simulate = 8,
    // 9 to 13 have no name here; 14 and 15 are the two highest values that four bits hold.
    N2kGNSSm_Error = 14,
    N2kGNSSm_Unavailable = 15,
};

enum tN2kGNSSDOPmode : uint8_t
{
    N2kGNSSdm_1D = 0,
    N2kGNSSdm_2D = 1,
    N2kGNSSdm_3D = 2,
    N2kGNSSdm_Auto = 3,
    // With 4 and 5 named, each three-bit value from 0 to 7 has an enumerator.
    N2kGNSSdm_Reserved = 4,
    N2kGNSSdm_Reserved2 = 5,
    N2kGNSSdm_Error = 6,
    N2kGNSSdm_Unavailable = 7,
};

enum tN2kTimeSource : uint8_t
{
    N2ktimes_GPS = 0,
    N2ktimes_GLONASS = 1,
    N2ktimes_RadioStation = 2,
    N2ktimes_LocalCesiumClock = 3,
    N2ktimes_LocalRubidiumClock = 4,
    N2ktimes_LocalCrystalClock = 5,
};

enum tN2kTempSource : uint8_t
{
    N2kts_SeaTemperature = 0,
    N2kts_OutsideTemperature = 1,
    N2kts_InsideTemperature = 2,
    N2kts_EngineRoomTemperature = 3,
    N2kts_MainCabinTemperature = 4,
    N2kts_LiveWellTemperature = 5,
    N2kts_BaitWellTemperature = 6,
    N2kts_RefridgerationTemperature = 7,
    N2kts_HeatingSystemTemperature = 8,
    N2kts_DewPointTemperature = 9,
    N2kts_ApparentWindChillTemperature = 10,
    N2kts_TheoreticalWindChillTemperature = 11,
    N2kts_HeatIndexTemperature = 12,
    N2kts_FreezerTemperature = 13,
    // All ones in six bits; 14 to 62 have no name here.
    N2kts_Unavailable = 63,
};

enum tN2kHumiditySource : uint8_t
{
    N2khs_InsideHumidity = 0,
    N2khs_OutsideHumidity = 1,
    // All ones in two bits; 2 has no name here.
    N2khs_Undef = 3,
};

enum tN2kPressureSource : uint8_t
{
    N2kps_Atmospheric = 0,
    N2kps_Water = 1,
    N2kps_Steam = 2,
    N2kps_CompressedAir = 3,
    N2kps_Hydraulic = 4,
};

enum tN2kWindReference : uint8_t
{
    N2kWind_True_North = 0,
    N2kWind_Magnetic = 1,
    N2kWind_Apparent = 2,
    N2kWind_True_boat = 3,
    N2kWind_True_water = 4,
    // 5 has no name here; 7 below is all ones in three bits.
    N2kWind_Error = 6,
    N2kWind_Unavailable = 7,
};

enum tN2kSpeedWaterReferenceType : uint8_t
{
    N2kSWRT_Paddle_wheel = 0,
    N2kSWRT_Pitot_tube = 1,
    N2kSWRT_Doppler_log = 2,
    N2kSWRT_Ultra_Sound = 3,
    N2kSWRT_Electro_magnetic = 4,
    N2kSWRT_Error = 14,
    N2kSWRT_Unavailable = 15,
};

enum tN2kRudderDirectionOrder : uint8_t
{
    N2kRDO_NoDirectionOrder = 0,
    N2kRDO_MoveToStarboard = 1,
    N2kRDO_MoveToPort = 2,
    // All ones in three bits; 3 to 6 have no name here.
    N2kRDO_Unavailable = 7,
};

// Names neither an error nor an unavailable value, so code that reads a number above 8 has to
// handle it itself.
enum tN2kMagneticVariation : uint8_t
{
    N2kmagvar_Manual = 0,
    N2kmagvar_Chart = 1,
    N2kmagvar_Table = 2,
    N2kmagvar_Calc = 3,
    N2kmagvar_WMM2000 = 4,
    N2kmagvar_WMM2005 = 5,
    N2kmagvar_WMM2010 = 6,
    N2kmagvar_WMM2015 = 7,
    N2kmagvar_WMM2020 = 8,
};

enum tN2kFluidType : uint8_t
{
    N2kft_Fuel = 0,
    N2kft_Water = 1,
    N2kft_GrayWater = 2,
    N2kft_LiveWell = 3,
    N2kft_Oil = 4,
    N2kft_BlackWater = 5,
    N2kft_FuelGasoline = 6,
    N2kft_Error = 14,
    N2kft_Unavailable = 15,
};

enum tN2kBatType : uint8_t
{
    N2kDCbt_Flooded = 0,
    N2kDCbt_Gel = 1,
    N2kDCbt_AGM = 2,
};

enum tN2kBatEqSupport : uint8_t
{
    N2kDCES_No = 0,
    N2kDCES_Yes = 1,
    N2kDCES_Error = 2,
    N2kDCES_Unavailable = 3,
};

enum tN2kBatNomVolt : uint8_t
{
    N2kDCbnv_6v = 0,
    N2kDCbnv_12v = 1,
    N2kDCbnv_24v = 2,
    N2kDCbnv_32v = 3,
    // The numbers do not follow the voltages in the names (4 is 62v, 5 is 42v), so compare for
    // equality and not for order.
    N2kDCbnv_62v = 4,
    N2kDCbnv_42v = 5,
    N2kDCbnv_48v = 6,
};

enum tN2kBatChem : uint8_t
{
    N2kDCbc_LeadAcid = 0,
    N2kDCbc_LiIon = 1,
    N2kDCbc_NiCad = 2,
    N2kDCbc_NiMh = 3,
};

enum tN2kDCType : uint8_t
{
    N2kDCt_Battery = 0,
    N2kDCt_Alternator = 1,
    N2kDCt_Converter = 2,
    N2kDCt_SolarCell = 3,
    N2kDCt_WindGenerator = 4,
};

enum tN2kTransmissionGear : uint8_t
{
    N2kTG_Forward = 0,
    N2kTG_Neutral = 1,
    N2kTG_Reverse = 2,
    N2kTG_Unknown = 3,
};

// The four values fill one two-bit item of tN2kBinaryStatus: item 3 switched on is 1 shifted left
// by 4, which adds 16 to the word.
enum tN2kOnOff : uint8_t
{
    N2kOnOff_Off = 0,
    N2kOnOff_On = 1,
    N2kOnOff_Error = 2,
    N2kOnOff_Unavailable = 3,
};

// These enumerators carry no prefix and the enumeration is unscoped, so names such as TestMode
// land in the enclosing scope and can clash there.
enum tN2kMOBStatus : uint8_t
{
    MOBEmitterActivated = 0,
    ManualOnBoardMOBButtonActivation = 1,
    TestMode = 2,
    MOBNotActive = 3,
};

enum tN2kAISRepeat : uint8_t
{
    N2kaisr_Initial = 0,
    N2kaisr_First = 1,
    N2kaisr_Second = 2,
    N2kaisr_Final = 3,
};

enum tN2kAISNavStatus : uint8_t
{
    N2kaisns_Under_Way_Motoring = 0,
    N2kaisns_At_Anchor = 1,
    N2kaisns_Not_Under_Command = 2,
    N2kaisns_Restricted_Manoeuverability = 3,
    N2kaisns_Constrained_By_Draught = 4,
    N2kaisns_Moored = 5,
    N2kaisns_Aground = 6,
    N2kaisns_Fishing = 7,
    N2kaisns_Under_Way_Sailing = 8,
    // 9 to 14 have no name here, so a status in that range matches no enumerator.
    N2kaisns_Not_Defined = 15,
};

enum tN2kAISUnit : uint8_t
{
    N2kaisunit_ClassB_SOTDMA = 0,
    N2kaisunit_ClassB_CS = 1,
};

enum tN2kAISMode : uint8_t
{
    N2kaismode_Autonomous = 0,
    N2kaismode_Assigned = 1,
};

enum tN2kAISDTE : uint8_t
{
    N2kaisdte_Ready = 0,
    N2kaisdte_NotReady = 1,
};

enum tN2kAISVersion : uint8_t
{
    N2kaisv_ITU_R_M_1371_1 = 0,
    N2kaisv_ITU_R_M_1371_3 = 1,
};

enum tN2kAISTransceiverInformation : uint8_t
{
    N2kaischannel_A_VDL_reception = 0,
    N2kaischannel_B_VDL_reception = 1,
    N2kaischannel_A_VDL_transmission = 2,
    N2kaischannel_B_VDL_transmission = 3,
    N2kaischannel_own_information_not_broadcast = 4,
    N2kaischannel_reserved = 5,
};

enum tN2kNavigationDirection : uint8_t
{
    N2kdir_forward = 0,
    N2kdir_reverse = 1,
    N2kdir_unknown = 2,
};

// Tells the two lists of PGN 126464 apart; NMEA2000::HandlePGNListRequest() sends one message with
// each value.
enum tN2kPGNList : uint8_t
{
    N2kpgnl_transmit = 0,
    N2kpgnl_receive = 1,
};

// Status word of a switch bank: item n (1..28) in bits 2(n-1) and 2(n-1)+1.
using tN2kBinaryStatus = uint64_t;

// Our NMEA 2000 bytes checked by an independent decoder: analyzerjs of the canboat
// project (npm @canboat/canboatjs, installed by scripts/setup_tests.sh). Every message of the
// table is encoded by our codec, written once as a plain line (time, priority, PGN,
// source, destination, length, data bytes) and once as the candump lines of the frames
// our node sends for it (so that the decoder reassembles our fast packets), and each
// run must decode the values we put in. Where the decoder reads a field differently
// from our message layout, our layout is kept and the row says why.
#include "n2k/BAndGMessages.h"
#include "n2k/GarminMessages.h"
#include "n2k/N2kMessages.h"
#include "support/CanFrameCapture.h"
#include "support/CanboatDecoder.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
using CanboatDecoder::Expect;
using CanboatDecoder::Null;
using CanboatDecoder::Num;
using CanboatDecoder::Txt;

// One row is one message, and its index plus 1 is used as the source address. That address is the
// only link from a decoded line back to its row, so it must stay unique and fit the uint8_t cast:
// with more than 255 rows the cast would wrap while the lookup in CheckDecoded still searches for
// the int value.
struct Case
{
    // Printed in the failure trace. Two rows may share a PGN, as the two for 128267 do, so the
    // text should say what sets the row apart.
    const char* what;
    // Fills in a message that already has its source address. It runs once to produce the bytes
    // and again in CheckDecoded to learn the expected PGN and priority, so it must give the same
    // result on each call and leave Source alone; otherwise the decoded line is not found.
    std::function<void(N2KMsg&)> build;
    // Compared by the decoder's own field names, with paths such as "list>0>WP ID" for the first
    // entry of a repeated group. A field left out of this list is not compared, so a new field in
    // a message needs its own entry here.
    std::vector<Expect> expects;
    // The decoder reads this PGN from frames its own way (see the note).
    bool framesToo = true;
    // Must not be a null pointer: CheckDecoded reads note[0] to see whether there is anything to
    // add to the trace.
    const char* note = "";
};

// Passed to the 126464 setter without a length, so the closing 0 marks the end and is not itself a
// PGN. The row checks indexes 0, 3 and 7; inserting or reordering entries moves what those indexes
// should show.
const uint32_t cPgnList[] = {59392, 59904, 60928, 126208, 126464, 126993, 126996, 126998, 0};

// Builds the table anew for each test. Dates are passed as days since 1970-01-01 and times mostly
// as seconds since midnight: day 19000 is 2022-01-08 and 43200.5 s is 12:00:00.5, which the
// decoder prints as "2022.01.08" and "12:00:00.50000". Num expects a number, Txt a text, and Null
// stands where we passed a "not available" value.
std::vector<Case> Cases()
{
    // The position of a row decides its source address, so inserting one in the middle renumbers
    // the rows after it. That is harmless, since both sides derive the address from the same
    // index, but addresses in saved output will no longer match.
    return {
        {"126992 system time", [](N2KMsg& m) { SetN2kPGN126992(m, 1, 19000, 43200.5, N2ktimes_GLONASS); },
         {Num("SID", 1), Num("Source", 1), Txt("Date", "2022.01.08"), Txt("Time", "12:00:00.50000")}},
        {"127233 man overboard",
         [](N2KMsg& m) {
             // The 3600 here is a raw count and not seconds: 3600 * 0.0001 s = 0.36 s, hence the
             // expected "00:00:00.36000" and not one hour.
             SetN2kPGN127233(m, 2, 77, ManualOnBoardMOBButtonActivation, 3600, 19000, 50.5, -1.25, 1.0, 2.5, 0);
         },
         {Num("SID", 2), Num("MOB Emitter ID", 77), Num("Man Overboard Status", 1), Txt("Position Date", "2022.01.08"),
          Num("Latitude", 50.5), Num("Longitude", -1.25), Num("COG Reference", 0), Num("COG", 1.0), Num("SOG", 2.5),
          Num("MMSI of vessel of origin", 0), Num("Position Source", 1), Num("MOB Emitter Battery Low Status", 0),
          Txt("Activation Time", "00:00:00.36000")},
         true,
         "activation and position times go out as the caller's raw count; the decoder reads 0.0001 s units"},
        {"127245 rudder", [](N2KMsg& m) { SetN2kPGN127245(m, 0.1, 3, N2kRDO_MoveToPort, N2kDoubleNA); },
         {Num("Instance", 3), Num("Direction Order", 2), Null("Angle Order"), Num("Position", 0.1)}},
        {"127250 heading", [](N2KMsg& m) { SetN2kPGN127250(m, 3, 1.5, N2kDoubleNA, -0.05, N2khr_magnetic); },
         {Num("SID", 3), Num("Heading", 1.5), Null("Deviation"), Num("Variation", -0.05), Num("Reference", 1)}},
        {"127251 rate of turn", [](N2KMsg& m) { SetN2kPGN127251(m, 4, 0.01); }, {Num("SID", 4), Num("Rate", 0.01)}},
        {"127257 attitude", [](N2KMsg& m) { SetN2kPGN127257(m, 5, 0.0, -0.02, 0.3); },
         {Num("SID", 5), Num("Yaw", 0), Num("Pitch", -0.02), Num("Roll", 0.3)}},
        {"127258 magnetic variation", [](N2KMsg& m) { SetN2kPGN127258(m, 6, N2kmagvar_WMM2020, 19000, -0.05); },
         {Num("SID", 6), Num("Source", 8), Txt("Age of service", "2022.01.08"), Num("Variation", -0.05)}},
        {"127505 fluid level", [](N2KMsg& m) { SetN2kPGN127505(m, 1, N2kft_Water, 55.5, 200.0); },
         {Num("Instance", 1), Num("Type", 1), Num("Level", 55.5), Num("Capacity", 200)}},
        {"127508 battery", [](N2KMsg& m) { SetN2kPGN127508(m, 1, 12.6, N2kDoubleNA, N2kDoubleNA, 1); },
         {Num("Instance", 1), Num("Voltage", 12.6), Null("Current"), Null("Temperature"), Num("SID", 1)}},
        {"128259 speed", [](N2KMsg& m) { SetN2kPGN128259(m, 7, 2.5, N2kDoubleNA, N2kSWRT_Doppler_log); },
         {Num("SID", 7), Num("Speed Water Referenced", 2.5), Null("Speed Ground Referenced"),
          Num("Speed Water Referenced Type", 2)}},
        {"128267 depth", [](N2KMsg& m) { SetN2kPGN128267(m, 8, 12.34, 0.5); },
         {Num("SID", 8), Num("Depth", 12.34), Num("Offset", 0.5)}},
        {"128267 no depth", [](N2KMsg& m) { SetN2kPGN128267(m, 8, N2kDoubleNA, -0.25); },
         {Null("Depth"), Num("Offset", -0.25)}},
        {"128275 distance log", [](N2KMsg& m) { SetN2kPGN128275(m, 19000, 3600.5, 185200, 1852); },
         {Txt("Date", "2022.01.08"), Txt("Time", "01:00:00.50000"), Num("Log", 185200), Num("Trip Log", 1852)}},
        {"129025 position", [](N2KMsg& m) { SetN2kPGN129025(m, 50.5, -1.25); },
         {Num("Latitude", 50.5), Num("Longitude", -1.25)}},
        {"129026 COG SOG", [](N2KMsg& m) { SetN2kPGN129026(m, 9, N2khr_magnetic, 3.0, 4.1); },
         {Num("SID", 9), Num("COG Reference", 1), Num("COG", 3.0), Num("SOG", 4.1)}},
        {"129029 GNSS position",
         [](N2KMsg& m) {
             // Latitude and longitude ask for 1e-9 here because this PGN carries them as 8-byte
             // integers, much finer than the 4-byte fields of 129025. The arguments after the
             // station count describe a reference station, which the decoder returns as the first
             // list entry: type GPS is 0, the ID is 42 and the age of 3.5 s reads
             // "00:00:03.50000".
             SetN2kPGN129029(m, 10, 19000, 3600.25, 50.123456, -1.654321, 12.5, N2kGNSSt_GPSGLONASS,
                             N2kGNSSm_DGNSS, 9, 0.9, 1.6, 47.2, 1, N2kGNSSt_GPS, 42, 3.5);
         },
         {Num("SID", 10), Txt("Date", "2022.01.08"), Txt("Time", "01:00:00.25000"), Num("Latitude", 50.123456, 1e-9),
          Num("Longitude", -1.654321, 1e-9), Num("Altitude", 12.5), Num("GNSS type", 2), Num("Method", 2),
          Num("Integrity", 1), Num("Number of SVs", 9), Num("HDOP", 0.9), Num("PDOP", 1.6),
          Num("Geoidal Separation", 47.2), Num("Reference Stations", 1), Num("list>0>Reference Station Type", 0),
          Num("list>0>Reference Station ID", 42), Txt("list>0>Age of DGNSS Corrections", "00:00:03.50000")}},
        {"129029 no station",
         [](N2KMsg& m) {
             // With a station count of 0 the three station arguments after it carry no
             // information, so only the count is compared. The signs are the reverse of the row
             // above (south and east), which covers a negative latitude and a positive longitude;
             // altitude, HDOP and PDOP are unknown and must come back without a value.
             SetN2kPGN129029(m, 11, 19000, 0, -33.5, 151.25, N2kDoubleNA, N2kGNSSt_GPS, N2kGNSSm_GNSSfix, 5,
                             N2kDoubleNA, N2kDoubleNA, 0, 0, N2kGNSSt_GPS, 0, 0);
         },
         {Num("Latitude", -33.5), Num("Longitude", 151.25), Null("Altitude"), Null("HDOP"), Null("PDOP"),
          Num("Reference Stations", 0)}},
        {"129283 cross-track error", [](N2KMsg& m) { SetN2kPGN129283(m, 11, N2kxtem_Estimated, true, -12.5); },
         {Num("SID", 11), Num("XTE mode", 2), Num("Navigation Terminated", 1), Num("XTE", -12.5)}},
        {"129284 navigation data",
         [](N2KMsg& m) {
             // Neighbouring arguments of the same type get different values so that a swap shows:
             // bearings 1.0 (from the origin) and 1.1 (from the position), waypoint numbers 1 and
             // 2. The arrival is one day after the date used elsewhere, 19001 for 2022-01-09, with
             // 3600 s for 01:00:00.
             SetN2kPGN129284(m, 12, 1852.5, N2khr_true, true, true, N2kdct_RhumbLine, 3600, 19001, 1.0, 1.1, 1, 2,
                             50.1, -1.1, 3.3);
         },
         {Num("SID", 12), Num("Distance to Waypoint", 1852.5), Num("Course/Bearing reference", 0),
          Num("Perpendicular Crossed", 1), Num("Arrival Circle Entered", 1), Num("Calculation Type", 1),
          Txt("ETA Time", "01:00:00"), Txt("ETA Date", "2022.01.09"),
          Num("Bearing, Origin to Destination Waypoint", 1.0), Num("Bearing, Position to Destination Waypoint", 1.1),
          Num("Origin Waypoint Number", 1), Num("Destination Waypoint Number", 2), Num("Destination Latitude", 50.1),
          Num("Destination Longitude", -1.1), Num("Waypoint Closing Velocity", 3.3)}},
        {"129291 set and drift", [](N2KMsg& m) { SetN2kPGN129291(m, 13, N2khr_magnetic, 2.0, 0.75); },
         {Num("SID", 13), Num("Set Reference", 1), Num("Set", 2.0), Num("Drift", 0.75)}},
        {"130306 wind", [](N2KMsg& m) { SetN2kPGN130306(m, 0, 5.0, 0.7854, N2kWind_Apparent); },
         {Num("SID", 0), Num("Wind Speed", 5), Num("Wind Angle", 0.7854), Num("Reference", 2)}},
        {"130306 no wind angle", [](N2KMsg& m) { SetN2kPGN130306(m, 1, 7.5, N2kDoubleNA, N2kWind_True_boat); },
         {Num("Wind Speed", 7.5), Null("Wind Angle"), Num("Reference", 3)}},
        {"130310 environment", [](N2KMsg& m) { SetN2kPGN130310(m, 14, 290.15, 295.15, 101300); },
         {Num("SID", 14), Num("Water Temperature", 290.15), Num("Outside Ambient Air Temperature", 295.15),
          Num("Atmospheric Pressure", 101300)}},
        {"130311 environment",
         [](N2KMsg& m) {
             // The undefined humidity source is expected as the plain number 3 and not as a
             // missing value, while the humidity itself is unknown and must be null.
             SetN2kPGN130311(m, 15, N2kts_OutsideTemperature, 295.15, N2khs_Undef, N2kDoubleNA, 101300);
         },
         {Num("SID", 15), Num("Temperature Source", 1), Num("Humidity Source", 3), Num("Temperature", 295.15),
          Null("Humidity"), Num("Atmospheric Pressure", 101300)}},
        {"130312 temperature",
         [](N2KMsg& m) { SetN2kPGN130312(m, 16, 2, N2kts_MainCabinTemperature, 293.15, 294.15); },
         {Num("SID", 16), Num("Instance", 2), Num("Source", 4), Num("Actual Temperature", 293.15),
          Num("Set Temperature", 294.15)}},
        {"130314 pressure", [](N2KMsg& m) { SetN2kPGN130314(m, 17, 1, N2kps_Atmospheric, 101325.5); },
         {Num("SID", 17), Num("Instance", 1), Num("Source", 0), Num("Pressure", 101325.5)}},
        {"130315 set pressure", [](N2KMsg& m) { SetN2kPGN130315(m, 17, 1, N2kps_Water, 2000); },
         {Num("Instance", 1), Num("Source", 1), Num("Pressure", 2000)}},
        {"130316 extended temperature",
         [](N2KMsg& m) { SetN2kPGN130316(m, 18, 3, N2kts_FreezerTemperature, 255.5, 256.5); },
         {Num("SID", 18), Num("Instance", 3), Num("Source", 13), Num("Temperature", 255.5),
          Num("Set Temperature", 256.5)}},
        {"127488 engine rapid", [](N2KMsg& m) { SetN2kPGN127488(m, 0, 1500, 20000, -5); },
         {Num("Instance", 0), Num("Speed", 1500), Num("Boost Pressure", 20000), Num("Tilt/Trim", -5)}},
        {"127489 engine dynamic",
         [](N2KMsg& m) {
             // Engine hours are passed in seconds: 3600 * 100 = 360000 s, printed as "100:00:00".
             // The oil and coolant temperatures, 350.1 and 360.15, differ so that an exchange of
             // the two would fail.
             SetN2kPGN127489(m, 1, 300000, 350.1, 360.15, 13.8, 12.5, 3600 * 100, 100000, 300000, 55, 40);
         },
         {Num("Instance", 1), Num("Oil pressure", 300000), Num("Oil temperature", 350.1), Num("Temperature", 360.15),
          Num("Alternator Potential", 13.8), Num("Fuel Rate", 12.5), Txt("Total Engine hours", "100:00:00"),
          Num("Coolant Pressure", 100000), Num("Fuel Pressure", 300000), Num("Engine Load", 55),
          Num("Engine Torque", 40)}},
        {"127493 transmission", [](N2KMsg& m) { SetN2kPGN127493(m, 0, N2kTG_Reverse, 200000, 330, 0); },
         {Num("Instance", 0), Num("Transmission Gear", 2), Num("Oil pressure", 200000), Num("Oil temperature", 330),
          Num("Discrete Status 1", 0)}},
        {"127501 switch bank",
         [](N2KMsg& m) { SetN2kPGN127501(m, 2, N2kOnOff_On, N2kOnOff_Off, N2kOnOff_On, N2kOnOff_Unavailable); },
         {Num("Instance", 2), Num("Indicator1", 1), Num("Indicator2", 0), Num("Indicator3", 1), Num("Indicator4", 3),
          Num("Indicator28", 3)}},
        {"127506 DC status", [](N2KMsg& m) { SetN2kPGN127506(m, 19, 1, N2kDCt_Battery, 80, 95, 3600, 0.05); },
         {Num("SID", 19), Num("Instance", 1), Num("DC Type", 0), Num("State of Charge", 80),
          Num("State of Health", 95), Txt("Time Remaining", "60:00:00"), Num("Ripple Voltage", 0.05)}},
        {"127513 battery configuration",
         [](N2KMsg& m) {
             // The capacity goes in as coulombs, 100 Ah * 3600 = 360000. The Peukert value 1.25 is
             // sent less 1; the expected 0.252 is a count of 126 in steps of 0.002, one step above
             // the exact 125.
             SetN2kPGN127513(m, 1, N2kDCbt_AGM, N2kDCES_Yes, N2kDCbnv_12v, N2kDCbc_LiIon, 100 * 3600, 5, 1.25, 90);
         },
         {Num("Instance", 1), Num("Battery Type", 2), Num("Supports Equalization", 1), Num("Nominal Voltage", 1),
          Num("Chemistry", 1), Num("Capacity", 360000), Num("Temperature Coefficient", 5),
          Num("Charge Efficiency Factor", 90), Num("Peukert Exponent", 0.252)},
         false,
         "we send the 8-byte layout as one frame, the decoder expects a fast packet; it also reads the "
         "Peukert byte without the offset of 1 (0.25 + 0.002 rounding shows as 0.252)"},
        {"129033 time and date", [](N2KMsg& m) { SetN2kPGN129033(m, 19000, 36000000, 2); },
         {Txt("Date", "2022.01.08"), Txt("Time", "01:00:00"), Null("Local Offset")},
         true,
         "our local offset is one byte (7-byte message); the decoder reads two bytes and finds none"},
        {"129038 AIS class A",
         [](N2KMsg& m) {
             // The turn rate is sent as 1e-6 / 3.125e-9 = 320 counts, and the decoder's 320 *
             // 3.125e-5 gives the 0.01 expected below. Any other rate put here must be scaled by
             // the same factor of 10000 in the expectation.
             SetN2kPGN129038(m, 1, N2kaisr_First, 235000001, 50.5, -1.25, true, false, 30, 1.0, 5.0, 1.1, 1e-6,
                             N2kaisns_Under_Way_Sailing);
         },
         {Num("Message ID", 1), Num("Repeat Indicator", 1), Num("User ID", 235000001), Num("Longitude", -1.25),
          Num("Latitude", 50.5), Num("Position Accuracy", 1), Num("RAIM", 0), Num("Time Stamp", 30), Num("COG", 1),
          Num("SOG", 5), Num("Heading", 1.1), Num("Nav Status", 8), Num("Rate of Turn", 0.01)},
         true,
         "rate of turn in 3.125e-9 rad/s steps; the decoder reads 3.125e-5 rad/s steps, so 1e-6 shows as 0.01"},
        {"129039 AIS class B",
         [](N2KMsg& m) {
             // The flags go in as display, DSC, band and message 22. The single false among them,
             // DSC, makes a shift by one bit show up as a 0 in the wrong field.
             SetN2kPGN129039(m, 18, N2kaisr_Initial, 235000002, 50.5, -1.25, true, false, 30, 1.0, 5.0, 1.1,
                             N2kaisunit_ClassB_CS, true, false, true, true, N2kaismode_Autonomous, false);
         },
         {Num("Message ID", 18), Num("User ID", 235000002), Num("Longitude", -1.25), Num("Latitude", 50.5),
          Num("COG", 1), Num("SOG", 5), Num("Heading", 1.1), Num("Unit type", 1), Num("Integrated Display", 1),
          Num("DSC", 0), Num("Band", 1), Num("Can handle Msg 22", 1), Num("AIS mode", 0),
          Num("AIS communication state", 0)}},
        {"129539 DOPs", [](N2KMsg& m) { SetN2kPGN129539(m, 20, N2kGNSSdm_3D, N2kGNSSdm_2D, 1.1, 1.2, 1.3); },
         {Num("SID", 20), Num("HDOP", 1.1), Num("VDOP", 1.2), Num("TDOP", 1.3), Num("Desired Mode", 4),
          Num("Actual Mode", 0)},
         true,
         "our modes byte holds the actual mode in bits 2-4 and the desired mode in bits 5-7; the decoder reads "
         "desired in bits 0-2 and actual in 3-5, so desired 3D and actual 2D show as 4 and 0"},
        {"129794 AIS static",
         [](N2KMsg& m) {
             // The texts are shorter than their fixed-width fields and are expected back without
             // the padding. The arrival is day 19001 plus 7200 s, which reads "2022.01.09" and
             // "02:00:00".
             SetN2kPGN129794(m, 5, N2kaisr_Initial, 235000001, 9000001, "MABC1", "SEA SPRAY", 36, 12.5, 4.2, 2.1,
                             6.0, 19001, 7200, 2.1, "SOLENT", N2kaisv_ITU_R_M_1371_3, N2kGNSSt_GLONASS,
                             N2kaisdte_NotReady, N2kaischannel_B_VDL_reception);
         },
         {Num("Message ID", 5), Num("User ID", 235000001), Num("IMO number", 9000001), Txt("Callsign", "MABC1"),
          Txt("Name", "SEA SPRAY"), Num("Type of ship", 36), Num("Length", 12.5), Num("Beam", 4.2),
          Num("Position reference from Starboard", 2.1), Num("Position reference from Bow", 6),
          Txt("ETA Date", "2022.01.09"), Txt("ETA Time", "02:00:00"), Num("Draft", 2.1), Txt("Destination", "SOLENT"),
          Num("AIS version indicator", 1), Num("GNSS type", 1), Num("DTE", 1), Num("AIS Transceiver information", 1)}},
        {"129809 AIS static B part A",
         [](N2KMsg& m) { SetN2kPGN129809(m, 24, N2kaisr_Initial, 235000002, "LITTLE ONE"); },
         {Num("Message ID", 24), Num("User ID", 235000002), Txt("Name", "LITTLE ONE")}},
        {"129810 AIS static B part B",
         [](N2KMsg& m) { SetN2kPGN129810(m, 24, N2kaisr_Initial, 235000002, 36, "OZP", "MXYZ", 9.5, 3.2, 1.6, 5.0, 7); },
         {Num("Type of ship", 36), Txt("Vendor ID", "OZP"), Txt("Callsign", "MXYZ"), Num("Length", 9.5),
          Num("Beam", 3.2), Num("Position reference from Starboard", 1.6), Num("Position reference from Bow", 5),
          Num("Mothership User ID", 7)}},
        {"129285 route",
         [](N2KMsg& m) {
             // The setter writes the route header and must run first; the waypoints are then
             // appended to it. No item count is passed in, yet 2 is expected in nItems, so the
             // count has to follow the two append calls.
             SetN2kPGN129285(m, 0, 1, 2, N2kdir_reverse, false, "ROUTE");
             // The first waypoint comes back as list>0. IDs 7 and 8 are chosen apart from the list
             // indexes, so an index cannot be mistaken for an ID.
             AppendN2kPGN129285(m, 7, "WP7", 50.1, -1.2);
             // A second waypoint checks the step from one entry to the next: its ID 8 and latitude
             // 50.2 are read correctly only if the length of the first entry was encoded as the
             // decoder understands it.
             AppendN2kPGN129285(m, 8, "", 50.2, -1.3);
         },
         {Num("Start RPS#", 0), Num("nItems", 2), Num("Database ID", 1), Num("Route ID", 2),
          Num("Navigation direction in route", 1), Txt("Route Name", "ROUTE"), Num("list>0>WP ID", 7),
          Txt("list>0>WP Name", "WP7"), Num("list>0>WP Latitude", 50.1), Num("list>0>WP Longitude", -1.2),
          Num("list>1>WP ID", 8), Txt("list>1>WP Name", ""), Num("list>1>WP Latitude", 50.2)},
         true,
         "supplementary data is bit 4 of our direction byte; the decoder's 2-bit field starts at bit 3, so only "
         "'no supplementary data' (0) is read the same"},
        {"130074 waypoint list",
         [](N2KMsg& m) {
             // The 2 is the number of valid waypoints in the whole list, the 1 after it the
             // database ID. One waypoint is appended, so nItems must be 1 while the total stays 2;
             // the two counts must not be merged.
             SetN2kPGN130074(m, 0, 2, 1);
             AppendN2kPGN130074(m, 7, "WP7", 50.1, -1.2);
         },
         {Num("Start WP ID", 0), Num("nItems", 1), Num("Number of valid WPs in the WP-List", 2), Num("Database ID", 1),
          Num("list>0>WP ID", 7), Txt("list>0>WP Name", "WP7"), Num("list>0>WP Latitude", 50.1),
          Num("list>0>WP Longitude", -1.2)}},
        {"59392 NAK", [](N2KMsg& m) { SetN2kPGN59392(m, 35, 1, 255, 129025); },
         {Num("Control", 1), Null("Group Function"), Num("PGN", 129025)}},
        {"59904 ISO request", [](N2KMsg& m) { SetN2kPGN59904(m, 35, 126996); }, {Num("PGN", 126996)}},
        {"60928 address claim", [](N2KMsg& m) { SetN2kPGN60928(m, 255, 123456, 1851, 130, 25, 0x2B, 3, 4); },
         {Num("Unique Number", 123456), Num("Manufacturer Code", 1851), Num("Device Instance Lower", 3),
          Num("Device Instance Upper", 5), Num("Device Function", 130), Num("Device Class", 25),
          Num("System Instance", 3), Num("Industry Group", 4), Num("Arbitrary address capable", 1)}},
        {"126464 PGN list", [](N2KMsg& m) { SetN2kPGN126464(m, 35, N2kpgnl_transmit, cPgnList); },
         {Num("Function Code", 0), Num("list>0>PGN", 59392), Num("list>3>PGN", 126208), Num("list>7>PGN", 126998)}},
        {"126993 heartbeat", [](N2KMsg& m) { SetN2kPGN126993(m, 60000, 3); },
         {Txt("Data transmit offset", "00:01:00"), Num("Sequence Counter", 3)}},
        {"126996 product information",
         [](N2KMsg& m) { SetN2kPGN126996(m, 2100, 1234, "O+Z Processor", "V2_14_4", "OZP 1", "123456", 1, 2); },
         {Num("NMEA 2000 Version", 2.1), Num("Product Code", 1234), Txt("Model ID", "O+Z Processor"),
          Txt("Software Version Code", "V2_14_4"), Txt("Model Version", "OZP 1"), Txt("Model Serial Code", "123456"),
          Num("Certification Level", 1), Num("Load Equivalency", 2)}},
        {"126998 configuration information",
         [](N2KMsg& m) { SetN2kPGN126998(m, "maker", "line one", "line two"); },
         {Txt("Installation Description #1", "line one"), Txt("Installation Description #2", "line two"),
          Txt("Manufacturer Information", "maker")}},
        {"65330 B&G value", [](N2KMsg& m) { BAndGMessages::SetN2kPGN65330(m, 156, 0.00625); },
         {Txt("Manufacturer Code", "B & G"), Txt("Industry Code", "Marine Industry"), Num("Data", 0x9C + (0x40 << 8) + (63 << 16))},
         true,
         "the decoder shows the payload as one number: channel 156 (0x9C, 0x40) and the value 63"},
        {"130824 B&G values",
         [](N2KMsg& m) { BAndGMessages::SetN2kPGN130824(m, {105, 299}, {31.4159, 50.5}); },
         {Txt("Manufacturer Code", "B & G"), Num("list>0>Key", 105), Num("list>0>Length", 4)},
         true,
         "the decoder reads our channel word as a 12-bit key with a 4-bit length (0x40 gives 4) and cannot follow "
         "our 4-byte values, so only the first channel is checked"},
        {"130833 B&G channel name",
         [](N2KMsg& m) { BAndGMessages::SetN2kPGN130833(m, 105, 1, "BSP", "Boat speed"); },
         {Txt("Manufacturer Code", "B & G"), Num("Data Type", 105), Num("Decimals", 1), Txt("Short name", "BSP"),
          Txt("Long name", "Boat speed")}},
        {"130850 B&G command",
         [](N2KMsg& m) { BAndGMessages::SetN2kPGN130850(m, 255, 1, 255, 107, 0, 255, 0xFFFF, 255); },
         {Txt("Manufacturer Code", "Simrad"), Null("Address"), Num("Event", 107)}},
        {"130851 B&G status", [](N2KMsg& m) { BAndGMessages::SetN2kPGN130851(m, 1, 2, 0, 4, 5, 0x0606, 7); },
         {Txt("Manufacturer Code", "Simrad"), Txt("Industry Code", "Marine Industry")},
         true,
         "the decoder has no layout for this status message; only the proprietary word is checked"},
        {"130845 B&G setting", [](N2KMsg& m) { BAndGMessages::SetN2kPGN130845(m, 0, 18, 1, 50); },
         {Txt("Manufacturer Code", "Simrad"), Num("Address", 1)},
         true,
         "the decoder reads the key at offsets 6-7, our layout has it at 7-8 after a free byte"},
        {"126720 Garmin user data",
         [](N2KMsg& m) {
             // The item is there to give the message a realistic payload. Its format, value and
             // name are not compared, so a change in how they are encoded will not fail this row.
             GarminData item;
             item.m_format = 1;
             item.m_value = 5.0;
             item.SetName("BSP");
             GarminMessages::SetN2kPGN126720(m, 3, item, true);
         },
         {Txt("Manufacturer Code", "Garmin"), Txt("Industry Code", "Marine Industry"), Num("Sub-protocol ID", 6044)},
         true,
         "the decoder knows no user-data layout of this message; the header words are checked"},
    };
}

// Matches the decoder's JSON lines with the rows and compares header and fields. The ASSERT macros
// return from this function only, and the first one that fails leaves the remaining rows
// unchecked; the EXPECT checks let the loop go on. Both callers invoke it as their last step, so
// nothing runs on half-checked output.
void CheckDecoded(const std::vector<Case>& cases, const std::vector<std::string>& output, bool frames)
{
    // Keyed by source address, so the order of the decoder's lines does not matter and a lost line
    // is reported for its own row. If an address turns up twice the later line wins.
    std::map<int, rapidjson::Document> bySource;
    for (const std::string& line : output)
    {
        rapidjson::Document doc;
        // Parse from a const string copies the texts into the document, so the stored documents do
        // not depend on the output lines staying alive.
        doc.Parse(line.c_str());
        ASSERT_FALSE(doc.HasParseError()) << "not JSON: " << line;
        // Indexing a missing member or calling GetInt on another type trips an assertion inside
        // rapidjson, which would end the whole run; this check turns it into an ordinary test
        // failure that shows the line.
        ASSERT_TRUE(doc.HasMember("src") && doc["src"].IsInt()) << line;
        // std::move is only a cast here: the key is read from doc before the assignment takes its
        // contents. A Document cannot be copied, so the move is required.
        bySource[doc["src"].GetInt()] = std::move(doc);
    }
    // Goes by index because the address is i + 1. Rows skipped below still use up their number, so
    // the ones after them keep the address they were sent with.
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const Case& c = cases[i];
        // Must skip the same rows as the sending loop of the frame test; a row left out there but
        // not here would fail as "not decoded".
        if (frames && !c.framesToo)
            continue;
        // Adds the row, the form of the input and the note to each failure in this pass of the
        // loop, including those raised inside CheckFields.
        SCOPED_TRACE(std::string(c.what) + (frames ? " (frames)" : " (message)") +
                     (c.note[0] != '\0' ? std::string(" - ") + c.note : std::string()));
        // The message is built again instead of being handed over, so the expected PGN and
        // priority come from the setter itself and need no entry in the table.
        N2KMsg msg(static_cast<uint8_t>(i + 1));
        c.build(msg);
        auto found = bySource.find(static_cast<int>(i + 1));
        // An assertion, since found is dereferenced right after.
        ASSERT_NE(found, bySource.end()) << "not decoded";
        const rapidjson::Document& doc = found->second;
        EXPECT_EQ(doc["pgn"].GetInt(), static_cast<int>(msg.PGN));
        EXPECT_EQ(doc["prio"].GetInt(), msg.Priority);
        ASSERT_TRUE(doc.HasMember("fields"));
        CanboatDecoder::CheckFields(doc["fields"], c.expects);
    }
}

// Writes one message as a line of comma-separated header values followed by its bytes in two-digit
// hex. A payload of FF FC FE FF FE FF FF FF ends the line with ",8,ff,fc,fe,ff,fe,ff,ff,ff". The
// time is a constant, so the same message gives the same line in every run.
std::string PlainLine(const N2KMsg& msg)
{
    // Holds one byte at a time: a comma, two hex digits and the terminating zero take 4 of the 32
    // characters.
    char buffer[32];
    std::string line = "2023-01-01T00:00:00.000Z," + std::to_string(msg.Priority) + "," + std::to_string(msg.PGN) +
                       "," + std::to_string(msg.Source) + "," + std::to_string(msg.Destination) + "," +
                       std::to_string(msg.DataLen);
    // The whole payload goes on one line even when it is longer than the 8 bytes of a CAN frame,
    // so this form tests the field layout without any splitting into packets.
    for (int i = 0; i < msg.DataLen; ++i)
    {
        std::snprintf(buffer, sizeof(buffer), ",%02x", msg.Data[i]);
        line += buffer;
    }
    return line;
}

} // namespace

// Runs the complete table, including the rows that opt out of the frame test, because framesToo
// has no effect on plain lines.
TEST(DecoderAgreementTest, EveryMessageDecodesToTheValuesPutIn)
{
    std::vector<Case> cases = Cases();
    std::vector<std::string> lines;
    for (size_t i = 0; i < cases.size(); ++i)
    {
        // Addresses start at 1, and CheckDecoded repeats the same i + 1; change one and the other
        // must follow.
        N2KMsg msg(static_cast<uint8_t>(i + 1));
        cases[i].build(msg);
        lines.push_back(PlainLine(msg));
    }
    // The decoder gets the lines of the whole table in a single call, which is why the answers
    // have to be told apart by source.
    CheckDecoded(cases, CanboatDecoder::Decode(lines), false);
}

// Sends the rows through the node, turns the captured frames into candump lines and checks the
// reassembled messages against the same expectations as the plain lines. A failure here with the
// test above passing points to the splitting into frames or the CAN identifier, not to the field
// layout.
TEST(DecoderAgreementTest, TheFramesWeSendReassembleToTheSameValues)
{
    std::vector<Case> cases = Cases();
    // One node collects the frames of the whole table; nothing is cleared between messages.
    CanFrameCapture node;
    for (size_t i = 0; i < cases.size(); ++i)
    {
        // Passes over the row without closing the gap in the addresses, as CheckDecoded expects.
        if (!cases[i].framesToo)
            continue;
        N2KMsg msg(static_cast<uint8_t>(i + 1));
        cases[i].build(msg);
        // Stops the test at the first message that cannot be sent, since its missing frames would
        // otherwise show up later as a decoding failure.
        ASSERT_TRUE(node.SendMsgFrames(msg)) << cases[i].what;
    }
    std::vector<std::string> lines;
    // Keeps the order of sending: the parts of a fast packet have to reach the decoder in sequence
    // to be joined again.
    for (const CanFrameCapture::Frame& frame : node.Frames())
        lines.push_back(CanboatDecoder::CandumpLine(frame.id, frame.data));
    CheckDecoded(cases, CanboatDecoder::Decode(lines), true);
}

// Peers' bytes the other way round: the markers at the top of a field (0xFFFE out of range,
// 0xFFFD reserved, as a GNSS receiver before its fix sends its course and speed) are unknown
// to our parsers where the decoder gives no value, and the value below them is the same number
// to both.
TEST(DecoderAgreementTest, MarkersAreUnknownWhereTheDecoderGivesNoValue)
{
    // One field of one hand-written payload. The same bytes go to the decoder and to our parser,
    // and both results are held against the same expected number.
    struct Marker
    {
        const char* what;
        uint32_t pgn;
        // The complete payload as on the bus, low byte first: FE FF in a 16-bit field is 0xFFFE.
        // Signed fields have their markers at the top of the positive range, so there FD 7F is
        // 0x7FFD.
        std::vector<uint8_t> bytes;
        // The field's name in the decoder's output, which must belong to the same bytes that parse
        // returns; nothing else ties the two together.
        const char* field;
        // Our parser's value of the field; N2kDoubleNA when unknown.
        std::function<double(const N2KMsg&)> parse;
        // In the field's unit after scaling, not the raw count.
        double number; // N2kDoubleNA: unknown to both
    };
    // Makes a reader for one of the two values of 129026: false selects the course, true the
    // speed. The inner lambda captures the flag by value because the parameter is gone once the
    // outer call has returned.
    const auto courseOrSpeed = [](bool speedField) {
        return [speedField](const N2KMsg& m) {
            uint8_t sid;
            tN2kHeadingReference reference;
            double course;
            double speed;
            ParseN2kPGN129026(m, sid, reference, course, speed);
            return speedField ? speed : course;
        };
    };
    const auto cog = courseOrSpeed(false);
    const auto sog = courseOrSpeed(true);
    // Same pattern for 128267: false selects the depth, true the offset.
    const auto depth = [](bool offsetField) {
        return [offsetField](const N2KMsg& m) {
            uint8_t sid;
            double depthValue;
            double offset;
            ParseN2kPGN128267(m, sid, depthValue, offset);
            return offsetField ? offset : depthValue;
        };
    };
    const auto rate = [](const N2KMsg& m) {
        uint8_t sid;
        double value;
        ParseN2kPGN127251(m, sid, value);
        return value;
    };
    // Returns the position alone; the order and the angle order are parsed only because the parser
    // hands out the whole message.
    const auto rudder = [](const N2KMsg& m) {
        double position;
        uint8_t instance;
        tN2kRudderDirectionOrder order;
        double angleOrder;
        ParseN2kPGN127245(m, position, instance, order, angleOrder);
        return position;
    };
    const auto temperature = [](const N2KMsg& m) {
        uint8_t sid;
        uint8_t instance;
        tN2kTempSource source;
        double actual;
        double set;
        ParseN2kPGN130312(m, sid, instance, source, actual, set);
        return actual;
    };
    // Days are an integer with their own "not available" value. It is translated to N2kDoubleNA so
    // that the common comparison below works; without this the marker would come out as the plain
    // number 65535.
    const auto date = [](const N2KMsg& m) {
        uint8_t sid;
        uint16_t days;
        double seconds;
        tN2kTimeSource source;
        ParseN2kPGN126992(m, sid, days, seconds, source);
        return days == N2kUInt16NA ? N2kDoubleNA : static_cast<double>(days);
    };
    // Where two fields of one payload hold markers, each has its own row. The rows just below the
    // markers prove that a parser does not reject too much: speed 0xFFFC is 65532 * 0.01 = 655.32
    // m/s, and rate 0x7FFFFFFC is 2147483644 * 3.125e-8, about 67.1 rad/s.
    const Marker markers[] = {
        {"129026 course out of range", 129026, {0xFF, 0xFC, 0xFE, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF}, "COG", cog,
         N2kDoubleNA},
        {"129026 speed out of range", 129026, {0xFF, 0xFC, 0xFE, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF}, "SOG", sog,
         N2kDoubleNA},
        {"129026 course reserved", 129026, {0xFF, 0xFC, 0xFD, 0xFF, 0xFD, 0xFF, 0xFF, 0xFF}, "COG", cog, N2kDoubleNA},
        {"129026 speed reserved", 129026, {0xFF, 0xFC, 0xFD, 0xFF, 0xFD, 0xFF, 0xFF, 0xFF}, "SOG", sog, N2kDoubleNA},
        {"129026 speed below the markers", 129026, {0xFF, 0xFC, 0xFC, 0xFF, 0xFC, 0xFF, 0xFF, 0xFF}, "SOG", sog,
         655.32},
        {"128267 depth out of range", 128267, {0x00, 0xFE, 0xFF, 0xFF, 0xFF, 0x2C, 0x01, 0xFF}, "Depth", depth(false),
         N2kDoubleNA},
        {"128267 offset out of range", 128267, {0x00, 0x10, 0x00, 0x00, 0x00, 0xFE, 0x7F, 0xFF}, "Offset", depth(true),
         N2kDoubleNA},
        {"128267 offset not available", 128267, {0x00, 0x10, 0x00, 0x00, 0x00, 0xFF, 0x7F, 0xFF}, "Offset",
         depth(true), N2kDoubleNA},
        {"127251 rate reserved", 127251, {0x00, 0xFD, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF}, "Rate", rate, N2kDoubleNA},
        {"127251 rate below the markers", 127251, {0x00, 0xFC, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF}, "Rate", rate,
         0x7FFFFFFC * 3.125e-8},
        {"127245 position reserved", 127245, {0x00, 0xFF, 0xFF, 0x7F, 0xFD, 0x7F, 0xFF, 0xFF}, "Position", rudder,
         N2kDoubleNA},
        {"130312 temperature reserved", 130312, {0x00, 0x00, 0x00, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF},
         "Actual Temperature", temperature, N2kDoubleNA},
        {"126992 date reserved", 126992, {0x00, 0xF0, 0xFD, 0xFF, 0x00, 0x00, 0x00, 0x00}, "Date", date, N2kDoubleNA},
    };
    std::vector<std::string> lines;
    for (size_t i = 0; i < std::size(markers); ++i)
    {
        N2KMsg msg(static_cast<uint8_t>(i + 1));
        // PGN and bytes are set by hand, as from a foreign device, so that our setters have no
        // part in what the parsers are given.
        msg.SetPGN(markers[i].pgn);
        // Fills the priority column of the plain line; this test does not compare it.
        msg.Priority = 2;
        // Each AddByte extends the payload, and PlainLine takes the length from there, so the
        // eight bytes of a row give a length of 8.
        for (uint8_t byte : markers[i].bytes)
            msg.AddByte(byte);
        lines.push_back(PlainLine(msg));
    }
    // Same lookup by source address as in CheckDecoded, here with the index in markers plus 1.
    std::map<int, rapidjson::Document> bySource;
    for (const std::string& line : CanboatDecoder::Decode(lines))
    {
        rapidjson::Document doc;
        doc.Parse(line.c_str());
        ASSERT_FALSE(doc.HasParseError()) << "not JSON: " << line;
        bySource[doc["src"].GetInt()] = std::move(doc);
    }
    for (size_t i = 0; i < std::size(markers); ++i)
    {
        const Marker& m = markers[i];
        SCOPED_TRACE(m.what);
        auto found = bySource.find(static_cast<int>(i + 1));
        ASSERT_NE(found, bySource.end()) << "not decoded";
        ASSERT_TRUE(found->second.HasMember("fields"));
        // Yields a pointer, null when the field is absent from the output. That counts as "no
        // value" just like a JSON null, so both are accepted below.
        const rapidjson::Value* value = CanboatDecoder::Find(found->second["fields"], m.field);
        // Built afresh from the raw bytes and not from the decoder's output, so the two readings
        // stay independent of each other.
        N2KMsg msg(static_cast<uint8_t>(i + 1));
        msg.SetPGN(m.pgn);
        for (uint8_t byte : m.bytes)
            msg.AddByte(byte);
        const double ours = m.parse(msg);
        // An exact comparison is right here, since N2kDoubleNA is a fixed marker copied into the
        // table and not the result of a calculation.
        if (m.number == N2kDoubleNA)
        {
            EXPECT_TRUE(value == nullptr || value->IsNull()) << "the decoder gives a value";
            // Exact as well: the parser has to return the marker itself. A scaled marker, such as
            // 655.34 for a speed of 0xFFFE, fails here.
            EXPECT_EQ(ours, N2kDoubleNA);
        }
        else
        {
            // Guards the GetDouble call below against a null pointer and a value of another type.
            ASSERT_TRUE(value != nullptr && value->IsNumber()) << "the decoder gives no number";
            // Both readings are compared with the table and not with each other, so a failure
            // tells which side is off. For the speed row, a raw count wrong by one would differ by
            // 0.01, far more than the tolerance.
            EXPECT_NEAR(value->GetDouble(), m.number, 1e-6);
            EXPECT_NEAR(ours, m.number, 1e-6);
        }
    }
}

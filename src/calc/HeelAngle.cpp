/*
 * Turns the raw accelerometer and gyro counts of the first interface board into heel, trim and
 * rotation rates, and gives callers these or the values of an external source. Board items arrive
 * in Update and fill per-axis rings; an item with all three accelerometer axes then runs the heel,
 * gyro and calibration steps in that order, all under m_mutex. Tables of signed axes map the
 * sensor's axes to the boat's for each mounting. Results are published under the board's sender
 * pair, while GetHeelTrim and GetRollPitchYawRate read the data store by m_heelSourcePair, which
 * configuration and NMEA 2000 notices can change.
 */
#include "calc/HeelAngle.h"

#include "n2k/CanSourceBinding.h"
#include "calc/HardwareVersion.h"
#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "config/DatabaseAccess.h"
#include "core/Angle.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/StringUtils.h"
#include "n2k/CanListener.h"
#include "store/DataStore.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace
{
// Sender pairs are (sender << 8) | instance, so this is sender 0x0E with instance 0.
constexpr unsigned short cBoardPair = 0x0E00;
constexpr unsigned short cProcessorPair = 0x0F00;
constexpr int cMaxAgeMs = 5000;
// Equals 32768 / 125: a full-scale 16-bit count stands for 125 degrees per second.
constexpr double cGyroCountsPerDegreePerSecond = 262.144;
constexpr double cGPerCount = 6.103515625e-05;  // 16384 counts per g
// One count is 1/512 degree, counted from cTemperatureZero: raw 512 gives 512 * 0.001953125 + 23 =
// 24.0.
constexpr double cTemperatureScale = 0.001953125;
constexpr double cTemperatureZero = 23.0;
constexpr double cMaxG = 1.01;
constexpr size_t cCalibrationSamples = 100;
constexpr int32_t cCountsPerG = 16384;
const int32_t cDefaultCentres[3] = {2046, 2037, 2052};
constexpr int32_t cDefaultOffset = 410;
// The three key tables run in x, y, z order, parallel to m_axes, so that one index serves both the
// axis and its key.
const std::string* const cOffsetKeys[3] = {&Key::cXOffset, &Key::cYOffset, &Key::cZOffset};
const std::string* const cCentreKeys[3] = {&Key::cXCentre, &Key::cYCentre, &Key::cZCentre};
const std::string* const cGyroOffsetKeys[3] = {&Key::cXGyroOffset, &Key::cYGyroOffset, &Key::cZGyroOffset};
constexpr double cNaN = std::numeric_limits<double>::quiet_NaN();

// An axis with its sign: 1 x, 2 y, 3 z; negative for the opposite direction.
using SignedAxis = int;

// The axis must be 1 to 3 or -1 to -3; 0 would index before the array. Example: axis -2 with v =
// {0, 0.5, 0} gives -0.5.
double Pick(SignedAxis axis, const double v[3])
{
    const double value = v[std::abs(axis) - 1];
    return axis < 0 ? -value : value;
}

// atan(p / sqrt(q^2 + r^2)) in degrees for the signed axis p and the two other axes;
// false when the root is 0.
bool TiltAngle(SignedAxis numerator, const double v[3], double& degrees)
{
    const int index = std::abs(numerator) - 1;
    // The modulo wraps round to the two remaining axes: for axis 2 (index 1) these are v[2] and
    // v[0].
    const double q = v[(index + 1) % 3];
    const double r = v[(index + 2) % 3];
    const double root = std::sqrt(q * q + r * r);
    // On this path degrees keeps its old value, so callers preset it with NaN to recognise a
    // missing angle. The root is 0 when gravity lies wholly along the numerator axis.
    if (root == 0.0)
        return false;
    degrees = std::atan(Pick(numerator, v) / root) * Angle::cDegreesPerRadian;
    return true;
}

// Uses the same Angle normalisation that GetHeelTrim applies after adding the offsets, so
// published and returned angles follow one range rule.
double Fold180(double degrees)
{
    Angle angle;
    angle.SetDegrees(degrees);
    angle.NormaliseDegrees(true);
    return angle.Degrees();
}

// The four-quadrant arctangent in degrees, in (-180, 180]; 0 for (0, 0).
double Quadrant(double n, double d)
{
    if (n == 0.0 && d == 0.0)
        return 0.0;
    return Fold180(std::atan2(n, d) * Angle::cDegreesPerRadian);
}

double ClampG(double value)
{
    // NaN has to leave early: std::min(cMaxG, NaN) yields cMaxG, so an axis without a value would
    // otherwise come out as 1.01 g.
    if (std::isnan(value))
        return value;
    return std::max(-cMaxG, std::min(cMaxG, value));
}

// One mounting case for hardware version 2. Heel is the four-quadrant arctangent of heelN over
// heelD, trim that of trimN over trimD, so both can pass 90 degrees. Each pair of mounting and
// selector occurs once.
struct V2Row
{
    int mounting;
    int selector;  // back plate when vertical, cable exit when horizontal
    SignedAxis heelN, heelD, trimN, trimD;
};
const V2Row cV2Rows[] = {
    {HeelAngle::eMountingVertical, HeelAngle::eBackPlateForward, 1, -2, -3, -2},
    {HeelAngle::eMountingVertical, HeelAngle::eBackPlateAft, -1, -2, 3, -2},
    {HeelAngle::eMountingVertical, HeelAngle::eBackPlateStarboard, 3, -2, 1, -2},
    {HeelAngle::eMountingVertical, HeelAngle::eBackPlatePort, -3, -2, -1, -2},
    {HeelAngle::eMountingHorizontal, HeelAngle::eCableExitForward, -1, 3, 2, 3},
    {HeelAngle::eMountingHorizontal, HeelAngle::eCableExitAft, 1, 3, -2, 3},
    {HeelAngle::eMountingHorizontal, HeelAngle::eCableExitPort, 2, 3, 1, 3},
    {HeelAngle::eMountingHorizontal, HeelAngle::eCableExitStarboard, -2, 3, -1, 3},
};

// One mounting case for the tilt formula of CalculateHeelTrimV3. Each entry names the axis whose
// tilt against the other two is the angle, which keeps results within 90 degrees either way.
// Combinations without a row, such as a horizontal mounting with no cable exit, produce no angle.
struct V3Row
{
    int mounting, backPlate, cableExit;
    SignedAxis heel, trim;
};
const V3Row cV3Rows[] = {
    {HeelAngle::eMountingVertical, HeelAngle::eBackPlateForward, HeelAngle::eCableExitNone, 2, -3},
    {HeelAngle::eMountingVertical, HeelAngle::eBackPlateForward, HeelAngle::eCableExitPort, -1, -3},
    {HeelAngle::eMountingVertical, HeelAngle::eBackPlateForward, HeelAngle::eCableExitStarboard, 1, -3},
    {HeelAngle::eMountingVertical, HeelAngle::eBackPlateAft, HeelAngle::eCableExitNone, -2, 3},
    {HeelAngle::eMountingVertical, HeelAngle::eBackPlateAft, HeelAngle::eCableExitPort, -1, 3},
    {HeelAngle::eMountingVertical, HeelAngle::eBackPlateAft, HeelAngle::eCableExitStarboard, 1, 3},
    {HeelAngle::eMountingVertical, HeelAngle::eBackPlateStarboard, HeelAngle::eCableExitNone, 3, 2},
    {HeelAngle::eMountingVertical, HeelAngle::eBackPlateStarboard, HeelAngle::eCableExitForward, 3, -1},
    {HeelAngle::eMountingVertical, HeelAngle::eBackPlateStarboard, HeelAngle::eCableExitAft, 3, 1},
    {HeelAngle::eMountingVertical, HeelAngle::eBackPlatePort, HeelAngle::eCableExitNone, -3, -2},
    {HeelAngle::eMountingVertical, HeelAngle::eBackPlatePort, HeelAngle::eCableExitForward, -3, -1},
    {HeelAngle::eMountingVertical, HeelAngle::eBackPlatePort, HeelAngle::eCableExitAft, -3, 1},
    {HeelAngle::eMountingHorizontal, HeelAngle::eBackPlateDown, HeelAngle::eCableExitForward, -2, -1},
    {HeelAngle::eMountingHorizontal, HeelAngle::eBackPlateDown, HeelAngle::eCableExitAft, 2, 1},
    {HeelAngle::eMountingHorizontal, HeelAngle::eBackPlateDown, HeelAngle::eCableExitPort, -1, 2},
    {HeelAngle::eMountingHorizontal, HeelAngle::eBackPlateDown, HeelAngle::eCableExitStarboard, 1, -2},
    {HeelAngle::eMountingHorizontal, HeelAngle::eBackPlateUp, HeelAngle::eCableExitForward, 2, -1},
    {HeelAngle::eMountingHorizontal, HeelAngle::eBackPlateUp, HeelAngle::eCableExitAft, -2, 1},
    {HeelAngle::eMountingHorizontal, HeelAngle::eBackPlateUp, HeelAngle::eCableExitPort, -1, -2},
    {HeelAngle::eMountingHorizontal, HeelAngle::eBackPlateUp, HeelAngle::eCableExitStarboard, 1, 2},
};

// Horizontal rows use this wildcard, as their gyro mapping depends on the cable exit alone.
constexpr int cAnyBackPlate = -1;
// Maps the sensor's rates to the boat's. Each row uses all three axes once, with a sign, so no
// rate is taken twice or lost; a new row has to keep to that.
struct GyroRow
{
    int mounting, backPlate, cableExit;
    SignedAxis heel, pitch, yaw;
};
const GyroRow cGyroRows[] = {
    {HeelAngle::eMountingHorizontal, cAnyBackPlate, HeelAngle::eCableExitForward, -1, -2, 3},
    {HeelAngle::eMountingHorizontal, cAnyBackPlate, HeelAngle::eCableExitAft, 1, 2, 3},
    {HeelAngle::eMountingHorizontal, cAnyBackPlate, HeelAngle::eCableExitPort, -2, 1, 3},
    {HeelAngle::eMountingHorizontal, cAnyBackPlate, HeelAngle::eCableExitStarboard, 2, -1, 3},
    {HeelAngle::eMountingVertical, HeelAngle::eBackPlateForward, HeelAngle::eCableExitNone, 3, 2, -1},
    {HeelAngle::eMountingVertical, HeelAngle::eBackPlateForward, HeelAngle::eCableExitPort, 3, 1, 2},
    {HeelAngle::eMountingVertical, HeelAngle::eBackPlateForward, HeelAngle::eCableExitStarboard, 3, -1, -2},
    {HeelAngle::eMountingVertical, HeelAngle::eBackPlateAft, HeelAngle::eCableExitNone, -3, -2, -1},
    {HeelAngle::eMountingVertical, HeelAngle::eBackPlateAft, HeelAngle::eCableExitPort, -3, 1, -2},
    {HeelAngle::eMountingVertical, HeelAngle::eBackPlateAft, HeelAngle::eCableExitStarboard, -3, -1, 2},
    {HeelAngle::eMountingVertical, HeelAngle::eBackPlateStarboard, HeelAngle::eCableExitNone, -2, 3, -1},
    {HeelAngle::eMountingVertical, HeelAngle::eBackPlateStarboard, HeelAngle::eCableExitForward, -1, 3, 2},
    {HeelAngle::eMountingVertical, HeelAngle::eBackPlateStarboard, HeelAngle::eCableExitAft, 1, 3, -2},
    {HeelAngle::eMountingVertical, HeelAngle::eBackPlatePort, HeelAngle::eCableExitNone, 2, -3, -1},
    {HeelAngle::eMountingVertical, HeelAngle::eBackPlatePort, HeelAngle::eCableExitForward, -1, -3, -2},
    {HeelAngle::eMountingVertical, HeelAngle::eBackPlatePort, HeelAngle::eCableExitAft, 1, -3, 2},
};

// Knows three words; anything else, forward, up and down included, gives the caller's fallback.
// LoadConfig therefore tests for forward and up itself after the call.
int BackPlateFromWord(const std::string& word, int other)
{
    if (string_compare(word, Key::cAft))
        return HeelAngle::eBackPlateAft;
    if (string_compare(word, "Starboard"))
        return HeelAngle::eBackPlateStarboard;
    if (string_compare(word, "Port"))
        return HeelAngle::eBackPlatePort;
    return other;
}

// Works like BackPlateFromWord: forward is not among its words, so the caller passes it as the
// fallback or tests for it afterwards.
int CableExitFromWord(const std::string& word, int other)
{
    if (string_compare(word, Key::cAft))
        return HeelAngle::eCableExitAft;
    if (string_compare(word, "Starboard"))
        return HeelAngle::eCableExitStarboard;
    if (string_compare(word, "Port"))
        return HeelAngle::eCableExitPort;
    return other;
}
} // namespace

HeelAngle::HeelAngle(ConfigManager& config, DatabaseAccess* database, DataStore& dataStore,
                     MessageQueue<DataItem>* messageQueue)
    : IDataItemObserver(messageQueue), m_config(config), m_database(database), m_dataStore(dataStore)
{
    // Comes before the subscriptions, because a device notice is compared with the source pair and
    // device id that this call sets.
    LoadConfig();
    CanListener::Subscribe(this);
    if (m_messageQueue != nullptr)
    {
        m_messageQueue->Subscribe(eSenderConfig, this);
        m_messageQueue->Subscribe(eSenderMainInterfaceBoard, this);
    }
}

HeelAngle::~HeelAngle()
{
    CanListener::Unsubscribe(this);
    // Update works on the rings: no delivery may run while they go away.
    LeaveBus();
}

// Enabled means that the board's own sensor supplies the heel; otherwise the source setting picks
// an NMEA 0183, NMEA 2000 or analogue sender. All members are set under one lock, so a reader
// never meets a half-loaded configuration. While disabled, the axis values and the mounting keep
// what they held before.
void HeelAngle::LoadConfig()
{
    EventLogger::LogEvent("Loading configuration for Heel / Trim calculation Module");
    const bool enabled = m_config.GetBoolValue(Section::cHeel, Key::cEnabled);
    unsigned short pair = cBoardPair;
    // Only an NMEA 2000 source keeps a device id: one left from an earlier setting would
    // still be followed and move the heel source to that device.
    uint64_t uniqueId = 0;
    if (!enabled)
    {
        switch (Sender::GetSenderIdFromString(m_config.GetStringValue(Section::cHeel, Key::cSource)))
        {
        case eSenderNMEA0183:
            // The mask keeps the instance within the low byte, so it cannot alter the sender in
            // the high byte: instance 2 gives 0x0C02.
            pair = static_cast<unsigned short>(0x0C00 | (m_config.GetIntValue(Section::cHeel, Key::cInstance) & 0xFF));
            break;
        case eSenderCanBus:
            // Asks the device registry: not under m_mutex, which its notices take.
            pair = CanSourceBinding::LoadPair(m_config, Section::cHeel, uniqueId);
            break;
        default:
            pair = cAnalogueHeelPair;
            break;
        }
    }

    std::lock_guard<std::mutex> lock(m_mutex);
    m_enabled = enabled;
    m_heelSourcePair = pair;
    m_uniqueId = uniqueId;
    if (enabled)
    {
        // Where this holds, an offset of 0 is replaced by 410, since hardware version 2 divides by
        // the offset. The formula that adds the offset to the counts can work with 0, so there a
        // configured 0 is kept.
        const bool countsPerG = HardwareVersion::hardwareVersion < 3 && HardwareVersion::interfaceVersion != 2;
        for (int i = 0; i < 3; ++i)
        {
            AxisConfigInfo& axis = m_axes[static_cast<size_t>(i)];
            axis.m_centre = m_config.GetIntValue(Section::cHeel, *cCentreKeys[i]);
            if (axis.m_centre == 0)
                axis.m_centre = cDefaultCentres[i];
            axis.m_offset = m_config.GetIntValue(Section::cHeel, *cOffsetKeys[i]);
            if (axis.m_offset == 0 && countsPerG)
                axis.m_offset = cDefaultOffset;
            axis.m_gyroOffset = static_cast<int16_t>(m_config.GetIntValue(Section::cGyroData, *cGyroOffsetKeys[i]));
        }
        // Starting values for keys that are not set. The direction word then fills the cable exit
        // of a horizontal mounting or the back plate of a vertical one, and the separate back
        // plate and cable exit keys, read later, override it. Example: horizontal with direction
        // aft and no further keys ends as plate down, exit aft.
        m_backPlate = eBackPlateDown;
        m_cableExit = eCableExitNone;
        const std::string direction = m_config.GetStringValue(Section::cHeel, Key::cDirection);
        if (string_compare(m_config.GetStringValue(Section::cHeel, Key::cOrientation), Key::cHorizontal))
        {
            m_mounting = eMountingHorizontal;
            m_cableExit = CableExitFromWord(direction, eCableExitForward);
        }
        else
        {
            m_mounting = eMountingVertical;
            m_backPlate = BackPlateFromWord(direction, eBackPlateForward);
        }
        const std::string backPlate = m_config.GetStringValue(Section::cHeel, Key::cBackPlate);
        if (!backPlate.empty())
        {
            // A word that is not recognised ends as plate down, just as the word for down does; it
            // does not fall back to the plate taken from the direction.
            m_backPlate = BackPlateFromWord(backPlate, eBackPlateDown);
            if (string_compare(backPlate, Key::cForward))
                m_backPlate = eBackPlateForward;
            else if (string_compare(backPlate, Key::cUp))
                m_backPlate = eBackPlateUp;
        }
        const std::string cableExit = m_config.GetStringValue(Section::cHeel, Key::cCableExit);
        if (!cableExit.empty())
        {
            m_cableExit = CableExitFromWord(cableExit, eCableExitNone);
            if (string_compare(cableExit, Key::cForward))
                m_cableExit = eCableExitForward;
        }
        // Runs before the lock is released, so a back plate that it corrects is not visible to
        // other threads in its first form.
        ValidateLocked();
    }
    // Read whether or not the board sensor is enabled, because GetHeelTrim adds the offsets to the
    // angles of whichever source is current.
    m_heelOffset = m_config.GetCheckedDouble(Section::cHeel, Key::cHeelOffset, 0.0, -90.0, 90.0);
    m_trimOffset = m_config.GetCheckedDouble(Section::cHeel, Key::cTrimOffset, 0.0, -90.0, 90.0);
}

// For callers that do not hold m_mutex. LoadConfig calls ValidateLocked directly, as std::mutex
// must not be locked twice by one thread.
void HeelAngle::ValidateConfiguration()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ValidateLocked();
}

// The caller holds m_mutex. A horizontal mounting with a sideways plate is corrected to plate
// down. A vertical mounting whose cable exit contradicts its plate is logged and left as it is:
// cV3Rows and cGyroRows have no row for it, so neither angles nor rates come from them, while
// cV2Rows ignores the exit of a vertical mounting.
void HeelAngle::ValidateLocked()
{
    if (m_mounting == eMountingHorizontal && m_backPlate != eBackPlateDown && m_backPlate != eBackPlateUp)
    {
        EventLogger::Error("Incorrect back plate config");
        m_backPlate = eBackPlateDown;
    }
    else if (m_mounting == eMountingVertical &&
             (((m_backPlate == eBackPlateForward || m_backPlate == eBackPlateAft) &&
               (m_cableExit == eCableExitForward || m_cableExit == eCableExitAft)) ||
              ((m_backPlate == eBackPlateStarboard || m_backPlate == eBackPlatePort) &&
               (m_cableExit == eCableExitPort || m_cableExit == eCableExitStarboard))))
    {
        EventLogger::Error("Incorrect Cable Exit config");
    }
}

void HeelAngle::Update(const DataItem& item)
{
    if (item.m_sender == eSenderConfig)
    {
        // LoadConfig takes m_mutex itself, so this branch has to stay ahead of the lock below.
        if (item.m_configId == eConfigHeel || item.m_configId == eConfigReloadAll)
            LoadConfig();
        return;
    }
    // Only the first interface board carries the sensor that the boat's heel comes from.
    if (item.m_sender != eSenderMainInterfaceBoard || item.m_instance != eInstanceInternal)
        return;

    // Held to the end of the method: CalculateHeelAngle, CalculateGyros and CalibrateSensor touch
    // the axes without locking and depend on it.
    std::lock_guard<std::mutex> lock(m_mutex);
    bool axes[3] = {false, false, false};
    for (const auto& element : item.m_elements)
    {
        const int16_t raw = static_cast<int16_t>(element->m_raw);
        switch (element->m_fieldId)
        {
        case eFieldRawAccelerometerX:
        case eFieldRawAccelerometerY:
        case eFieldRawAccelerometerZ:
        {
            // Needs the X, Y and Z field ids to be consecutive, in the order of m_axes; the gyro
            // case below relies on the same.
            const size_t index = static_cast<size_t>(element->m_fieldId - eFieldRawAccelerometerX);
            m_axes[index].m_lastRawAccelerometer = raw;
            m_axes[index].m_accelerometerRing->Push(raw);
            axes[index] = true;
            break;
        }
        case eFieldRawGyroX:
        case eFieldRawGyroY:
        case eFieldRawGyroZ:
        {
            AxisConfigInfo& axis = m_axes[static_cast<size_t>(element->m_fieldId - eFieldRawGyroX)];
            axis.m_lastRawGyro = raw;
            axis.m_gyroRing->Push(raw);
            // The ring's mean serves as the zero rate, and the new count is pushed before the mean
            // is taken. With a mean of 10 and a raw count of 272 the rate is 262 / 262.144, about
            // 1 degree per second.
            axis.m_gyroRate = (raw - axis.m_gyroRing->Mean()) / cGyroCountsPerDegreePerSecond;
            break;
        }
        case eFieldBMI160RawTemp:
        {
            if (Bus() == nullptr)
                break;
            DataItem temperature(cProcessorPair, eConfigNone, this);
            temperature.AddFloatDataElement(eFieldBMI160Temperature, raw * cTemperatureScale + cTemperatureZero,
                                            true);
            Bus()->PublishData(std::move(temperature));
            break;
        }
        default:
            break;
        }
    }
    // An item lacking an accelerometer axis just feeds the rings; the calculation waits for the
    // next complete one. Gyro fields are not required, so CalculateGyros may work with earlier
    // rates. Calibration comes last, so its new offsets cannot affect the angles of the item that
    // completes it.
    if (axes[0] && axes[1] && axes[2])
    {
        CalculateHeelAngle();
        CalculateGyros();
        if (m_calibrating)
            CalibrateSensor();
    }
}

// The caller holds m_mutex. Heel and trim start as NaN and become numbers when the formula for the
// hardware version finds a matching mounting row; otherwise the item goes out without angles. A
// hardware version outside 1 to 5 publishes nothing.
void HeelAngle::CalculateHeelAngle()
{
    DataItem item(eSenderMainInterfaceBoard, eInstanceInternal, this, 'A');
    double heel = cNaN;
    double trim = cNaN;
    const int32_t hardware = HardwareVersion::hardwareVersion;
    if (hardware < 1 || hardware > 5)
        return;
    // From version 3 on the offsets are read again for each complete item, so a value put into
    // m_offset elsewhere lasts until the next one.
    if (hardware >= 3)
        for (int i = 0; i < 3; ++i)
            m_axes[static_cast<size_t>(i)].m_offset = m_config.GetIntValue(Section::cHeel, *cOffsetKeys[i]);

    double means[3];
    for (size_t i = 0; i < 3; ++i)
        means[i] = m_axes[i].m_accelerometerRing->Mean();
    // Hardware version 1 with an interface version other than 2 takes neither branch below, so
    // these stay NaN and no angle is added.
    double x = cNaN, y = cNaN, z = cNaN;
    if (hardware == 2)
    {
        // Here the offset is the divisor, in counts per g: mean 2456, centre 2046 and offset 410
        // give x = -(410) / 410 = -1 g. The y axis keeps its sign, unlike x and z, and the signs
        // in cV2Rows are matched to that.
        x = -(means[0] - m_axes[0].m_centre) / m_axes[0].m_offset;
        y = (means[1] - m_axes[1].m_centre) / m_axes[1].m_offset;
        z = -(means[2] - m_axes[2].m_centre) / m_axes[2].m_offset;
        // An offset (counts per g) of 0 scales to infinities, whose arctangents would be
        // finite but meaningless angles.
        if (std::isfinite(x) && std::isfinite(y) && std::isfinite(z))
            CalculateHeelTrimV2(x, y, z, heel, trim);
    }
    else if (hardware != 1 || HardwareVersion::interfaceVersion == 2)
    {
        // Here the offset is a correction in counts: mean 16284 plus offset 100 is 16384, which is
        // 1 g. The signs differ from the version 2 formula, so rows cannot be moved between
        // cV2Rows and cV3Rows.
        x = ClampG((means[0] + m_axes[0].m_offset) * cGPerCount);
        y = -ClampG((means[1] + m_axes[1].m_offset) * cGPerCount);
        z = -ClampG((means[2] + m_axes[2].m_offset) * cGPerCount);
        CalculateHeelTrimV3(x, y, z, heel, trim);
    }
    item.AddFloatDataElement(eFieldCalcAccelerometerX, ClampG(x), true);
    item.AddFloatDataElement(eFieldCalcAccelerometerY, ClampG(y), true);
    item.AddFloatDataElement(eFieldCalcAccelerometerZ, ClampG(z), true);
    // Uses the values before the clamp of the lines above. On hardware version 2 an x of 1.5 is
    // thus published as 1.01 but enters the total as 1.5.
    item.AddFloatDataElement(eFieldCalcTotalGravity, std::sqrt(x * x + y * y + z * z), true);
    // Heel and trim go out together or not at all, so an item never carries one without the other.
    if (std::isfinite(heel) && std::isfinite(trim))
    {
        Angle heelAngle;
        heelAngle.SetDegrees(Fold180(heel));
        Angle trimAngle;
        trimAngle.SetDegrees(Fold180(trim));
        item.AddAngleDataElement(eFieldHeelAngleDeg, heelAngle, true);
        item.AddAngleDataElement(eFieldTrimAngle, trimAngle, true);
    }
    if (Bus() != nullptr)
        Bus()->PublishData(std::move(item));
}

// Leaves heel and trim untouched when no row matches, hence the caller's NaN presets. Example for
// a vertical mounting with the plate forward: x = 0.5, y = -0.866, z = 0 gives heel = atan2(0.5,
// 0.866) = 30 degrees and trim 0.
void HeelAngle::CalculateHeelTrimV2(double x, double y, double z, double& heel, double& trim) const
{
    const double v[3] = {x, y, z};
    const int selector = m_mounting == eMountingVertical ? m_backPlate : m_cableExit;
    for (const V2Row& row : cV2Rows)
    {
        if (row.mounting != m_mounting || row.selector != selector)
            continue;
        heel = Quadrant(Pick(row.heelN, v), Pick(row.heelD, v));
        trim = Quadrant(Pick(row.trimN, v), Pick(row.trimD, v));
        return;
    }
}

void HeelAngle::CalculateHeelTrimV3(double x, double y, double z, double& heel, double& trim) const
{
    const double v[3] = {x, y, z};
    for (const V3Row& row : cV3Rows)
    {
        if (row.mounting != m_mounting || row.backPlate != m_backPlate || row.cableExit != m_cableExit)
            continue;
        // The results can be ignored: when TiltAngle fails, the angle stays at the caller's NaN,
        // and CalculateHeelAngle then leaves out both angles.
        TiltAngle(row.heel, v, heel);
        TiltAngle(row.trim, v, trim);
        return;
    }
}

// Takes a fixed mapping, y for heel and x for trim, without regard to the mounting. Example: (0.5,
// 0, 0.866) gives heel 0 and trim 30 degrees. An angle whose root is 0 keeps the value the caller
// passed in.
void HeelAngle::CalculateAngle3Axis(double x, double y, double z, double& heel, double& trim)
{
    const double v[3] = {x, y, z};
    TiltAngle(2, v, heel);
    TiltAngle(1, v, trim);
}

// The caller holds m_mutex. Without a matching row the rates stay NaN, no element is added and
// nothing is published. Example: a horizontal mounting with the cable exit to port takes heel from
// -y, pitch from x and yaw from z.
void HeelAngle::CalculateGyros()
{
    const double g[3] = {m_axes[0].m_gyroRate, m_axes[1].m_gyroRate, m_axes[2].m_gyroRate};
    double rates[3] = {cNaN, cNaN, cNaN};
    for (const GyroRow& row : cGyroRows)
    {
        if (row.mounting != m_mounting || row.cableExit != m_cableExit ||
            (row.backPlate != cAnyBackPlate && row.backPlate != m_backPlate))
            continue;
        rates[0] = Pick(row.heel, g);
        rates[1] = Pick(row.pitch, g);
        rates[2] = Pick(row.yaw, g);
        break;
    }
    DataItem item(eSenderMainInterfaceBoard, eInstanceInternal, this, 'A');
    const eFieldId fields[3] = {eFieldHeelGyroRate, eFieldPitchGyroRate, eFieldYawGyroRate};
    for (size_t i = 0; i < 3; ++i)
        if (std::isfinite(rates[i]))
            item.AddFloatDataElement(fields[i], rates[i], true);
    if (!item.m_elements.empty() && Bus() != nullptr)
        Bus()->PublishData(std::move(item));
}

bool HeelAngle::GetHeelTrim(Angle& heel, Angle& trim)
{
    unsigned short pair = cBoardPair;
    double heelOffset = 0.0;
    double trimOffset = 0.0;
    {
        // Copies the pair and offsets together, then releases the lock before the data store is
        // read, so the store is not called under m_mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        pair = m_heelSourcePair;
        heelOffset = m_heelOffset;
        trimOffset = m_trimOffset;
    }
    Angle heelRead;
    m_dataStore.RetrieveAngleData(eFieldHeelAngleDeg, pair, heelRead, cMaxAgeMs);
    heel = heelRead + heelOffset;
    // The sum can leave the half-circle range: 179 degrees plus an offset of 5 is 184, which folds
    // to -176.
    heel.NormaliseDegrees(true);
    Angle trimRead;
    m_dataStore.RetrieveAngleData(eFieldTrimAngle, pair, trimRead, cMaxAgeMs);
    trim = trimRead + trimOffset;
    trim.NormaliseDegrees(true);
    // Success is judged by the angles themselves, not by the results of the two reads. Both
    // outputs have been written even when this is false, so a caller must check the result before
    // using them.
    return std::isfinite(heel.Degrees()) && std::isfinite(trim.Degrees());
}

// Looks up each rate separately, first from the heel source and then from the board, so an
// external source that sends angles without rates still gets the board's gyros. The three rates
// may therefore come from different senders.
bool HeelAngle::GetRollPitchYawRate(double& heelRate, double& pitchRate, double& yawRate)
{
    unsigned short pair = cBoardPair;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        pair = m_heelSourcePair;
    }
    auto rate = [&](eFieldId field) {
        double value = cNaN;
        if (!m_dataStore.RetrieveFloatData(field, pair, value, cMaxAgeMs) &&
            !m_dataStore.RetrieveFloatData(field, cBoardPair, value, cMaxAgeMs))
            value = cNaN;
        return value;
    };
    heelRate = rate(eFieldHeelGyroRate);
    pitchRate = rate(eFieldPitchGyroRate);
    yawRate = rate(eFieldYawGyroRate);
    // Yaw does not count here: the result can be true with yawRate NaN, which a caller using yaw
    // has to test for.
    return std::isfinite(heelRate) && std::isfinite(pitchRate);
}

void HeelAngle::CanDeviceUpdated(eSourceType type, unsigned long uniqueId, unsigned char address)
{
    if (!CanSourceBinding::Accepts(type, uniqueId, eSourceSensor))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Splits the pair into sender (high byte) and instance (low byte) for Follow. The pair is
    // rebuilt from the instance only if Follow returns true; otherwise the source stays as it was.
    eSenderInstance instance = static_cast<eSenderInstance>(m_heelSourcePair & 0xFF);
    if (CanSourceBinding::Follow(m_database, Section::cHeel, static_cast<eSenderId>(m_heelSourcePair >> 8),
                                 m_uniqueId, instance, uniqueId, address))
        m_heelSourcePair = CanSourceBinding::SenderPair(instance);
}

// Arms the calibration and returns; the samples are collected by later Update calls. A call during
// a running calibration changes nothing, so the samples gathered so far are kept.
void HeelAngle::StartCalibration()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_calibrating)
        return;
    // On hardware version 2 the offsets are the counts per g: level readings would
    // overwrite them with a few counts and wreck every later heel.
    if (HardwareVersion::hardwareVersion == 2)
    {
        EventLogger::ErrorRateLimit(cCalibrationRefusedLogId,
                                    "Heel sensor calibration refused: hardware version 2 keeps its counts per g in the offsets");
        return;
    }
    // All axes are cleared together because CalibrateSensor takes the sample count of axis 0 as
    // the count for all three.
    for (AxisConfigInfo& axis : m_axes)
    {
        axis.m_gyroOffset = 0;
        axis.m_calibrationGyroSamples.clear();
        axis.m_calibrationAccelerometerSamples.clear();
    }
    m_calibrating = true;
}

bool HeelAngle::IsCalibrating()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calibrating;
}

// Runs once per complete item, with m_mutex held by Update. The first 100 calls each store one raw
// gyro and one raw accelerometer count per axis; the 101st stores nothing, ends the calibration
// and computes the offsets from the averages.
void HeelAngle::CalibrateSensor()
{
    if (m_axes[0].m_calibrationGyroSamples.size() < cCalibrationSamples)
    {
        for (AxisConfigInfo& axis : m_axes)
            axis.m_calibrationGyroSamples.push_back(axis.m_lastRawGyro);
        for (AxisConfigInfo& axis : m_axes)
            axis.m_calibrationAccelerometerSamples.push_back(axis.m_lastRawAccelerometer);
        return;
    }
    m_calibrating = false;
    // Needs at least one sample, as it divides by the count; the size check above ensures 100.
    // Integer division drops the fraction towards zero: a sum of -150 over 100 samples gives -1.
    auto average = [](const std::vector<int16_t>& samples) {
        int64_t sum = 0;
        for (int16_t sample : samples)
            sum += sample;
        return static_cast<int32_t>(sum / static_cast<int64_t>(samples.size()));
    };
    for (size_t i = 0; i < 3; ++i)
    {
        const int32_t offset = average(m_axes[i].m_calibrationGyroSamples);
        if (m_database != nullptr)
            m_database->QueueDatabaseUpdate(Section::cGyroData, *cGyroOffsetKeys[i], std::to_string(offset));
        // The cast loses nothing, since an average of 16-bit samples fits into 16 bits. The member
        // is set even without a database, in which case the offset is not queued for storing.
        m_axes[i].m_gyroOffset = static_cast<int16_t>(offset);
    }
    // StartCalibration tests the version too; this second test covers a version that reads as 2 by
    // the time the samples are complete. The gyro offsets have already been updated at this point.
    if (HardwareVersion::hardwareVersion == 2)
    {
        EventLogger::ErrorRateLimit(cOffsetsKeptLogId,
                                    "Heel sensor calibration: offsets not changed on hardware version 2");
        return;
    }
    for (size_t i = 0; i < 3; ++i)
    {
        // The offset is what brings the average to 0, +16384 or -16384 counts when added.
        // Examples: 120 gives -120, 16300 gives 84, -16300 gives -84. An average of exactly 2000
        // or -2000 still counts as level.
        const int32_t a = average(m_axes[i].m_calibrationAccelerometerSamples);
        // Level within 2000 counts; otherwise the axis points along +1 g or -1 g.
        int32_t offset = -a;
        if (a > 2000)
            offset = cCountsPerG - a;
        else if (a < -2000)
            offset = -cCountsPerG - a;
        if (m_database != nullptr)
            m_database->QueueDatabaseUpdate(Section::cHeel, *cOffsetKeys[i], std::to_string(offset));
        m_axes[i].m_offset = offset;
    }
}

// The lock matters because both a configuration reload and a device notice can replace the pair.
unsigned short HeelAngle::GetHeelSourcePair()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_heelSourcePair;
}

int HeelAngle::GetMounting()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mounting;
}

int HeelAngle::GetBackPlate()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_backPlate;
}

int HeelAngle::GetCableExit()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cableExit;
}

// Axis is 0 for x, 1 for y, 2 for z. Any other value makes at() throw std::out_of_range; a
// negative one turns into a huge index in the cast and ends the same way. The four values are read
// under one lock and so belong together.
HeelAngle::AxisCalibration HeelAngle::GetAxisCalibration(int axis)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const AxisConfigInfo& info = m_axes.at(static_cast<size_t>(axis));
    return {info.m_centre, info.m_offset, info.m_gyroOffset, info.m_gyroRate};
}

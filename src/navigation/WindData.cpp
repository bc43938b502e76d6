/*
 * Turns raw readings of several wind inputs into apparent and true wind. Update takes each
 * matching source through decoding, offsets, mast rotation, mast motion and heel correction, and
 * publishes the stages as data items. The calculation side calls GetMeasuredWindData to read those
 * fields from the data store, then GetWindData to derive true wind, leeway, course and VMG and to
 * feed the damping. One mutex guards sources, correction tables and settings; a reload builds new
 * ones aside and swaps them in under it. Items are published with that mutex released.
 */
#include "navigation/WindData.h"

#include "navigation/AngleRange.h"
#include "navigation/MastMotion.h"
#include "navigation/WindCorrection.h"
#include "navigation/WindDataSource.h"

#include "n2k/CanSourceBinding.h"
#include "calc/DampingManager.h"
#include "calc/HeelAngle.h"
#include "calc/TaskDamping.h"
#include "config/ConfigDefinitions.h"
#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/StringUtils.h"
#include "core/TimeUtility.h"
#include "model/FieldLookup.h"
#include "n2k/CanListener.h"
#include "store/CanAddressClaims.h"
#include "store/DataStore.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>

// The most recently constructed object, through which the static GetMastMotionData works. Its own
// mutex stays locked for the whole of that call, and the destructor takes it too, so the object
// cannot go away while a chart is being read.
WindData* WindData::m_sInstance = nullptr;
std::mutex WindData::m_sInstanceMutex;

namespace
{
constexpr double cKnotsPerMetrePerSecond = 1.943784;
constexpr double cMetresPerSecondPerKnot = 0.51445;
constexpr double cNaN = std::numeric_limits<double>::quiet_NaN();
// A pair holds the sender in the high byte and the instance in the low byte, as
// GetMeasuredWindData puts it together.
constexpr unsigned short cProcessorPair = 0x0F00;
constexpr unsigned short cDampedPair = 0x1000;
// One limit for the speed held between inputs and for most of the values read from the store.
constexpr int cMaxAgeMs = 5000;
constexpr uint32_t cAngleNotAvailable = 0x7FFF;
// Phase counts of 4095 stand for 6.6 V, so 2048 counts are about 3.3 V; the supply has its own
// scale, on which 845 counts are 3.3 V.
constexpr double cPhaseVoltsPerCount = 6.6 / 4095.0;
constexpr double cSupplyVoltsPerCount = 3.3 / 845.0;
// In counts, about 0.16 V on the phase scale; at or below it CalculateWindAngleLocked gives no
// angle.
constexpr double cMinimumPhaseMean = 100.0;
constexpr double cDefaultWindPulsesPerKnot = 1.04;
constexpr double cMaxHysteresis = 50.0;
// The widest values of the numeric settings that are taken; beyond them a setting is a
// typing error and its default is used (ConfigManager::GetCheckedDouble).
constexpr double cMaxLeewayCoefficient = 100.0;
constexpr double cMaxMastHeightMetres = 100.0;
constexpr double cMaxCalibrationFactor = 10.0;
constexpr double cMaxMotionThresholdKnots = 100.0;
constexpr int cDefaultDampingSeconds = 30;
constexpr int cMillisecondsPerDay = 86400000;

std::string SourceSection(int index)
{
    char name[64];
    std::snprintf(name, sizeof(name), "%s%d", Source::cWindSource.c_str(), index);
    return name;
}

Angle SignedAngle(double degrees)
{
    Angle angle;
    // Wrapped before it is stored, so sums may run past half a turn: 190 becomes -170.
    angle.SetDegrees(AngleRange::Signed180(degrees));
    return angle;
}

Angle UnsignedAngle(double degrees)
{
    Angle angle;
    // Wrapped to a compass value: -10 becomes 350.
    angle.SetDegrees(AngleRange::Unsigned360(degrees));
    return angle;
}

// atan2 in degrees, in (-180, 180]; atan2(0, 0) is 0.
double Atan2Degrees(double y, double x)
{
    return AngleRange::Signed180(std::atan2(y, x) * Angle::cDegreesPerRadian);
}

double Radians(double degrees)
{
    return degrees * Angle::cRadiansPerDegree;
}

// The source index named by the last character of a source section name ("WindSource2").
bool SourceIndexOf(const std::string& text, int& index)
{
    // On false the index is left as it was; LoadChangeOverSources counts on that to keep its
    // default.
    if (text.empty() || text.back() < '0' || text.back() > '9')
        return false;
    index = text.back() - '0';
    return true;
}

int MillisecondsOfDay()
{
    return static_cast<int>(TimeUtility::CurrentTimestampSinceMidnightMilliseconds());
}

// A value made from the held wind speed carries the time of that speed: it ages with it.
void AddSpeedValue(DataItem& out, eFieldId field, double value, int64_t speedTime)
{
    out.AddFloatDataElement(field, value, true);
    // The element just added is the last in the list, so its time must be replaced before another
    // one is added.
    out.m_elements.back()->m_timestamp = speedTime;
}
} // namespace

WindData::WindData(ConfigManager& config, DampingManager* dampingManager, DatabaseAccess* database,
                   DataStore& dataStore, HeelAngle* heelAngle, MessageQueue<DataItem>* messageQueue)
    : IDataItemObserver(messageQueue), m_config(config), m_dampingManager(dampingManager), m_database(database),
      m_dataStore(dataStore), m_heelAngle(heelAngle)
{
    // The histories belong to this object and not to a source: a reload builds new MastMotion
    // objects and hands each the history of its index, so the recorded past survives the reload.
    for (auto& history : m_histories)
        history = std::make_shared<LimitedVector<MastMotionResult>>(MastMotion::cHistoryLength);
    {
        std::lock_guard<std::mutex> lock(m_sInstanceMutex);
        // From here on a chart request can already arrive; until LoadConfig has swapped in the
        // sources it finds none and is answered with -2.
        m_sInstance = this;
    }
    LoadConfig();
    LoadMastMotion();
    // Comes after the load, so that a device report finds sources it can be matched to.
    CanListener::Subscribe(this);
}

WindData::~WindData()
{
    {
        std::lock_guard<std::mutex> lock(m_sInstanceMutex);
        // A newer object may have taken the place meanwhile, and its pointer must stay.
        if (m_sInstance == this)
            m_sInstance = nullptr;
    }
    CanListener::Unsubscribe(this);
    // Update reloads and uses the inputs: no delivery may run while they go away.
    LeaveBus();
}

// ---- bus input

void WindData::Update(const DataItem& item)
{
    // Configuration notices arrive on the same path as readings but carry a configuration id
    // instead of wind, so they end here.
    if (item.m_sender == eSenderConfig)
    {
        HandleReload(item.m_configId);
        return;
    }

    WindInput input;
    // NaN stands for a value that is not known. The separate flags tell an input that gives an
    // unknown speed from one that says nothing about speed, and ProcessInput treats the two
    // differently.
    input.rawAngle = cNaN;
    input.rawSpeed = cNaN;
    bool pulseTime = false;
    bool pulseCount = false;
    for (const auto& element : item.m_elements)
    {
        if (!element)
            continue;
        switch (element->m_fieldId)
        {
        case eFieldWindPulseTimeMs:
            input.pulseTime = element->m_raw;
            pulseTime = true;
            break;
        case eFieldWindPulseCount:
            input.pulseCount = element->m_raw;
            pulseCount = true;
            break;
        case eFieldRawMAWADeg:
            // The marker is tested on the raw count, before the converted value is used; the angle
            // then stays NaN and the input counts as having none.
            if (element->m_raw != cAngleNotAvailable)
                input.rawAngle = element->m_value;
            break;
        case eFieldRawMAWSKts:
            input.rawSpeed = element->m_value;
            input.hasSpeed = true;
            break;
        case eFieldRedPhaseADC:
            input.red = static_cast<int32_t>(element->m_raw);
            // The red phase alone marks the item as carrying phases.
            input.hasPhases = true;
            break;
        case eFieldGreenPhaseADC:
            input.green = static_cast<int32_t>(element->m_raw);
            break;
        case eFieldBluePhaseADC:
            input.blue = static_cast<int32_t>(element->m_raw);
            break;
        case eFieldMHUSupplyADC:
            input.supply = static_cast<int32_t>(element->m_raw);
            break;
        default:
            break;
        }
    }
    // A rate needs a count and the time it was taken at, both from the same item.
    input.hasPulses = pulseTime && pulseCount;
    // A wind sent from a device's address before the device claimed it is another's.
    if (CanAddressClaims::PairPredates(item.GetSenderPair(), item.m_timestamp))
        return;

    // Published once the wind lock is released: the calculation thread asks for the wind
    // under it and must not wait for a full bus.
    std::vector<DataItem> results;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& entry : m_sources)
        {
            WindDataSource& source = *entry.second;
            // Several inputs may name the same device. Each one that matches gets its own run,
            // with its own offsets and switches, and its own item.
            if (source.m_sender != item.m_sender || source.m_instance != item.m_instance)
                continue;
            // Goes out under the source's own sender and instance, the pair under which
            // GetMeasuredWindData looks the fields up.
            DataItem out(source.m_sender, source.m_instance, this, 'P');
            ProcessInput(entry.first, source, input, item.m_timestamp, out);
            if (!out.m_elements.empty())
                results.push_back(std::move(out));
        }
    }
    if (m_messageQueue != nullptr)
        for (DataItem& out : results)
            m_messageQueue->PublishData(std::move(out));
}

// Works one input through the stages in a fixed order, with m_mutex held by the caller. The stages
// share m_apparentAngle and m_speed and change them in place, so each result must be added to the
// item before the next stage overwrites it.
void WindData::ProcessInput(int /*index*/, WindDataSource& source, const WindInput& input, int64_t time,
                            DataItem& out)
{
    double rawAngle = input.rawAngle;
    if (input.hasPhases)
    {
        // Kept in the source because the decoding reads them there, also when CalculateWindAngle
        // is called later without a new item.
        source.m_red = input.red;
        source.m_green = input.green;
        source.m_blue = input.blue;
        source.m_supply = input.supply;
        out.AddFloatDataElement(eFieldWindRedPhaseV, input.red * cPhaseVoltsPerCount, true);
        out.AddFloatDataElement(eFieldWindGreenPhaseV, input.green * cPhaseVoltsPerCount, true);
        out.AddFloatDataElement(eFieldWindBluePhaseV, input.blue * cPhaseVoltsPerCount, true);
        out.AddFloatDataElement(eFieldWindMHUVoltage, input.supply * cSupplyVoltsPerCount, true);
        Angle decoded;
        double alpha = 0.0;
        double beta = 0.0;
        // The result only feeds the error field. When the phases are strong enough but fail the
        // supply check, the decoded angle is still used.
        const bool valid = CalculateWindAngleLocked(decoded, source, alpha, beta);
        out.AddIntegerDataElement(eFieldMHUErrorIf1, valid ? 0L : 1L, true);
        out.AddFloatDataElement(eFieldMHUAlphaVoltage, alpha, true);
        out.AddFloatDataElement(eFieldMHUBetaVoltage, beta, true);
        // Signals too weak to decode give no angle at all, never 0 degrees.
        rawAngle = decoded.Degrees();
    }

    // The cups are judged at the wind's own speed before (no other measure of it). Their
    // speed is measured by a reading taken: an item without pulses (another part of the
    // board's data, or one this processor sent under the board's sender) and a reading
    // overtaken on its way by newer ones bring none, and the estimate made at their time is
    // the last readings' rate as it fades in the window (a dark board's first half-second),
    // no measure of the cups: it is not worked out on them.
    const bool pulses = source.m_sender == eSenderWindBoard;
    bool measures = false;
    if (input.hasPulses)
    {
        WindDataSource::Judged judged{};
        source.AddPulseSample(static_cast<uint32_t>(input.pulseTime), static_cast<uint32_t>(input.pulseCount),
                              source.m_pulsesPerKnot, cNaN, &judged);
        measures = pulses && judged.step.kind != PulseAdvance::Kind::eOvertaken;
    }

    const bool haveAngle = std::isfinite(rawAngle);
    if (haveAngle)
    {
        out.AddAngleDataElement(eFieldRawMAWADeg, SignedAngle(rawAngle), true);
        // The offsets can carry the angle past dead astern: a raw 170 with an offset of 15 and no
        // shear gives 185, held as -175. The raw angle has gone out before this, without the
        // offsets.
        source.m_apparentAngle =
            SignedAngle(AngleRange::Unsigned360(rawAngle + source.m_angleOffset + source.m_windShear));
        ApplyMastRotation(source);
        out.AddAngleDataElement(eFieldMAWADeg, source.m_apparentAngle, true);
    }

    // The raw speed is held with its time. An input without one (an angle-only sentence)
    // goes on with it while it is within the store's age limit, and what is made from it
    // carries its time; beyond the limit it is unknown, and the angle comes alone. A speed
    // the input gives as unknown is unknown at once. The cups' speed is the pulse rate as a
    // reading taken measures it; in the second of readings after one counted as a restart or
    // as nothing it is unknown (their own fields say so), and the wind made from them goes on
    // with the speed they last measured, with its time, as an angle-only sentence's does: no
    // moment's gap in the wind and its means, and never a fading or older estimate stamped
    // as new. An item that measures nothing of the cups sends none of their own fields. The
    // measured speed is worked out again on every input: the corrections below start from
    // it, never from the last input's corrected speed. The held speed ages by the steady
    // clock as well (TimeUtility::IsKeptValueCurrent): a step of the clock back keeps it no
    // longer, and what is made from it carries its time as the steady clock places it.
    const int64_t steadyNow = TimeUtility::CoarseSteadyMilliseconds();
    const double cups = measures ? CalculateRawAWSLocked(source) : cNaN;
    // For the wind board only a finite speed replaces the held one. For other senders a NaN does
    // too, because the input itself says that the speed is unknown.
    if (pulses ? std::isfinite(cups) : input.hasSpeed)
    {
        if (!pulses)
            source.m_rawSpeed = input.rawSpeed;
        source.m_cupsSpeed = cups;
        source.m_speedTime = time;
        source.m_speedSteady = steadyNow;
    }
    else if (!TimeUtility::IsKeptValueCurrent(source.m_speedTime, source.m_speedSteady, time, steadyNow, cMaxAgeMs))
    {
        if (!pulses)
            source.m_rawSpeed = cNaN;
        source.m_cupsSpeed = cNaN;
    }
    // Other senders' speed is made afresh from the held raw speed, so neither the calibration
    // factor nor the mast motion correction is applied twice over successive inputs.
    source.m_speed = pulses ? source.m_cupsSpeed : CalculateRawAWSLocked(source);
    const int64_t speedTime = TimeUtility::KeptValueStamp(source.m_speedTime, source.m_speedSteady, time, steadyNow);

    if (pulses ? measures : input.hasSpeed)
    {
        out.AddFloatDataElement(eFieldRawMAWSKts, source.m_rawSpeed, true);
        out.AddFloatDataElement(eFieldWindPulseFreqHz, source.m_pulseFrequency, true);
        // The board's own fields carry what this reading measured, even when that is unknown, and
        // not the speed held from earlier.
        out.AddFloatDataElement(eFieldMAWSKts, pulses ? cups : source.m_speed, true);
        out.AddFloatDataElement(eFieldMAWSMS, (pulses ? cups : source.m_speed) * cMetresPerSecondPerKnot, true);
    }
    // The later stages turn angle and speed together. Without an angle only the speed fields go
    // out, while the speed stays held for the next input that brings one.
    if (!haveAngle)
        return;

    double roll = cNaN;
    double pitch = cNaN;
    // Without fresh roll and pitch rates the stage is left out, and the angle and speed go on
    // unchanged.
    if (source.m_mastMotion && ReadRollPitchRates(roll, pitch))
    {
        const double angle = source.m_apparentAngle.Degrees();
        double correctedAngle = 0.0;
        double correctedSpeed = 0.0;
        double angleCorrection = 0.0;
        double speedCorrection = 0.0;
        source.m_mastMotion->CalculateMastMotionVectors(std::isfinite(angle) ? angle : 0.0,
                                                        source.m_speed * cMetresPerSecondPerKnot, roll, pitch,
                                                        static_cast<long>(time), correctedAngle, correctedSpeed,
                                                        angleCorrection, speedCorrection);
        out.AddAngleDataElement(eFieldMAWABeforeMastMotion, source.m_apparentAngle, true);
        AddSpeedValue(out, eFieldMAWSBeforeMastMotion, source.m_speed, speedTime);
        // With the threshold on, light wind keeps its measured values, and so does an unknown
        // speed, since a comparison with NaN is false. The corrections worked out are published
        // either way.
        if (!m_motionThresholdEnabled || source.m_speed > m_motionThreshold)
        {
            // Without a wind speed there is no corrected angle: the measured one stays
            // (an unknown angle would go out as 0 degrees).
            if (source.m_mastMotionAngleEnabled && std::isfinite(correctedAngle))
                source.m_apparentAngle = SignedAngle(correctedAngle);
            if (source.m_mastMotionSpeedEnabled)
                source.m_speed = correctedSpeed * cKnotsPerMetrePerSecond;
        }
        out.AddFloatDataElement(eFieldMastMotionAWACorr, angleCorrection, true);
        AddSpeedValue(out, eFieldMastMotionAWSCorr, speedCorrection * cKnotsPerMetrePerSecond, speedTime);
    }
    // Sent even when mast motion changed nothing, so a reader of this stage finds a value for each
    // input with an angle.
    out.AddAngleDataElement(eFieldMCMAWA, source.m_apparentAngle, true);
    AddSpeedValue(out, eFieldMCMAWS, source.m_speed, speedTime);

    CalculateHeelAngleCorrections(source);
    out.AddFloatDataElement(eFieldHeelAngleCorrection, source.m_heelAngleCorrection, true);
    AddSpeedValue(out, eFieldHeelSpeedCorrection, source.m_heelSpeedCorrection * cKnotsPerMetrePerSecond,
                  speedTime);
    out.AddAngleDataElement(eFieldCAWADeg, source.m_correctedAngle, true);
    AddSpeedValue(out, eFieldInterCalcAWSMps, source.m_correctedSpeed, speedTime);
    AddSpeedValue(out, eFieldCAWSKts, source.m_correctedSpeed * cKnotsPerMetrePerSecond, speedTime);
}

// Adds the mast's rotation to the apparent angle: 40 degrees with a rotation of -12 gives 28. When
// the rotation is switched off, too old or not finite, the angle stays as it was. It must run
// before mast motion and heel, which build on the result.
void WindData::ApplyMastRotation(WindDataSource& source)
{
    if (!source.m_mastRotationEnabled)
        return;
    Angle rotation;
    if (!m_dataStore.RetrieveAngleData(source.m_mastRotationField, source.m_mastRotationPair, rotation, cMaxAgeMs))
        return;
    const double degrees = rotation.Degrees();
    if (!std::isfinite(degrees))
        return;
    source.m_apparentAngle =
        SignedAngle(AngleRange::Unsigned360(source.m_apparentAngle.Degrees() + degrees));
}

// Works out how heel falsifies the apparent wind and stores both the corrections and the corrected
// wind. The input speed is in knots and the corrected speed in metres per second, also on the path
// without heel.
void WindData::CalculateHeelAngleCorrections(WindDataSource& source)
{
    double heel = cNaN;
    if (!m_dataStore.RetrieveFloatData(eFieldHeelAngleDeg, cProcessorPair, heel, 0) || !std::isfinite(heel))
    {
        source.m_correctedAngle = source.m_apparentAngle;
        source.m_correctedSpeed = source.m_speed * cMetresPerSecondPerKnot;
        return;
    }
    const double S = source.m_speed * cMetresPerSecondPerKnot;
    const double apparent = source.m_apparentAngle.Degrees();
    const double A = std::isfinite(apparent) ? apparent : 0.0;
    // Split into a part along the boat and a part across it; only the second is scaled. A wind of
    // 10 m/s at 45 degrees with 30 degrees of heel has 7.07 along and 8.16 across, which gives
    // 49.1 degrees and 10.8 m/s.
    const double x = S * std::cos(Radians(A));
    double y = S * std::sin(Radians(A));
    // The vane and cups lean with the mast: the athwartships component reads short by the
    // cosine of the heel (not scaled when the mast is nearly flat).
    const double cosHeel = std::cos(Radians(heel));
    // A cosine of 0.1 is a heel of about 84 degrees; beyond it the division would blow the speed
    // up or turn its sign.
    if (cosHeel > 0.1)
        y /= cosHeel;
    const double correctedAngle = Atan2Degrees(y, x);
    const double correctedSpeed = std::sqrt(x * x + y * y);

    // Starts from the uncorrected wind, and each switch lets its own correction in. The
    // differences are stored whatever the switches say, since they are published as fields of
    // their own.
    source.m_correctedAngle = SignedAngle(A);
    source.m_correctedSpeed = S;
    source.m_heelSpeedCorrection = correctedSpeed - S;
    if (source.m_heelSpeedCorrectionEnabled)
        source.m_correctedSpeed = correctedSpeed;
    // Without wind atan2(0, 0) gives 0, which would show up as a correction of minus the whole
    // apparent angle.
    if (S > 0.0)
    {
        source.m_heelAngleCorrection = AngleRange::Signed180(correctedAngle - A);
        if (source.m_heelAngleCorrectionEnabled)
            source.m_correctedAngle = SignedAngle(correctedAngle);
    }
    else
    {
        source.m_heelAngleCorrection = 0.0;
    }
}

bool WindData::ReadRollPitchRates(double& roll, double& pitch)
{
    // The gyro call hands out three rates at once; the yaw rate is not used here.
    double yaw = cNaN;
    return m_heelAngle != nullptr && m_heelAngle->GetRollPitchYawRate(roll, pitch, yaw);
}

// ---- masthead decoding

bool WindData::CalculateWindAngle(Angle& angle, int index, double& alpha, double& beta)
{
    // A std::mutex must not be locked twice by one thread, so ProcessInput, which runs with it
    // held, calls the Locked form directly.
    std::lock_guard<std::mutex> lock(m_mutex);
    auto source = m_sources.find(index);
    if (source == m_sources.end())
        return false;
    return CalculateWindAngleLocked(angle, *source->second, alpha, beta);
}

bool WindData::CalculateWindAngleLocked(Angle& angle, WindDataSource& source, double& alpha, double& beta)
{
    const double R = source.m_red;
    const double G = source.m_green;
    const double B = source.m_blue;
    const double mean = (R + G + B) / 3.0;
    // Returns before the angle and both voltages are touched, so the caller's starting values
    // stand.
    if (!(mean > cMinimumPhaseMean))
        return false;

    const double r = R - mean;
    const double g = G - mean;
    const double b = B - mean;
    // Takes the three phases as signals a third of a turn apart; only their ratios count, not
    // their strength. Counts of 1000, 2000 and 2000 for red, green and blue give 0 degrees, while
    // 2000, 1000 and 2000 give 120.
    const double degrees = std::atan2(std::sqrt(3.0) * (b - g), g + b - 2.0 * r) * Angle::cDegreesPerRadian;
    angle = Angle(std::floor(degrees * 100.0 + 0.5) / 100.0, true);
    angle.RoundAngle_180(eDecimalPlaces1);

    const double k = cPhaseVoltsPerCount;
    alpha = mean * k;
    // The size of the signal is worked out on one decode in ten and repeated from the cache in
    // between, so beta can lag behind the phases. It takes no part in the angle or the check
    // below.
    const unsigned n = m_decodeCount++;
    if (n % 10 == 0)
    {
        const double dr = R * k - alpha;
        const double db = B * k - alpha;
        const double dg = G * k - alpha;
        m_cachedBeta = std::sqrt(dr * dr + db * db + dg * dg);
    }
    beta = m_cachedBeta;

    // The phases together should carry about the supply (with its 1.5 divider), or lie in
    // the band of a unit fed at its nominal voltage.
    const double sum = (R + G + B) * k;
    const double reference = source.m_supply * cSupplyVoltsPerCount * 1.5;
    // With a supply of 845 counts, or 3.3 V, the reference is 4.95 V and the phases must add up to
    // between about 4.46 and 5.20 V. A sum outside that range can still pass by the fixed band
    // below.
    if (0.9 * reference < sum && sum < 1.05 * reference)
        return true;
    return 6.375 < sum && sum < 7.875;
}

double WindData::CalculateRawAWS(int index)
{
    // Gives NaN for an index without a source. For a wind board the call also refreshes the raw
    // speed and pulse frequency held in the source.
    std::lock_guard<std::mutex> lock(m_mutex);
    auto source = m_sources.find(index);
    if (source == m_sources.end())
        return cNaN;
    return CalculateRawAWSLocked(*source->second);
}

double WindData::CalculateRawAWSLocked(WindDataSource& source)
{
    double speed = 0.0;
    if (source.m_sender != eSenderWindBoard)
    {
        // Starts from the held raw speed and not from m_speed, so repeated calls do not multiply
        // the factor up.
        speed = source.m_rawSpeed * source.m_calibrationFactor;
        return Angle::Round(speed, eDecimalPlaces2);
    }
    const double pulsesPerKnot = source.m_pulsesPerKnot;
    // A single pulse in the window is weighed against one pulse per window: 1000 ms when
    // no window is set.
    const int32_t window = m_pulseWindow == 0 ? cDefaultPulseWindowMs : m_pulseWindow;
    double frequency = 0.0;
    const double estimate = source.CalculateSpeed(window, pulsesPerKnot, frequency);
    source.m_rawSpeed = estimate;
    source.m_pulseFrequency = frequency;

    // Below 2 Hz the cups stall: a straight line from 0 to the 2 Hz speed.
    if (frequency > 2.0)
        speed = estimate + source.m_speedOffset;
    else
        speed = (2.0 / pulsesPerKnot + source.m_speedOffset) * frequency / 2.0;
    // A negative offset could otherwise push a slow wind below zero.
    if (speed < 0.0)
        speed = 0.0;
    return Angle::Round(speed, eDecimalPlaces2);
}

// ---- measured and true wind

bool WindData::GetMeasuredWindData(MeasuredWindData& measured, bool* busy)
{
    // Does not wait, so the calculation is not held up by an input or a reload. The busy flag
    // tells the caller whether false means a taken lock or a wind that is not there.
    std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
    if (busy != nullptr)
        *busy = !lock.owns_lock();
    if (!lock.owns_lock())
        return false;
    auto found = m_sources.find(m_currentSource);
    if (found == m_sources.end())
        return false;
    const WindDataSource& source = *found->second;
    const unsigned short senderPair = static_cast<unsigned short>((source.m_sender << 8) | source.m_instance);

    auto number = [&](eFieldId field, double& value) {
        value = cNaN;
        double stored = 0.0;
        if (m_dataStore.RetrieveFloatData(field, senderPair, stored, cMaxAgeMs))
            value = stored;
    };
    auto angle = [&](eFieldId field, unsigned short fieldPair, Angle& value) {
        // A value the store does not hold reads as unset, never as what was there before.
        value = Angle();
        Angle stored;
        if (m_dataStore.RetrieveAngleData(field, fieldPair, stored, cMaxAgeMs))
            value.SetDegrees(stored.Degrees());
    };
    number(eFieldRawMAWSKts, measured.rawSpeed);
    angle(eFieldRawMAWADeg, senderPair, measured.rawAngle);
    number(eFieldMAWSKts, measured.measuredSpeed);
    angle(eFieldMAWADeg, senderPair, measured.measuredAngle);
    number(eFieldMCMAWS, measured.mastMotionCorrectedSpeed);
    angle(eFieldMCMAWA, senderPair, measured.mastMotionCorrectedAngle);
    number(eFieldCAWSKts, measured.correctedSpeed);
    angle(eFieldCAWADeg, senderPair, measured.correctedAngle);
    // The rotation is read from the device configured for it, which need not be the wind's own
    // sender.
    if (source.m_mastRotationEnabled && source.m_mastRotationField != eFieldNotConfigured)
        angle(source.m_mastRotationField, source.m_mastRotationPair, measured.mastRotation);
    else
        measured.mastRotation = Angle();
    // Only the last stage decides about success; the earlier ones may be unset and are there for
    // information.
    return std::isfinite(measured.correctedSpeed) && std::isfinite(measured.correctedAngle.Degrees());
}

bool WindData::GetWindData(const MeasuredWindData& measured, CalculatedWindData& data, TaskDamping* damped,
                           bool* busy)
{
    // False means only that the lock was taken. Without a source the calculation still runs and
    // the result is true.
    std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
    if (busy != nullptr)
        *busy = !lock.owns_lock();
    if (!lock.owns_lock())
        return false;

    data.sourceIndex = m_currentSource;
    auto found = m_sources.find(m_currentSource);
    WindDataSource* source = found == m_sources.end() ? nullptr : found->second.get();
    // This angle decides the tack in DetermineTack. It is the source's latest one, taken under the
    // lock, and not the stored one in the measured record; without a source it is 0, which counts
    // as tack 2.
    if (source != nullptr)
        data.sourceApparentAngle = SignedAngle(source->m_apparentAngle.Degrees());
    else
        data.sourceApparentAngle = Angle(0.0);
    data.apparentAngle = measured.correctedAngle;
    data.apparentSpeed = measured.correctedSpeed * cMetresPerSecondPerKnot;

    // The order matters: the apparent corrections need the recomputed apparent wind and the VMG
    // needs the true angle, and both are set by CalculateWindData.
    CalculateWindData(data);
    WindCorrection::CalculateApparentCorrections(data);
    CalculateVMGToWind(data);
    // Comes last, so a switch of source takes effect in the next round; data.sourceIndex still
    // names the source that this wind was made from.
    if (m_changeOver.enabled)
        CheckChangeOver(data);
    const bool haveDirection = std::isfinite(data.heading.Degrees());

    // The recomputed apparent wind of this input, under its own sender pair; an angle that
    // could not be worked out is not sent (an item would carry it as 0 degrees).
    if (source != nullptr && m_messageQueue != nullptr && data.sourceIndex >= 0 &&
        data.sourceIndex < cMaxWindInputs && std::isfinite(data.recomputedApparentAngle.Degrees()))
    {
        DataItem item(source->m_sender, source->m_instance, nullptr, 'A');
        // The field ids of the sources lie 16 apart, so index 2 lies 32 above the first. The range
        // test above keeps the id within these blocks.
        const int offset = 16 * data.sourceIndex;
        item.AddAngleDataElement(static_cast<eFieldId>(eFieldWindSource1AWA + offset), data.recomputedApparentAngle,
                                 true);
        item.AddFloatDataElement(static_cast<eFieldId>(eFieldWindSource1AWS + offset),
                                 data.recomputedApparentSpeed * cKnotsPerMetrePerSecond, true);
        // The source may be replaced by a reload as soon as the lock is gone. The item is complete
        // by now, and the pointer must not be used after this line.
        lock.unlock();
        m_messageQueue->PublishData(std::move(item));
    }
    if (lock.owns_lock())
        lock.unlock();
    DampTrueWind(data, haveDirection, damped);
    return true;
}

// Feeds the undamped true wind into the damping, speed and direction each on its own, so an
// unknown direction does not hold back the speed. CalculateWindData looks up the same two fields
// under the damped pair in later rounds.
void WindData::DampTrueWind(const CalculatedWindData& data, bool haveDirection, TaskDamping* damped)
{
    if (m_dampingManager == nullptr)
        return;
    const int time = MillisecondsOfDay();
    if (std::isfinite(data.instantaneousTrueSpeed))
    {
        if (damped != nullptr)
            damped->Damped(eFieldInstTWSMS);
        m_dampingManager->AddDampedValue(eFieldInstTWSMS, data.instantaneousTrueSpeed, time, eSenderOZProcessor,
                                         eInstanceInternal);
    }
    // Without a heading CalculateWindData leaves the direction untouched, so what the record holds
    // may not belong to this round.
    if (haveDirection && std::isfinite(data.instantaneousTrueWindDirection.Degrees()))
    {
        if (damped != nullptr)
            damped->Damped(eFieldInstTWDDegT);
        Angle direction = data.instantaneousTrueWindDirection;
        m_dampingManager->AddDampedAngle_360(eFieldInstTWDDegT, direction, time, eSenderOZProcessor,
                                             eInstanceInternal);
    }
}

void WindData::DetermineTack(CalculatedWindData& data)
{
    // 1 stands for a negative apparent angle and 2 for all else, zero and unknown included. Leeway
    // and the table correction take their sign from it.
    const double angle = data.sourceApparentAngle.Degrees();
    data.tack = (std::isfinite(angle) && angle < 0.0) ? 1 : 2;
}

void WindData::CalculateLeeway(CalculatedWindData& data, double coefficient)
{
    const double B = data.boatSpeedKnots;
    const double heel = data.heel.Degrees();
    double leeway = 0.0;
    // Below 2.5 knots, or with an unknown boat speed or heel, leeway is 0, which also keeps the
    // division away from small speeds.
    if (B >= 2.5 && std::isfinite(heel))
    {
        // Fades in between 2.5 and 5 knots.
        const double ramp = B < 5.0 ? (B - 2.5) / 2.5 : 1.0;
        // Grows with heel and falls with the square of the speed. A coefficient of 10, a heel of
        // 20 and 4 knots give 200 / 16 = 12.5, times a ramp of 0.6, so 7.5 degrees. Heel counts up
        // to 55 degrees and the result is held at 90.
        leeway = std::min(coefficient * std::min(std::fabs(heel), 55.0) / (B * B) * ramp, 90.0);
    }
    data.leeway = leeway;
    // The boat slips away from the wind: with the wind at a positive angle the course lies below
    // the heading, so 7.5 becomes -7.5.
    data.signedLeeway = data.tack == 1 ? leeway : -leeway;
}

void WindData::CalculateCourse(CalculatedWindData& data)
{
    // Needs a finite heading, which the caller has tested. A heading of 2 with a signed leeway of
    // -7.5 gives 354.5.
    data.course = UnsignedAngle(data.heading.Degrees() + data.signedLeeway);
}

void WindData::OppositeTack(CalculatedWindData& data)
{
    const double trueAngle = data.trueAngle.Degrees();
    const double leeway = data.tack == 1 ? -data.leeway : data.leeway;
    data.oppositeTackCourse =
        UnsignedAngle(data.heading.Degrees() + 2.0 * (std::isfinite(trueAngle) ? trueAngle : 0.0) + leeway);
}

void WindData::CalculateVMGToWind(CalculatedWindData& data)
{
    if (!std::isfinite(data.boatSpeed))
        return;
    const double trueAngle = data.trueAngle.Degrees();
    const double cosine = std::isfinite(trueAngle) ? std::cos(Radians(trueAngle)) : 1.0;
    // In knots, from a boat speed in metres per second: 5 m/s at 60 degrees gives 4.86. Beyond 90
    // degrees the cosine makes it negative, that is away from the wind.
    data.vmg = cosine * data.boatSpeed * cKnotsPerMetrePerSecond;
}

void WindData::CalculateWindData(CalculatedWindData& data)
{
    // The tack must be known before the leeway, whose sign depends on it, and the signed leeway
    // before the vectors below.
    DetermineTack(data);
    CalculateLeeway(data, m_leewayCoefficient);

    // True wind over the water from the apparent wind and the boat's motion.
    const double A = Radians(data.apparentAngle.Degrees());
    const double S = data.apparentSpeed;
    const double V = data.boatSpeed;
    const double L = Radians(data.signedLeeway);
    // Takes the boat's own motion, with its sideways slip, out of the apparent wind. An apparent
    // 10 m/s at 30 degrees, a boat speed of 5 m/s and no leeway leave 3.66 along and 5 across, a
    // true wind of 6.2 m/s at 53.8 degrees.
    const double x = S * std::cos(A) - V;
    const double y = S * std::sin(A) - V * std::sin(L);
    data.uncorrectedTrueAngle = SignedAngle(Atan2Degrees(y, x));
    const double trueSpeed = std::sqrt(x * x + y * y);
    data.uncorrectedTrueSpeed = std::isnan(trueSpeed) ? 0.0 : trueSpeed;

    // The table is looked up with the damped true wind where there is one.
    double dampedSpeed = cNaN;
    const bool haveDampedSpeed =
        m_dataStore.RetrieveFloatData(eFieldInstTWSMS, cDampedPair, cProcessorPair, dampedSpeed, cMaxAgeMs) &&
        std::isfinite(dampedSpeed);
    Angle dampedDirection;
    const bool haveDampedDirection =
        m_dataStore.RetrieveAngleData(eFieldInstTWDDegT, cDampedPair, cProcessorPair, dampedDirection, cMaxAgeMs) &&
        std::isfinite(dampedDirection.Degrees());
    const double heading = data.heading.Degrees();
    // Speed and angle fall back separately, so a damped speed can go with an undamped angle. The
    // angle also needs a heading, to turn a direction into an angle from the bow: 10 with a
    // heading of 350 gives 20.
    const double tableSpeed = haveDampedSpeed ? dampedSpeed : data.uncorrectedTrueSpeed;
    Angle tableAngle = data.uncorrectedTrueAngle;
    if (haveDampedDirection && std::isfinite(heading))
        tableAngle = SignedAngle(dampedDirection.Degrees() - heading);

    const WindCorrection* table = nullptr;
    // The tables are held by input number, so the index is checked against their count before use.
    if (m_currentSource >= 0 && static_cast<size_t>(m_currentSource) < m_corrections.size())
        table = m_corrections[static_cast<size_t>(m_currentSource)].get();
    if (table != nullptr)
    {
        table->CorrectMeasuredWind(data, tableAngle, tableSpeed);
    }
    else
    {
        // An empty table copies the uncorrected wind into the corrected fields, so they are set on
        // both paths and the steps below need no case of their own.
        WindCorrection none(m_config, m_currentSource);
        none.CorrectMeasuredWind(data, tableAngle, tableSpeed);
    }

    // The damped speed goes only into trueSpeed. The instantaneous one stays undamped, so the
    // damping is not fed with its own output.
    data.trueSpeed = haveDampedSpeed ? dampedSpeed : data.instantaneousTrueSpeed;
    // Moves the reference from the bow to the course: the course is the heading plus the signed
    // leeway, so the same amount comes off the angle.
    data.instantaneousTrueAngle = SignedAngle(data.correctedTrueAngle.Degrees() - data.signedLeeway);

    if (std::isfinite(heading))
    {
        CalculateCourse(data);
        data.instantaneousTrueWindDirection =
            UnsignedAngle(data.course.Degrees() + data.instantaneousTrueAngle.Degrees());
        data.trueWindDirection = haveDampedDirection ? UnsignedAngle(dampedDirection.Degrees())
                                                     : data.instantaneousTrueWindDirection;
        // Taken again from the direction in use, so that a damped direction also steadies the
        // angle: a direction of 40 with a course of 355 gives -315, which becomes 45.
        data.trueAngle = SignedAngle(data.trueWindDirection.Degrees() - data.course.Degrees());
    }
    else
    {
        // Without a heading there is neither course nor direction, but the angle needs none.
        data.trueAngle = data.instantaneousTrueAngle;
    }

    // The apparent wind that the corrected true wind gives.
    const double T = data.trueSpeed;
    const double W = Radians(data.trueAngle.Degrees());
    // The reverse of the first step: the boat's motion is added back to the corrected wind.
    const double ax = T * std::cos(W) + V;
    const double ay = T * std::sin(W) + V * std::sin(L);
    data.recomputedApparentAngle = SignedAngle(Atan2Degrees(ay, ax));
    const double apparentSpeed = std::sqrt(ax * ax + ay * ay);
    data.recomputedApparentSpeed = (std::isnan(apparentSpeed) || apparentSpeed < 0.0) ? 0.0 : apparentSpeed;

    OppositeTack(data);

    // At rest without wind the angles come from atan2(0, 0) and would claim a wind dead ahead. The
    // vane's own angle is shown instead.
    if (data.boatSpeed == 0.0 && data.recomputedApparentSpeed == 0.0)
    {
        data.trueAngle = data.apparentAngle;
        data.recomputedApparentAngle = data.apparentAngle;
        data.correctedTrueAngle = data.apparentAngle;
        data.uncorrectedTrueAngle = data.apparentAngle;
    }
}

// ---- change-over

void WindData::CheckChangeOver(CalculatedWindData& /*data*/)
{
    if (!m_changeOver.enabled)
        return;
    // Inside the band set by the hysteresis no case below picks a source and the current one
    // stays, so a value hovering around the limit does not switch back and forth.
    const double h = m_changeOver.hysteresis;
    int selected = m_currentSource;
    double value = 0.0;
    switch (m_changeOver.mode)
    {
    case 1:
        // With a hysteresis of 5, a heel of 7 picks the starboard source, -7 the port one, and 3
        // changes nothing.
        if (m_dataStore.RetrieveFloatData(eFieldHeelAngleDeg, cProcessorPair, value, 0) && std::fabs(value) > h)
            selected = value > 0.0 ? m_changeOver.starboard : m_changeOver.port;
        break;
    case 2:
        if (m_dataStore.RetrieveFloatData(eFieldAppWindAngle, cProcessorPair, value, 0))
        {
            value = AngleRange::Signed180(value);
            // Near the bow and near the stern the side flips easily, so both are left out: with a
            // hysteresis of 10 only angles between 10 and 170 on either side choose.
            if (h < std::fabs(value) && std::fabs(value) < 180.0 - h)
                selected = value > 0.0 ? m_changeOver.starboard : m_changeOver.port;
        }
        break;
    case 3:
        if (m_dataStore.RetrieveFloatData(eFieldTrueWindAngle, cProcessorPair, value, 0))
        {
            // The side does not matter here. With a hysteresis of 10, more than 100 degrees picks
            // the downwind source and less than 80 the upwind one.
            value = std::fabs(AngleRange::Signed180(value));
            if (value > 90.0 + h)
                selected = m_changeOver.downwind;
            else if (value < 90.0 - h)
                selected = m_changeOver.upwind;
        }
        break;
    default:
        break;
    }
    // An input without a source would end the wind output for good: the calculation thread
    // comes back here only after it has read the current input.
    if (selected != m_currentSource && m_sources.count(selected) != 0)
    {
        m_currentSource = selected;
        EventLogger::Debug("Wind Source Changed to %d", selected);
    }
}

// Fills the caller's own settings and current source from the configuration and touches no member
// in use, so it needs no lock. LoadConfigOrThrow puts the result in place with the new sources.
void WindData::LoadChangeOverSources(int windInputs, const Sources& sources, ChangeOverSettings& settings,
                                     int& currentSource)
{
    settings = ChangeOverSettings();
    if (windInputs <= 1)
        return;
    if (!m_config.GetBoolValue(Section::cWind, Key::cSwitchingEnabled))
        return;
    settings.enabled = true;
    const std::string mode = m_config.GetStringValue(Section::cWind, Key::cChangeOverMode);
    if (string_compare(mode, ChangeOver::cHeel))
    {
        settings.mode = 1;
        settings.hysteresis = 5.0;
        EventLogger::LogEvent("Wind Change over mode set to Heel");
    }
    else if (string_compare(mode, ChangeOver::cTWA))
    {
        settings.mode = 3;
        settings.hysteresis = 10.0;
        EventLogger::LogEvent("Wind Change over mode set to Upwind / DownWind");
    }
    else if (string_compare(mode, ChangeOver::cWind))
    {
        settings.mode = 2;
        settings.hysteresis = 10.0;
        EventLogger::LogEvent("Wind Change over mode set to Wind");
    }
    else
    {
        // An unrecognised mode stays enabled but matches no case in CheckChangeOver, so the source
        // is never switched.
        settings.mode = 0;
        return;
    }

    // An empty setting keeps the default of the mode. A number replaces it but is held at 50 at
    // most, where the Wind mode still chooses between 50 and 130 degrees.
    const std::string hysteresis = m_config.GetStringValue(Section::cWind, Key::cHysteresis);
    if (!hysteresis.empty())
    {
        double value = 0.0;
        if (!read_whole_double(hysteresis, value))
            EventLogger::Error("Wind change-over hysteresis \"%s\" is not a number: keeping %4.2f",
                               hysteresis.c_str(), settings.hysteresis);
        else
            settings.hysteresis = std::min(value, cMaxHysteresis);
    }

    const bool sides = settings.mode == 1 || settings.mode == 2;
    const std::string& firstKey = sides ? Key::cPort : Key::cUpwind;
    const std::string& secondKey = sides ? Key::cStbd : Key::cDownwind;
    const std::string first = m_config.GetStringValue(Section::cWind, firstKey);
    const std::string second = m_config.GetStringValue(Section::cWind, secondKey);
    // The pair counts only as a whole: with one name missing, both sources keep their defaults and
    // so does the current one.
    if (first.empty() || second.empty())
        return;
    // The references let the same lines fill the port and starboard pair or the upwind and
    // downwind pair.
    int& firstSource = sides ? settings.port : settings.upwind;
    int& secondSource = sides ? settings.starboard : settings.downwind;
    if (!SourceIndexOf(first, firstSource))
        EventLogger::Error("Wind change-over source \"%s\" names no wind source: keeping %d", first.c_str(),
                           firstSource);
    if (!SourceIndexOf(second, secondSource))
        EventLogger::Error("Wind change-over source \"%s\" names no wind source: keeping %d", second.c_str(),
                           secondSource);
    for (const std::string* name : {&first, &second})
    {
        int index = 0;
        if (SourceIndexOf(*name, index) && sources.count(index) == 0)
            EventLogger::Error("Wind change-over source \"%s\" is not a configured wind input: not selected",
                               name->c_str());
    }
    // Starts on the port or upwind source, which takes precedence over the configured default
    // source, provided that input exists.
    if (sources.count(firstSource) != 0)
        currentSource = firstSource;
}

// ---- configuration

void WindData::HandleReload(eConfigId id)
{
    switch (id)
    {
    case eConfigCanBus:
    {
        // The indexes are collected first because LoadCanDevice takes the same lock itself.
        std::vector<int> canInputs;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const auto& entry : m_sources)
                if (entry.second->m_sender == eSenderCanBus)
                    canInputs.push_back(entry.first);
        }
        for (int index : canInputs)
            LoadCanDevice(index);
        break;
    }
    case eConfigWindData:
    case eConfigConstants:
    case eConfigWindCorrections:
        LoadConfig();
        break;
    case eConfigDamping:
        LoadDampingFilters();
        break;
    case eConfigSettings:
    {
        // More inputs than there are were capped at the load: that count is the one in use.
        const int configured =
            std::min(m_config.GetIntValue(Section::cSettings, Key::cWindInputs), static_cast<int>(cMaxWindInputs));
        int inUse = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            inUse = m_windInputs;
        }
        // Other settings share this notice; the inputs are rebuilt only when their number differs.
        if (configured != inUse)
            LoadConfig();
        break;
    }
    case eConfigMastMotion:
        LoadMastMotion();
        break;
    case eConfigReloadAll:
        // LoadConfig ends with the damping filters, so they need no call of their own here.
        LoadConfig();
        LoadMastMotion();
        break;
    default:
        break;
    }
}

void WindData::LoadCanDevice(int index)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // While this count is above zero CanDeviceUpdated keeps a copy of each report it accepts.
        // A report that comes in during the binding below would otherwise be lost when the loaded
        // values overwrite the source's.
        ++m_bindingsInProgress;
    }
    // The registry is asked without the wind lock: it tells its observers under its own.
    uint64_t uniqueId = 0;
    eSenderInstance instance = CanSourceBinding::cUnbound;
    CanSourceBinding::Load(m_config, SourceSection(index), uniqueId, instance);

    std::lock_guard<std::mutex> lock(m_mutex);
    // Looked up afresh, since a reload may have replaced or dropped the source while the lock was
    // free.
    auto source = m_sources.find(index);
    if (source != m_sources.end())
    {
        source->second->m_uniqueId = uniqueId;
        source->second->m_instance = instance;
    }
    // Must follow the assignment above, so that the reports work on the newly loaded binding.
    ReplayDeviceReports(m_sources);
    // Another binding may still be running and need the kept reports, so only the last one to
    // finish clears them.
    if (--m_bindingsInProgress == 0)
        m_reportsDuringBinding.clear();
}

void WindData::CanDeviceUpdated(eSourceType type, unsigned long uniqueId, unsigned char address)
{
    if (!CanSourceBinding::Accepts(type, uniqueId, eSourceWind))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& entry : m_sources)
    {
        WindDataSource& source = *entry.second;
        // Applied at once to the sources in use; keeping the report below serves those that are
        // still being bound.
        CanSourceBinding::Follow(m_database, SourceSection(entry.first), source.m_sender, source.m_uniqueId,
                                 source.m_instance, uniqueId, address);
    }
    if (m_bindingsInProgress > 0)
        m_reportsDuringBinding.push_back(DeviceReport{uniqueId, address});
}

void WindData::ReplayDeviceReports(Sources& sources)
{
    // Goes through the reports in the order in which they came, so a later address follows an
    // earlier one.
    for (const DeviceReport& report : m_reportsDuringBinding)
        for (auto& entry : sources)
        {
            WindDataSource& source = *entry.second;
            CanSourceBinding::Follow(m_database, SourceSection(entry.first), source.m_sender, source.m_uniqueId,
                                     source.m_instance, report.uniqueId, report.address);
        }
}

void WindData::LoadConfig()
{
    try
    {
        LoadConfigOrThrow();
    }
    catch (const std::exception& e)
    {
        // The new inputs are swapped in near the end, so an exception before that leaves the
        // former inputs and settings in use.
        EventLogger::Error("Exception caught loading wind config %s", e.what());
    }
}

void WindData::LoadConfigOrThrow()
{
    if (m_messageQueue != nullptr)
    {
        // The configured senders may have changed, so the old subscriptions are dropped; those for
        // wind are made again source by source below. Configuration notices are taken up again at
        // once.
        m_messageQueue->Unsubscribe(this);
        m_messageQueue->Subscribe(eSenderConfig, this);
    }

    // Device reports that arrive while the new inputs are bound (outside the wind lock)
    // are kept and replayed onto them when they are swapped in.
    struct BindingGuard
    {
        WindData& wind;
        explicit BindingGuard(WindData& w) : wind(w)
        {
            std::lock_guard<std::mutex> lock(wind.m_mutex);
            ++wind.m_bindingsInProgress;
        }
        // Runs on an exception too, so the count cannot stay raised. It takes the wind lock, so
        // the guard must not end while this function holds that lock.
        ~BindingGuard()
        {
            std::lock_guard<std::mutex> lock(wind.m_mutex);
            if (--wind.m_bindingsInProgress == 0)
                wind.m_reportsDuringBinding.clear();
        }
    } bindingGuard(*this);

    int currentSource = 0;
    int windInputs = m_config.GetIntValue(Section::cSettings, Key::cWindInputs);
    if (windInputs > cMaxWindInputs)
    {
        EventLogger::Error("WindInputs %d is more than the %d wind inputs there are: using %d", windInputs,
                           cMaxWindInputs, cMaxWindInputs);
        windInputs = cMaxWindInputs;
    }
    else if (windInputs < 1)
    {
        windInputs = 1;
    }

    EventLogger::LogEvent("Loading Configuration for Wind Module");
    // One table for each input, also for an input that is skipped below, so that a table's
    // position equals its source index.
    Corrections corrections;
    for (int i = 0; i < windInputs; ++i)
        corrections.push_back(std::make_unique<WindCorrection>(m_config, i));

    const double leeway =
        m_config.GetCheckedDouble(Section::cConstants, Key::cLeeway, 0.0, 0.0, cMaxLeewayCoefficient);
    const double seconds = m_config.GetDoubleValue(Section::cWindSection, Key::cTime);
    int pulseWindow = cDefaultPulseWindowMs;
    const double milliseconds = seconds * 1000.0;
    // The window is taken from 1 ms up to less than a day: 0.5 seconds becomes 500. A 0 takes the
    // default quietly, anything else out of range takes it with an error.
    if (milliseconds >= 1.0 && milliseconds < cMillisecondsPerDay)
        pulseWindow = static_cast<int>(milliseconds);
    else if (seconds != 0.0)
        EventLogger::Error("  Wind Calc Time %4.2f(secs) is out of range: using %4.2f", seconds,
                           cDefaultPulseWindowMs / 1000.0);
    EventLogger::LogEvent("  Wind Calc Time set to %4.2f(secs)", seconds);
    const std::string defaultSource = m_config.GetStringValue(Section::cWind, Key::cDefault);

    Sources sources;
    for (int i = 0; i < windInputs; ++i)
    {
        const std::string section = SourceSection(i);
        const std::string sourceText = m_config.GetStringValue(section, Key::cSource);
        // An input without a sender gets no entry, so the map can have gaps and its users look an
        // index up before using it.
        if (sourceText.empty())
            continue;
        auto source = std::make_unique<WindDataSource>(i);
        source->m_sender = Sender::GetSenderIdFromString(sourceText);
        source->m_name = m_config.GetStringValue(section, Key::cName);
        source->m_angleOffset = m_config.GetCheckedDouble(section, Key::cWindMHUOffset, 0.0, -360.0, 360.0);
        source->m_windShear = m_config.GetCheckedDouble(section, Key::cWindShear, 0.0, -180.0, 180.0);
        source->m_heelAngleCorrectionEnabled = m_config.GetBoolValue(section, Key::cWindHeelAngCorEnb);
        source->m_heelSpeedCorrectionEnabled = m_config.GetBoolValue(section, Key::cWindHeelSpdCorEnb);
        source->m_mastMotionAngleEnabled = m_config.GetBoolValue(section, Key::cMastMotionAWAEnabled);
        source->m_mastMotionSpeedEnabled = m_config.GetBoolValue(section, Key::cMastMotionAWSEnabled);
        source->m_mastMotion = std::make_unique<MastMotion>(
            m_dataStore, m_config.GetCheckedDouble(section, Key::cMastHeight, 0.0, 0.0, cMaxMastHeightMetres),
            m_histories[static_cast<size_t>(i)]);

        source->m_mastRotationEnabled = m_config.GetBoolValue(section, Key::cMastRotEnabled);
        if (source->m_mastRotationEnabled)
        {
            EventLogger::LogEvent("  Mast Rotation Enabled on Source %d", i + 1);
            const std::string rotation = m_config.GetStringValue(section, Key::cMastRotSource);
            if (!rotation.empty())
            {
                // The general mast rotation field is the starting point; it is replaced only if
                // the text names a channel of an analogue board.
                source->m_mastRotationField = eFieldMastRotation;
                source->m_mastRotationPair = 0;
                uint16_t pair = 0;
                int channel = 0;
                if (FieldLookup::ConvertAnalogueBoardToSenderPair(rotation, pair, channel))
                {
                    source->m_mastRotationPair = pair;
                    source->m_mastRotationField = static_cast<eFieldId>(0x1800 + channel);
                }
            }
        }

        // The result is not needed: a source without rows has an empty table, which leaves the
        // wind uncorrected.
        corrections[static_cast<size_t>(i)]->LoadConfig(i);

        switch (source->m_sender)
        {
        case eSenderNMEA0183:
            // The instance is one byte, since it forms the low half of the sender pair.
            source->m_instance = static_cast<eSenderInstance>(m_config.GetIntValue(section, Key::cInstance) & 0xFF);
            if (m_messageQueue != nullptr)
                m_messageQueue->Subscribe(eSenderNMEA0183, this);
            break;
        case eSenderCanBus:
            CanSourceBinding::Load(m_config, section, source->m_uniqueId, source->m_instance);
            source->m_canSourceSerial = m_config.GetStringValue(section, Key::cN2KSourceSerial);
            if (m_messageQueue != nullptr)
                m_messageQueue->Subscribe(eSenderCanBus, this);
            break;
        case eSenderWindBoard:
        {
            const double pulses = m_config.GetDoubleValue(section, Key::cWindPulseFreq);
            // The explicit test for a finite number is needed because both comparisons are false
            // for NaN. The pulse count per knot is a divisor later on, so it must be well above
            // zero.
            if (pulses < 0.5 || pulses > 100.0 || !std::isfinite(pulses))
            {
                source->m_pulsesPerKnot = cDefaultWindPulsesPerKnot;
                EventLogger::Error("  Wind Cal: Pulse Frequency outside range %4.2f setting to %4.2f", pulses,
                                   cDefaultWindPulsesPerKnot);
            }
            else
            {
                source->m_pulsesPerKnot = pulses;
                EventLogger::LogEvent("  Pulse Freq set to %4.2f(Hz)", pulses);
            }
            source->m_instance = static_cast<eSenderInstance>(m_config.GetIntValue(section, Key::cInstance) & 0xFF);
            // Beyond 10 knots either way the offset is held at 10; text that is no number
            // (a "nan" used to become +10) gives no offset.
            source->m_speedOffset = std::max(
                -10.0, std::min(10.0, m_config.GetCheckedDouble(section, Key::cWindSpdOffset, 0.0, -DBL_MAX, DBL_MAX)));
            EventLogger::LogEvent("  Speed Offset set to %4.2f(Kts)", source->m_speedOffset);
            if (m_messageQueue != nullptr)
                m_messageQueue->Subscribe(eSenderWindBoard, this);
            break;
        }
        default:
            break;
        }

        // The default is named by its section. Without a match the current source stays 0, and the
        // change-over settings may still override it.
        if (string_compare(defaultSource, section))
            currentSource = i;

        // The wind board's speed is calibrated by its pulses per knot and offset instead;
        // CalculateRawAWSLocked uses this factor for the other senders only.
        if (source->m_sender != eSenderWindBoard)
        {
            // 0 means not calibrated: the factor stays 1.
            const double factor =
                m_config.GetCheckedDouble(section, Key::cCalibrationFactor, 0.0, 0.0, cMaxCalibrationFactor);
            if (factor > 0.0)
            {
                source->m_calibrationFactor = factor;
                EventLogger::LogEvent("  Calibration Factor set to %4.2f%%", factor * 100.0);
            }
        }
        sources[i] = std::move(source);
    }

    ChangeOverSettings changeOver;
    LoadChangeOverSources(windInputs, sources, changeOver, currentSource);

    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Done before the swap, so the new sources already carry the latest addresses when others
        // first see them.
        ReplayDeviceReports(sources);
        // Swapping keeps the lock short. Sources, tables, current index and settings change under
        // one lock, so no reader meets an index that belongs to the other set.
        m_sources.swap(sources);
        m_corrections.swap(corrections);
        m_currentSource = currentSource;
        m_windInputs = windInputs;
        m_leewayCoefficient = leeway;
        m_pulseWindow = pulseWindow;
        m_changeOver = changeOver;
    }
    // The old inputs (their rings and mast motion) go here, outside the lock.
    sources.clear();
    LoadDampingFilters();
}

void WindData::LoadDampingFilters()
{
    int directionSeconds = cDefaultDampingSeconds;
    int speedSeconds = cDefaultDampingSeconds;
    for (const std::string& key : m_config.GetKeys(Section::cDamping))
    {
        // The field id as the keys write it ("0x1325"), the whole first part of the key.
        int id = 0;
        // The part before the first semicolon is the field id. A key that does not start with one
        // is logged and passed over, and the remaining keys are still read.
        if (!read_stored_id(WindCorrection::Parse(key, ';').front(), id))
        {
            EventLogger::Error("Invalid wind damping configuration");
            continue;
        }
        if (id != eFieldTrueWindDirDegT && id != eFieldTrueWindSpeedKts)
            continue;
        const double value = m_config.GetDoubleValue(Section::cDamping, key);
        // Converting a double outside the range of int is undefined, so the range is tested first;
        // NaN fails the test as well.
        if (!(value > -2147483648.0 && value < 2147483648.0))
        {
            EventLogger::Error("Invalid wind damping configuration");
            continue;
        }
        (id == eFieldTrueWindDirDegT ? directionSeconds : speedSeconds) = static_cast<int>(value);
    }
    if (m_dampingManager == nullptr)
        return;
    // The keys name the true wind in degrees and knots, but the times are set on the instantaneous
    // fields, which are the ones DampTrueWind feeds.
    m_dampingManager->AddDampingField(eFieldInstTWDDegT, directionSeconds, eSenderOZProcessor, eInstanceInternal);
    m_dampingManager->AddDampingField(eFieldInstTWSMS, speedSeconds, eSenderOZProcessor, eInstanceInternal);
}

void WindData::LoadMastMotion()
{
    // The configuration is read before the lock is taken, so inputs wait only for the two
    // assignments.
    const bool enabled = m_config.GetBoolValue(Section::cWind, Key::cMotionThresholdEnable);
    const double threshold =
        m_config.GetCheckedDouble(Section::cWind, Key::cMotionThreshold, 0.0, 0.0, cMaxMotionThresholdKnots);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_motionThresholdEnabled = enabled;
    m_motionThreshold = threshold;
}

// ---- queries

unsigned short WindData::getSenderPair()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_sources.find(m_currentSource);
    // The answer while the current index has no source, as before the first load.
    if (found == m_sources.end())
        return 0x00FF;
    return static_cast<unsigned short>((found->second->m_sender << 8) | found->second->m_instance);
}

bool WindData::IsPulseSource(int index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_sources.find(index);
    return found != m_sources.end() && found->second->m_sender == eSenderWindBoard;
}

int WindData::GetMastMotionData(const std::string& key, std::list<double>& values, int index)
{
    // Held during the whole chart call so that the destructor waits for it. GetMastMotionChart
    // takes the wind lock inside this one, and new code must keep that order.
    std::lock_guard<std::mutex> lock(m_sInstanceMutex);
    if (m_sInstance == nullptr)
        return -2;
    return m_sInstance->GetMastMotionChart(key, values, index);
}

int WindData::GetMastMotionChart(const std::string& key, std::list<double>& values, int index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An index out of range stands for the current source. An index in range whose input is not
    // configured gives -2.
    if (index < 0 || index >= m_windInputs)
        index = m_currentSource;
    auto found = m_sources.find(index);
    if (found == m_sources.end() || !found->second->m_mastMotion)
        return -2;
    return found->second->m_mastMotion->GetChartData(key, values);
}

int WindData::GetCurrentSource()
{
    // This and the following getters each lock on their own, so two values fetched one after the
    // other can lie on either side of a reload.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_currentSource;
}

int WindData::GetWindInputs()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_windInputs;
}

int WindData::GetPulseWindow()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pulseWindow;
}

double WindData::GetHysteresis()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_changeOver.hysteresis;
}

int WindData::GetChangeOverMode()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_changeOver.mode;
}

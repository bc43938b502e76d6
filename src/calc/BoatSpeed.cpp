#include "calc/BoatSpeed.h"

#include "n2k/CanSourceBinding.h"
#include "calc/DampingManager.h"
#include "config/ConfigManager.h"
#include "config/ConfigDefinitions.h"
#include "config/ConfigNames.h"
#include "config/DatabaseAccess.h"
#include "core/Angle.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/StringUtils.h"
#include "core/TimeUtility.h"
#include "n2k/CanListener.h"
#include "store/CanAddressClaims.h"
#include "store/DataArray.h"
#include "store/DataStore.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace
{
constexpr double cMinPulsesPerKnot = 0.5;
constexpr double cMaxPulsesPerKnot = 100.0;
constexpr double cDefaultPulsesPerKnot = 5.0;
constexpr double cDefaultMetresPerPulse = 0.10289;
constexpr double cMinMetresPerPulse = 0.0051445;
constexpr double cMaxMetresPerPulse = 1.0289;
constexpr double cMaxHysteresis = 50.0;
// The widest values of the numeric settings that are taken; beyond them a setting is a
// typing error and its default is used (ConfigManager::GetCheckedDouble).
constexpr double cMaxCalibrationFactor = 10.0;
constexpr double cMaxSeaTempOffset = 20.0;
constexpr int cMaxAgeMs = 5000;
// A speed input heard 5 s ago or longer (a network speed, a speed board's reading) has
// no speed.
constexpr int64_t cSpeedInputMaxAgeMs = 4999;
constexpr unsigned short cProcessorPair = 0x0F00;
// Input n publishes 0x2611 + 16 n and 0x2612 + 16 n: from input 16 on those would be
// the fields of the wind sources (0x2711 on).
constexpr int cMaxSpeedInputs = 15;
// The roll-overs of the logs in metres (cTripLogRollOverNm and cStoredLogRollOverNm).
constexpr double cTripLogRollOverM = 60684484.0;
constexpr double cStoredLogRollOverM = 1851998148.0;

enum eChangeOverMode
{
    eChangeOverNone = 0,
    eChangeOverHeel = 1,
    eChangeOverWind = 2,
};

bool IsPaddleWheel(eSenderId sender)
{
    return sender == eSenderSpeedBoard || sender == eSenderSpeedDepthBoard;
}

bool IsNetworkSender(eSenderId sender)
{
    return sender == eSenderFastnet || sender == eSenderNMEA0183 || sender == eSenderCanBus;
}

std::string SectionOf(int n)
{
    return Source::cSpeedSource + std::to_string(n);
}

double Fahrenheit(double celsius)
{
    return celsius * 1.8 + 32.0;
}

// The source number named by the last character of a "Port" or "Starboard" setting.
int SourceNumberOf(const std::string& text)
{
    const int number = text.back() - '0';
    return number < 0 ? 0 : number;
}
} // namespace

BoatSpeed::BoatSpeed(ConfigManager& config, DatabaseAccess& database, DataStore& dataStore,
                     MessageQueue<DataItem>* messageQueue)
    : IDataItemObserver(messageQueue), m_config(config), m_database(database), m_dataStore(dataStore)
{
    LoadConfig();
    LoadTripLogs();
    CanListener::Subscribe(this);
}

BoatSpeed::~BoatSpeed()
{
    CanListener::Unsubscribe(this);
    // Update reloads the inputs: no delivery may run while they go away.
    LeaveBus();
}

void BoatSpeed::SetDataArray(DataArray* dataArray)
{
    // A reading being handed on is taken before the history goes.
    std::lock_guard<std::mutex> handing(m_handOnMutex);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dataArray = dataArray;
}

double BoatSpeed::NetworkDampingSeconds()
{
    std::string key = DampingManager::DampingKey(eFieldBoatSpeedKts_1200);
    if (m_config.GetStringValue(Section::cDamping, key).empty())
        key = "0x1200";
    return m_config.GetCheckedDouble(Section::cDamping, key, 0.0, 0.0, DBL_MAX);
}

std::unique_ptr<SpeedSource> BoatSpeed::BuildSource(int n, const std::string& section, double networkDampingSeconds)
{
    const eSenderId sender = Sender::GetSenderIdFromString(m_config.GetStringValue(section, Key::cSource));
    auto source = std::make_unique<SpeedSource>(m_config, n);
    switch (sender)
    {
    case eSenderSpeedBoard:
    case eSenderSpeedDepthBoard:
    {
        source->m_sender = sender;
        source->m_instance = static_cast<eSenderInstance>(m_config.GetIntValue(section, Key::cInstance) & 0xFF);
        const double pulses = m_config.GetDoubleValue(section, Key::cLogPulseFreq);
        if (pulses >= cMinPulsesPerKnot && pulses <= cMaxPulsesPerKnot)
        {
            source->m_pulsesPerKnot = pulses;
        }
        else
        {
            source->m_pulsesPerKnot = cDefaultPulsesPerKnot;
            EventLogger::Error("  Log Cal: Pulse Frequency outside range%4.2f setting to %4.2f", pulses,
                               cDefaultPulsesPerKnot);
        }
        if (m_messageQueue != nullptr)
        {
            m_messageQueue->Subscribe(eSenderSpeedBoard, this);
            m_messageQueue->Subscribe(eSenderSpeedDepthBoard, this);
        }
        source->m_seaTempOffset = SeaTempOffset(section);
        break;
    }
    case eSenderFastnet:
        source->m_sender = eSenderFastnet;
        source->m_instance = eInstanceInternal;
        if (m_messageQueue != nullptr)
            m_messageQueue->Subscribe(eSenderFastnet, this);
        break;
    case eSenderNMEA0183:
        source->m_sender = eSenderNMEA0183;
        source->m_instance = static_cast<eSenderInstance>(m_config.GetIntValue(section, Key::cInstance) & 0xFF);
        if (m_messageQueue != nullptr)
            m_messageQueue->Subscribe(eSenderNMEA0183, this);
        break;
    case eSenderCanBus:
        source->m_sender = eSenderCanBus;
        CanSourceBinding::Load(m_config, section, source->m_uniqueId, source->m_instance);
        if (m_messageQueue != nullptr)
            m_messageQueue->Subscribe(eSenderCanBus, this);
        break;
    default:
        break;
    }
    // A "... Source" entry marks an input that is not in use; input 0 is always in use.
    source->m_enabled = (n == 0) || (sender != eSenderSource);
    if (source->m_enabled)
        source->m_heelCorrection->LoadConfig(n);
    if (!IsPaddleWheel(sender))
    {
        source->m_damping.SetWindow(DampingFilter::WindowOfSetting(networkDampingSeconds, "boat speed"));
        // 0 means not calibrated: the factor stays 1.
        const double factor =
            m_config.GetCheckedDouble(section, Key::cCalibrationFactor, 0.0, 0.0, cMaxCalibrationFactor);
        if (factor > 0.0)
        {
            source->m_calibrationFactor = factor;
            EventLogger::LogEvent("  Calibration Factor set to %4.2f%%", factor * 100.0);
        }
    }
    return source;
}

void BoatSpeed::LoadConfig()
{
    if (m_messageQueue != nullptr)
    {
        m_messageQueue->Unsubscribe(this);
        m_messageQueue->Subscribe(eSenderConfig, this);
    }
    // The inputs are built without the lock (binding an NMEA 2000 input asks the device
    // registry, which tells its observers under its own lock) and swapped in; the inputs
    // they replace go when this returns.
    std::map<int, std::unique_ptr<SpeedSource>> sources;
    EventLogger::LogEvent("Loading Configuration for Boat Speed Module");
    int numSources = m_config.GetIntValue(Section::cSettings, Key::cSpeedInputs);
    if (numSources == 0)
        numSources = 1;
    if (numSources < 1 || numSources > cMaxSpeedInputs)
    {
        const int used = numSources < 1 ? 1 : cMaxSpeedInputs;
        EventLogger::Error("Speed inputs %d outside 1 to %d, using %d", numSources, cMaxSpeedInputs, used);
        numSources = used;
    }
    const std::string defaultSource = m_config.GetStringValue(Section::cSpeed, Key::cDefault);
    const double networkDamping = NetworkDampingSeconds();
    int currentSource = 0;
    for (int n = 0; n < numSources; ++n)
    {
        const std::string section = SectionOf(n);
        sources[n] = BuildSource(n, section, networkDamping);
        if (string_compare(defaultSource, section))
            currentSource = n;
    }

    std::lock_guard<std::mutex> lock(m_mutex);
    m_sources.swap(sources);
    m_currentSource = currentSource;
    m_lastSpeed = NAN;
    m_numSources = numSources;
    const SpeedSource* current = CurrentSource();
    m_metresPerPulse = current != nullptr ? MetresPerPulse(*current) : cDefaultMetresPerPulse;
    try
    {
        LoadChangeOverSources();
        LoadEstimatorValues();
    }
    catch (const std::exception& error)
    {
        EventLogger::Error("Exception caught loading Boat Speed config %s", error.what());
    }
}

void BoatSpeed::LoadChangeOverSources()
{
    m_portSource = 0;
    m_starboardSource = 1;
    m_changeOverMode = eChangeOverNone;
    if (m_numSources <= 1 || !m_config.GetBoolValue(Section::cSpeed, Key::cSwitchingEnabled))
        return;
    const std::string mode = m_config.GetStringValue(Section::cSpeed, Key::cChangeOverMode);
    if (string_compare(mode, ChangeOver::cHeel))
    {
        m_changeOverMode = eChangeOverHeel;
        m_hysteresis = 5.0;
        EventLogger::LogEvent("Speed Change over mode set to Heel");
    }
    else if (string_compare(mode, ChangeOver::cWind))
    {
        m_changeOverMode = eChangeOverWind;
        m_hysteresis = 10.0;
        EventLogger::LogEvent("Speed Change over mode set to Wind");
    }
    else
    {
        return;
    }
    const std::string hysteresis = m_config.GetStringValue(Section::cSpeed, Key::cHysteresis);
    if (!hysteresis.empty())
        m_hysteresis = std::min(cMaxHysteresis,
                                m_config.GetCheckedDouble(Section::cSpeed, Key::cHysteresis, m_hysteresis, 0.0, 180.0));
    const std::string port = m_config.GetStringValue(Section::cSpeed, Key::cPort);
    const std::string starboard = m_config.GetStringValue(Section::cSpeed, Key::cStbd);
    if (port.empty() || starboard.empty())
        return;
    m_portSource = SourceNumberOf(port);
    m_currentSource = m_portSource;
    m_starboardSource = SourceNumberOf(starboard);
    // A side that names no input would leave the boat without a speed on that tack.
    if (FindSource(m_portSource) == nullptr)
        EventLogger::Error("Speed Change over: port source %d is not a configured speed input", m_portSource);
    if (FindSource(m_starboardSource) == nullptr)
        EventLogger::Error("Speed Change over: starboard source %d is not a configured speed input",
                           m_starboardSource);
}

void BoatSpeed::LoadEstimatorValues()
{
    double seconds = m_config.GetDoubleValue(Section::cSpeedCompEst, Key::cTime);
    int window = 5000;
    if (seconds < 0.1 || seconds > 60.0 || !std::isfinite(seconds))
        seconds = 5.0;
    else
        window = static_cast<int>(seconds * 1000.0);
    if (window != m_estimatorWindowMs)
    {
        EventLogger::LogEvent("  Speed Computation Estimator changed to using Time Span of %4.2f Seconds", seconds);
        m_estimatorWindowMs = window;
    }
    const bool useSOG = m_config.GetBoolValue(Section::cSpeedInput, Key::cUseGPS);
    if (useSOG != m_useSOG.load())
    {
        EventLogger::LogEvent("  Speed Input change to %susing SOG", useSOG ? "" : "NOT ");
        m_useSOG = useSOG;
    }
}

void BoatSpeed::Update(const DataItem& item)
{
    if (item.m_sender == eSenderConfig)
    {
        switch (item.m_configId)
        {
        case eConfigCanBus:
            RebindCanDevices();
            break;
        case eConfigEnvironment:
            LoadSeaTempOffsets();
            break;
        case eConfigSpeedLog:
        case eConfigReloadAll:
            LoadConfig();
            break;
        case eConfigSettings:
        {
            int inputs = 0;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                inputs = m_numSources;
            }
            if (m_config.GetIntValue(Section::cSettings, Key::cSpeedInputs) != inputs)
                LoadConfig();
            LoadTripLogs(true);
            break;
        }
        default:
            break;
        }
        return;
    }

    bool havePulseTime = false;
    bool haveCounter = false;
    uint32_t pulseTime = 0;
    uint32_t counter = 0;
    double networkSpeed = NAN;
    double temperature = NAN;
    for (const auto& element : item.m_elements)
    {
        switch (element->m_fieldId)
        {
        case eFieldLogPulseTimeMs:
            havePulseTime = true;
            pulseTime = static_cast<uint32_t>(element->m_raw);
            break;
        case eFieldLogPulseCount:
            haveCounter = true;
            counter = static_cast<uint32_t>(element->m_raw);
            break;
        case eFieldBoatSpeedKts_0202:
            networkSpeed = std::fabs(element->m_value);
            break;
        case eFieldTemperatureSpeedLogC:
            temperature = element->m_value;
            break;
        default:
            break;
        }
    }

    // A speed sent from a device's address before the device claimed it is another's.
    const bool predates = CanAddressClaims::PairPredates(item.GetSenderPair(), item.m_timestamp);
    const double groundSpeed = havePulseTime && haveCounter ? GroundSpeed() : NAN;
    // The current paddle wheel's reading as its ring judged it, for the history to take.
    std::optional<DataArray::PulseReading> handOn;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (auto& entry : m_sources)
    {
        SpeedSource& source = *entry.second;
        if (!source.m_enabled || source.m_sender != item.m_sender || source.m_instance != item.m_instance ||
            predates)
            continue;
        if (havePulseTime && haveCounter)
        {
            SpeedSource::Judged judged{};
            const uint16_t pulses =
                source.AddPulseSample(pulseTime, counter, source.m_pulsesPerKnot, groundSpeed, &judged);
            if (entry.first == m_currentSource)
            {
                m_pulseCount += pulses;
                if (!m_useSOG.load() && IsPaddleWheel(source.m_sender))
                    handOn = DataArray::PulseReading{static_cast<long>(item.m_timestamp),
                                                     static_cast<int32_t>(counter & 0xFFFF), judged.step,
                                                     judged.first, source.m_pulsesPerKnot};
            }
        }
        if (std::isfinite(networkSpeed))
        {
            source.m_networkSpeed = networkSpeed;
            source.m_networkSpeedTime = item.m_timestamp;
            source.m_networkSpeedSteady = TimeUtility::SteadyMilliseconds();
        }
    }
    std::optional<DataItem> temperatures;
    if (std::isfinite(temperature) && m_messageQueue != nullptr)
        temperatures = ProcessWaterTemp(temperature, item.m_sender, item.m_instance);
    lock.unlock();
    if (handOn)
    {
        std::lock_guard<std::mutex> handing(m_handOnMutex);
        if (m_dataArray != nullptr)
            m_dataArray->AddPulseReading(*handOn);
    }
    if (temperatures)
        m_messageQueue->PublishData(std::move(*temperatures));
}

void BoatSpeed::CanDeviceUpdated(eSourceType type, unsigned long uniqueId, unsigned char address)
{
    if (!CanSourceBinding::Accepts(type, uniqueId, eSourceSpeed))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& entry : m_sources)
    {
        SpeedSource& source = *entry.second;
        const eSenderInstance was = source.m_instance;
        CanSourceBinding::Follow(&m_database, SectionOf(entry.first), source.m_sender, source.m_uniqueId,
                                 source.m_instance, uniqueId, address);
        // The speed kept is the one from the address the input had: from another address
        // (none, when another NAME claimed its device's), it has no speed until its device
        // sends one.
        if (source.m_instance != was)
            source.m_networkSpeedTime = 0;
    }
}

void BoatSpeed::RebindCanDevices()
{
    // The registry's lookups take its lock, under which it tells its observers: never
    // look up while holding m_mutex.
    std::vector<int> canInputs;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& entry : m_sources)
            if (entry.second->m_sender == eSenderCanBus)
                canInputs.push_back(entry.first);
    }
    for (int n : canInputs)
    {
        uint64_t uniqueId = 0;
        eSenderInstance instance = CanSourceBinding::cUnbound;
        CanSourceBinding::Load(m_config, SectionOf(n), uniqueId, instance);
        std::lock_guard<std::mutex> lock(m_mutex);
        SpeedSource* source = FindSource(n);
        if (source != nullptr && source->m_sender == eSenderCanBus)
        {
            source->m_uniqueId = uniqueId;
            source->m_instance = instance;
        }
    }
}

SpeedSource* BoatSpeed::FindSource(int n) const
{
    auto source = m_sources.find(n);
    return source == m_sources.end() ? nullptr : source->second.get();
}

SpeedSource* BoatSpeed::CurrentSource() const
{
    return FindSource(m_currentSource);
}

double BoatSpeed::MetresPerPulse(const SpeedSource& source) const
{
    const double metres = cMetresPerSecondPerKnot / source.m_pulsesPerKnot;
    return metres >= cMinMetresPerPulse && metres <= cMaxMetresPerPulse ? metres : cDefaultMetresPerPulse;
}

int BoatSpeed::ChangeOverLocked(double heel) const
{
    switch (m_changeOverMode)
    {
    case eChangeOverHeel:
        if (std::fabs(heel) > m_hysteresis)
            return heel > 0.0 ? m_starboardSource : m_portSource;
        return m_currentSource;
    case eChangeOverWind:
    {
        double windAngle = 0.0;
        if (m_dataStore.RetrieveFloatData(eFieldAppWindAngle, cProcessorPair, windAngle, cMaxAgeMs) &&
            std::fabs(windAngle) > m_hysteresis && std::fabs(windAngle) < 180.0 - m_hysteresis)
            return windAngle > 0.0 ? m_portSource : m_starboardSource;
        return m_currentSource;
    }
    default:
        return m_currentSource;
    }
}

int BoatSpeed::CheckChangeOver(double heel)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return ChangeOverLocked(heel);
}

bool BoatSpeed::GetBoatSpeed(double& rawSpeed, double& correctedSpeed, double& pulseFrequency)
{
    Angle heel;
    m_dataStore.RetrieveAngleData(eFieldHeelAngleDeg, cProcessorPair, heel, cMaxAgeMs);
    // A heel is signed: 330 stored by some source is 30 degrees to the other side.
    heel.NormaliseDegrees(true);
    // Published once the lock is released: a full bus makes the publisher wait, and the
    // other threads asking which input is current would wait with it.
    std::vector<DataItem> items;
    bool known = true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        known = CalculateSpeedsLocked(heel, rawSpeed, correctedSpeed, pulseFrequency, items);
    }
    if (m_messageQueue != nullptr)
        for (DataItem& item : items)
            m_messageQueue->PublishData(std::move(item));
    return known;
}

bool BoatSpeed::GetLastBoatSpeed(double& knots)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!std::isfinite(m_lastSpeed) || TimeUtility::SteadyMilliseconds() - m_lastSpeedSteady > cSpeedInputMaxAgeMs)
        return false;
    knots = m_lastSpeed;
    return true;
}

bool BoatSpeed::HasSpeedInput()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const SpeedSource* source = CurrentSource();
    return m_useSOG.load() || (source != nullptr && source->m_enabled);
}

bool BoatSpeed::CalculateSpeedsLocked(Angle& heel, double& rawSpeed, double& correctedSpeed, double& pulseFrequency,
                                      std::vector<DataItem>& items)
{
    bool currentKnown = true;
    DataItem summary(cProcessorPair, eConfigNone, this);
    int next = m_currentSource;
    bool currentUsable = false;
    const int64_t now = TimeUtility::CurrentTimestampMilliseconds();
    const int timeOfDay = static_cast<int>(TimeUtility::CurrentTimestampSinceMidnightMilliseconds());
    for (auto& entry : m_sources)
    {
        const int n = entry.first;
        SpeedSource& source = *entry.second;
        if (!source.m_enabled)
            continue;
        double raw = 0.0;
        double corrected = 0.0;
        double frequency = 0.0;
        // A network input or a speed board silent for 5 s, or the GNSS speed unknown, has no
        // speed: neither its own values nor, when current, the boat speed are given. A
        // paddle wheel whose board goes on reporting a counter that stands still reads 0.0.
        bool known = true;
        // Unknown only for a moment: a paddle wheel's second of readings after one counted as
        // a restart or as nothing, its board reading on.
        bool moment = false;
        // When the speed was measured, by the steady clock: a paddle wheel's by the newest
        // reading taken (a silent board's held speed is that reading's), a network speed's
        // when it came, the GNSS speed's now.
        int64_t measured = TimeUtility::SteadyMilliseconds();
        const bool useSOG = m_useSOG.load();
        if (useSOG)
        {
            known = m_dataStore.RetrieveFloatData(eFieldGNSSSOGKts, cProcessorPair, raw, cMaxAgeMs);
            if (!known)
                raw = 0.0;
            corrected = raw;
            frequency = NAN;
        }
        else
        {
            if (IsPaddleWheel(source.m_sender))
            {
                known = source.ReadingArrivedWithin(cSpeedInputMaxAgeMs);
                if (known)
                    raw = source.CalculateSpeed(m_estimatorWindowMs, source.m_pulsesPerKnot, frequency);
                int64_t taken = 0;
                if (source.LastReadingTaken(taken))
                    measured = std::min(measured, taken);
                // Within a second of readings after one counted as a restart or as nothing.
                if (!std::isfinite(raw))
                {
                    moment = known;
                    known = false;
                    raw = 0.0;
                    frequency = 0.0;
                }
            }
            else if (IsNetworkSender(source.m_sender))
            {
                known = TimeUtility::IsKeptValueCurrent(source.m_networkSpeedTime, source.m_networkSpeedSteady, now,
                                                        TimeUtility::SteadyMilliseconds(), cSpeedInputMaxAgeMs);
                if (known)
                    raw = source.m_damping.DampData(source.m_networkSpeed * source.m_calibrationFactor, timeOfDay);
                else
                    source.m_damping.Clear();
                measured = std::min(measured, source.m_networkSpeedSteady);
                frequency = NAN;
            }
        }
        // The GNSS speed is taken as it is: no heel correction and no value of the input.
        if (known && !useSOG)
        {
            const double factor = source.m_heelCorrection->CorrectBoatSpeed(raw, heel);
            corrected = raw * factor;
            const double calibration = factor == 0.0 ? 0.0 : (factor - 1.0) * 100.0;
            DataItem item(static_cast<unsigned short>((source.m_sender << 8) | source.m_instance), eConfigNone,
                          this);
            item.AddFloatDataElement(eFieldRawBoatSpeedKts, raw, true);
            item.AddFloatDataElement(eFieldCorrectedCalibrationValue, calibration, true);
            items.push_back(std::move(item));
        }
        if (n == m_currentSource)
        {
            if (known)
            {
                currentUsable = true;
                rawSpeed = raw;
                correctedSpeed = corrected;
                pulseFrequency = frequency;
                m_speedMs = corrected * cMetresPerSecondPerKnot;
                m_lastSpeed = corrected;
                m_lastSpeedSteady = measured;
            }
            else
            {
                currentKnown = false;
                if (!moment)
                    m_lastSpeed = NAN;
            }
            if (m_changeOverMode != eChangeOverNone)
            {
                const double degrees = heel.Degrees();
                next = ChangeOverLocked(std::isfinite(degrees) ? degrees : 0.0);
            }
        }
        if (!known)
            continue;
        summary.AddFloatDataElement(static_cast<eFieldId>(eFieldSpeedSource1 + 16 * n), corrected, true);
        if (std::isfinite(frequency))
            summary.AddFloatDataElement(static_cast<eFieldId>(eFieldPulseFreqSS1 + 16 * n), frequency, true);
    }
    // Without a usable current input the boat is taken as not moving: the logs must not
    // go on growing at the last speed.
    if (!currentUsable)
        m_speedMs = 0.0;
    if (next != m_currentSource)
    {
        m_currentSource = next;
        m_lastSpeed = NAN;
        if (m_dataArray != nullptr)
            m_dataArray->SpeedSourceChanged();
        EventLogger::Debug("Speed Source Changed to %d", next);
    }
    summary.AddIntegerDataElement(eFieldCurrentSpeedSource, m_currentSource, false);
    items.push_back(std::move(summary));
    return currentKnown;
}

double BoatSpeed::GetMetresTravelled()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Elapsed time from the clock that only runs forward while the machine is awake: a step
    // of the system clock (set by hand or from GNSS time) is no distance sailed, either way,
    // and neither is the time asleep, in which no speed was measured (a paddle wheel's board
    // counts its pulses on through it).
    const int64_t now = TimeUtility::AwakeMilliseconds();
    const SpeedSource* current = CurrentSource();
    double metres = 0.0;
    if (!m_useSOG.load() && current != nullptr && IsPaddleWheel(current->m_sender))
    {
        m_metresPerPulse = MetresPerPulse(*current);
        metres = m_pulseCount * m_metresPerPulse;
    }
    else if (m_haveDistanceTime)
    {
        metres = static_cast<double>(now - m_lastDistanceTime) / 1000.0 * m_speedMs;
    }
    // Also after a pulse step: the next time-based step starts from here, not from the
    // last time-based step before the paddle wheel took over.
    m_lastDistanceTime = now;
    m_haveDistanceTime = true;
    m_pulseCount = 0;
    return metres;
}

void BoatSpeed::UpdateTripLogs(double metres, double& tripLog, double& storedLog)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tripLog += metres;
    m_storedLog += metres;
    const double tripNm = m_tripLog * cNauticalMilesPerMetre;
    if (tripNm >= cTripLogRollOverNm)
    {
        EventLogger::LogEvent("Trip Log rolled over at %.0f nm", std::floor(tripNm));
        m_tripLog = std::fmod(m_tripLog, cTripLogRollOverM);
    }
    const double storedNm = m_storedLog * cNauticalMilesPerMetre;
    if (storedNm >= cStoredLogRollOverNm)
    {
        EventLogger::LogEvent("Stored Log rolled over at %.0f nm (due to display limitations)",
                              std::floor(storedNm));
        m_storedLog = std::fmod(m_storedLog, cStoredLogRollOverM);
    }
    tripLog = m_tripLog;
    storedLog = m_storedLog;
}

void BoatSpeed::LoadTripLogs(bool onlyNew)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto load = [this, onlyNew](const std::string& key, bool (*holds)(double), double rollOverNm,
                                      OwnLogTexts& own, double& log) {
        const std::string text = m_config.GetStringValue(Section::cSettings, key);
        if (onlyNew && own.Holds(text))
            return;
        // An unreadable value is 0 (with the configuration's line); so is a distance the log
        // does not hold: it would not roll over as the log does.
        double value = m_config.GetDoubleValue(Section::cSettings, key);
        if (!holds(value))
        {
            ConfigManager::ReportBadSetting(
                Section::cSettings, key, text,
                EventLogger::FormatLogString("is no distance in metres the log holds (0 to below %.0f nm): using 0",
                                             rollOverNm));
            value = 0.0;
        }
        log = value;
        own.loaded = text;
    };
    load(Key::cTripLog, &BoatSpeed::TripLogHolds, cTripLogRollOverNm, m_ownTripTexts, m_tripLog);
    load(Key::cStoredLog, &BoatSpeed::StoredLogHolds, cStoredLogRollOverNm, m_ownStoredTexts, m_storedLog);
    const double trip = m_tripLog;
    const double stored = m_storedLog;
    lock.unlock();
    PublishTripLogs(trip, stored);
}

void BoatSpeed::PublishTripLogs(double tripLog, double storedLog)
{
    if (m_messageQueue == nullptr)
        return;
    DataItem item(eSenderOZProcessor, eInstanceInternal, nullptr, 'A');
    item.AddFloatDataElement(eFieldWaterLogStoredLogM, storedLog, true);
    item.AddFloatDataElement(eFieldWaterTripLogM, tripLog, true);
    item.AddFloatDataElement(eFieldWaterStoredLogNm, storedLog * cNauticalMilesPerMetre, true);
    item.AddFloatDataElement(eFieldWaterTripLogNm, tripLog * cNauticalMilesPerMetre, true);
    m_messageQueue->PublishData(std::move(item));
}

// Compared in nautical miles as UpdateTripLogs compares: a log set is never one that
// rolls over at the next step.
bool BoatSpeed::TripLogHolds(double metres)
{
    return metres >= 0.0 && metres * cNauticalMilesPerMetre < cTripLogRollOverNm;
}

bool BoatSpeed::StoredLogHolds(double metres)
{
    return metres >= 0.0 && metres * cNauticalMilesPerMetre < cStoredLogRollOverNm;
}

bool BoatSpeed::SetTripLog(double metres)
{
    if (!TripLogHolds(metres))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tripLog = metres;
    QueueTripLogsLocked();
    return true;
}

bool BoatSpeed::SetStoredLog(double metres)
{
    if (!StoredLogHolds(metres))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_storedLog = metres;
    QueueTripLogsLocked();
    return true;
}

void BoatSpeed::ResetTripLogs()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tripLog = 0.0;
    m_storedLog = 0.0;
    QueueTripLogsLocked();
}

void BoatSpeed::QueueTripLogs()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QueueTripLogsLocked();
}

void BoatSpeed::QueueTripLogsLocked()
{
    // Queued under the lock: a set on the web thread and the periodic write on the
    // maintenance thread queue in the order they changed the values, so the newest wins.
    char text[64];
    std::snprintf(text, sizeof(text), "%f", m_tripLog);
    m_database.QueueDatabaseUpdate(Section::cSettings, Key::cTripLog, text);
    m_ownTripTexts.Queued(text);
    std::snprintf(text, sizeof(text), "%f", m_storedLog);
    m_database.QueueDatabaseUpdate(Section::cSettings, Key::cStoredLog, text);
    m_ownStoredTexts.Queued(text);
}

DataItem BoatSpeed::ProcessWaterTemp(double temperature, eSenderId sender, eSenderInstance instance)
{
    double offset = 0.0;
    for (const auto& entry : m_sources)
    {
        if (entry.second->m_sender == sender && entry.second->m_instance == instance)
        {
            offset = entry.second->m_seaTempOffset;
            break;
        }
    }
    DataItem item(sender, instance, this, 'A');
    item.AddFloatDataElement(eFieldSeaTempDegC, temperature, true);
    item.AddFloatDataElement(eFieldSeaTempDegF, Fahrenheit(temperature), true);
    const double corrected = temperature + offset;
    item.AddFloatDataElement(eFieldWaterOffsetTempDegC, corrected, true);
    item.AddFloatDataElement(eFieldWaterTempDegC, corrected, true);
    item.AddFloatDataElement(eFieldWaterTempDegF, Fahrenheit(corrected), true);
    return item;
}

double BoatSpeed::SeaTempOffset(const std::string& section)
{
    return m_config.GetCheckedDouble(section, Key::cTempOffset, 0.0, -cMaxSeaTempOffset, cMaxSeaTempOffset);
}

void BoatSpeed::LoadSeaTempOffsets()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& entry : m_sources)
    {
        const std::string section = SectionOf(entry.first);
        if (IsPaddleWheel(Sender::GetSenderIdFromString(m_config.GetStringValue(section, Key::cSource))))
            entry.second->m_seaTempOffset = SeaTempOffset(section);
    }
}

int BoatSpeed::GetSeaTempOffset(double& offset, eSenderId sender, eSenderInstance instance)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& entry : m_sources)
    {
        if (entry.second->m_sender == sender && entry.second->m_instance == instance)
        {
            offset = entry.second->m_seaTempOffset;
            return entry.first;
        }
    }
    return -1;
}

eSenderId BoatSpeed::GetSenderId()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const SpeedSource* source = CurrentSource();
    return source != nullptr ? source->m_sender : eSenderNone;
}

eSenderInstance BoatSpeed::GetSenderInstance()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const SpeedSource* source = CurrentSource();
    return source != nullptr ? source->m_instance : eInstanceAll;
}

unsigned short BoatSpeed::GetSenderPair(int n)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const SpeedSource* source = FindSource(n);
    return source != nullptr ? static_cast<unsigned short>((source->m_sender << 8) | source->m_instance) : 0x00FF;
}

bool BoatSpeed::IsSenderIdEnabled(eSenderId sender)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& source : m_sources)
    {
        if (source.second->m_enabled && source.second->m_sender == sender)
            return true;
    }
    return false;
}

bool BoatSpeed::IsPulseSource()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const SpeedSource* source = CurrentSource();
    return !m_useSOG.load() && source != nullptr && IsPaddleWheel(source->m_sender);
}

double BoatSpeed::GetCurrentPulseFreq()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const SpeedSource* source = CurrentSource();
    if (source == nullptr || !IsPaddleWheel(source->m_sender))
        return 0.0;
    return source->m_pulsesPerKnot;
}

double BoatSpeed::GroundSpeed()
{
    double knots = NAN;
    if (!m_dataStore.RetrieveFloatData(eFieldGNSSSOGKts, cProcessorPair, knots, cMaxAgeMs))
        return NAN;
    return knots;
}

double BoatSpeed::GetCurrentCalibrationFactor()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const SpeedSource* source = CurrentSource();
    if (source == nullptr || !IsNetworkSender(source->m_sender))
        return 0.0;
    return source->m_calibrationFactor;
}

int BoatSpeed::GetUnusedChangeOverSource()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_currentSource == m_portSource ? m_starboardSource : m_portSource;
}

/*
 * Turns the raw counts reported by three kinds of board into calibrated values, and raises man
 * overboard from a contact input or from a channel configured for it. LoadConfig builds one record
 * per enabled channel, keyed by sender, instance and channel; Update finds the channels in a
 * board's report and hands each to ProcessAnalogData, which looks up the record, converts, damps
 * and adds the results to one of three outgoing items. Update publishes those items only after the
 * whole report has been worked through. The record table is static and guarded by m_mutex, which
 * is held just for copying records in and out, so no conversion, trigger or publication runs under
 * it. A configuration notice rebuilds the table and swaps it in whole.
 */
#include "sensors/Analogue.h"

#include "sensors/ManOverboard.h"

#include "calc/DampingManager.h"
#include "calc/HardwareVersion.h"
#include "calc/HeelAngle.h"
#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/MessageQueue.h"
#include "core/StringUtils.h"
#include "core/TimeUtility.h"
#include "link/KVRHandler.h"
#include "model/FieldLookup.h"
#include "sensors/ManOverboard.h"
#include "sensors/OZPMathFunctions.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

namespace
{
// Channel fields are a base plus the channel number: channel 3 is calculated into 0x1803, its
// reference into 0x1813 and its voltage into 0x1833. With channels limited to 1 to 5 the three
// ranges cannot overlap.
constexpr uint32_t cAnalogueBaseField = 0x1800;
constexpr uint32_t cReferenceBaseField = 0x1810;
constexpr uint32_t cVoltageBaseField = 0x1830;
constexpr uint32_t cExportBaseField = 0x1600;
constexpr uint32_t cRawBaseField = 0x0800;
constexpr double c5VReferenceVolts = 5.0;
constexpr double c12VReferenceVolts = 12.0;
// Compared with the raw count, not with volts; a count of exactly 250 does not trigger.
constexpr int cMOBThreshold = 250;
constexpr int cMaxExportInstance = 4;
constexpr int cMaxOutputChannel = 5;

// Board conversions, by channel.
constexpr double cSupplyVoltsPerCount = 0.012369963369963368; // 3.3 x 15.35 / 4095
constexpr double cCountsPerVolt = 338.0;
constexpr double cAdcVoltsPerCount = 3.3 / 4095.0;
constexpr double cMilliampsPerCount = 0.02;
// Channels 6 and 7 lie above cMaxOutputChannel, so the supply readings get no offset, export,
// voltage or reference field.
constexpr int cSupplyVoltageChannel = 6;
constexpr int cSupplyCurrentChannel = 7;
constexpr int cCurrentLoopChannel = 5;

// The position gives the channel: entry 0 is channel 1, entry 6 is channel 7. Reordering the
// entries would connect readings to the wrong records.
const eFieldId cRawChannelFields[] = {eFieldRawAnaVal1_2_5v, eFieldRawAnaVal2_2_5v, eFieldRawAnaVal3_2_5v,
                                      eFieldRawAnaVal4_2_5v, eFieldRawAnalogueVal5, eFieldRawAnalogueVal6,
                                      eFieldRawAnalogueVal7};
constexpr eFieldId cMOBContactField = static_cast<eFieldId>(0x080A);

eFieldId Field(uint32_t number)
{
    return static_cast<eFieldId>(number);
}

// How many channels LoadConfig looks for on a board: an analogue board has 4 as instance 0 and 5
// as any other. The main interface board stops at 4, so configuration can never replace its
// built-in records 6 and 7.
int ChannelCount(eSenderId sender, int instance)
{
    switch (sender)
    {
    case eSenderAnalogueBoard:
        return instance == 0 ? 4 : 5;
    case eSenderMainInterfaceBoard:
        return 4;
    case eSenderKVR2Board:
        return 1;
    default:
        return 0;
    }
}

// A finite number that is the whole text; an empty text is 0.
bool ReadNumber(const std::string& text, double& value)
{
    const std::string t = trim(text);
    if (t.empty())
    {
        value = 0.0;
        return true;
    }
    return ConfigManager::ReadFiniteNumber(t, value);
}

// A record for a channel that is not configurable. The key carries no instance bits, so it matches
// only reports from instance 0 of the main interface board. The caller supplies calcField because
// ConvertChannelToCalcFieldId gives 0 for channels above 5.
AnalogueConfigData BuiltInRecord(int channel, eFieldId calcField, std::vector<InterpolationPoint> points)
{
    AnalogueConfigData record;
    record.key = (eSenderMainInterfaceBoard << 16) | channel;
    record.type = AnalogueConstants::eGeneralLinear;
    record.enabled = true;
    record.senderPair = static_cast<uint16_t>(eSenderMainInterfaceBoard << 8);
    record.calcField = calcField;
    record.points = std::move(points);
    return record;
}

// Linear interpolation; values outside the points are extrapolated along the nearest end segment.
// With points (0,0), (1,10), (3,50), an input of 2 gives 10 + 1/2 x 40 = 30 and an input of 4
// gives 10 + 3/2 x 40 = 70. No points gives NaN.
double Interpolate(const std::vector<InterpolationPoint>& points, double volts)
{
    if (points.empty())
        return std::numeric_limits<double>::quiet_NaN();
    size_t first = 0;
    size_t second = points.size() - 1;
    if (points.size() >= 3)
    {
        // The binary search needs three or more points in ascending order of input; they are used
        // in the order they were configured. Two points work in either order, which the falling
        // supply current curve relies on.
        const auto found = std::lower_bound(points.begin(), points.end(), volts,
                                            [](const InterpolationPoint& p, double v) { return p.input < v; });
        if (found == points.end())
            first = points.size() - 2;
        else if (found == points.begin())
            first = 0;
        else
            first = static_cast<size_t>(found - points.begin()) - 1;
        second = first + 1;
    }
    const InterpolationPoint& a = points[first];
    const InterpolationPoint& b = points[second];
    // Avoids a division by zero; this also covers a single point, where both indexes are 0, and
    // yields a constant.
    if (a.input == b.input)
        return a.value;
    return a.value + (volts - a.input) / (b.input - a.input) * (b.value - a.value);
}
} // namespace

// GetSensorFieldId searches these rows by type. The general linear row ends in cAnalogueBaseField,
// which stands for having no sensor field of its own.
const std::vector<LinearTypes> linearTypes = {
    {AnalogueConstants::eGeneralLinear, 0.0, 1000.0, {}, cRawBaseField, cAnalogueBaseField},
    {AnalogueConstants::eRudderAngle, -50.0, 50.0, {}, cRawBaseField, eFieldRudderAngleDeg},
    {AnalogueConstants::eMastRotation, -55.0, 55.0, {}, cRawBaseField, eFieldMastRotation},
    {AnalogueConstants::eHeelAngle, -45.0, 45.0, {}, cRawBaseField, eFieldHeelAngleDeg},
    {AnalogueConstants::eTrimAngle, -60.0, 60.0, {}, cRawBaseField, eFieldTrimAngle},
    {AnalogueConstants::eAirTemperature, -40.0, 80.0, {}, cRawBaseField, eFieldAirTempDegC_0700},
    {AnalogueConstants::eSeaTemperature, -5.0, 40.0, {}, cRawBaseField, eFieldSeaTempDegC},
};

const char* const Analogue::c5vReference = "5V";
const char* const Analogue::c12vReference = "12V";

// Shared by all objects of the class and guarded by m_mutex. Besides the configuration, each
// record holds the channel's last reading and the time of its last damped sample.
std::map<int, AnalogueConfigData> Analogue::m_configData;
std::mutex Analogue::m_mutex;

Analogue::Analogue(ConfigManager& config, DampingManager* dampingManager, DatabaseAccess* database,
                   ManOverboard* manOverboard, MessageQueue<DataItem>* messageQueue)
    : IDataItemObserver(messageQueue), m_config(config), m_dampingManager(dampingManager), m_database(database),
      m_manOverboard(manOverboard), m_clock(TimeUtility::CurrentTimestampSinceMidnightMilliseconds)
{
    // The man-overboard contact and channel raise the MOB as the processor's own input.
    m_mobTrigger = [this] {
        if (m_manOverboard != nullptr)
            m_manOverboard->TriggerMOB(eMOBSourceProcessor);
    };
    // Loaded before subscribing, so that the first board report already finds its records.
    LoadConfig();
    if (m_messageQueue != nullptr)
    {
        m_messageQueue->Subscribe(eSenderAnalogueBoard, this);
        m_messageQueue->Subscribe(eSenderMainInterfaceBoard, this);
        m_messageQueue->Subscribe(eSenderKVR2Board, this);
        m_messageQueue->Subscribe(eSenderConfig, this);
    }
}

Analogue::~Analogue()
{
    // Done first, while the members that Update works with still exist.
    LeaveBus();
}

// Replaces the trigger set in the constructor; with an empty function TriggerMOB does nothing. No
// lock is taken, so set it before reports arrive.
void Analogue::SetMOBTrigger(MOBTrigger trigger)
{
    m_mobTrigger = std::move(trigger);
}

// The clock must count milliseconds since midnight, because the damping gap is worked out modulo
// one day. It is called without a check for an empty function, which would throw.
void Analogue::SetClock(Clock clock)
{
    m_clock = std::move(clock);
}

void Analogue::TriggerMOB()
{
    if (m_mobTrigger)
        m_mobTrigger();
}

// The table is replaced first, so the field names are updated with the new configuration in force.
void Analogue::ReloadConfigurationData()
{
    LoadConfig();
    FieldLookup::UpdateFieldIdStringsinDatabase(m_config, m_database);
}

// Fills in the conversion part of a record: thermistor settings for the two temperature types,
// otherwise a list of points. On false the record may be half filled and the caller must discard
// it.
bool Analogue::ReadChannel(const std::string& section, int type, AnalogueConfigData& record)
{
    if (type == AnalogueConstants::eAirTemperature || type == AnalogueConstants::eSeaTemperature)
    {
        const std::string offsetText = m_config.GetStringValue(section, Key::cTempOffset);
        if (!ReadNumber(offsetText, record.tempOffset))
        {
            EventLogger::Error("Analogue channel %s: TempOffset \"%s\" is not a number: channel skipped",
                               section.c_str(), offsetText.c_str());
            return false;
        }
        record.thermistorB = m_config.GetIntValue(section, Key::cTempCoeff);
        record.use5VReference = true;
        record.thermistor = true;
        return true;
    }

    record.use5VReference = ConvertReference(m_config.GetStringValue(section, Key::cReference));
    std::vector<std::string> entries;
    const std::string multiLinear = m_config.GetStringValue(section, Key::cMultiLinear);
    if (!multiLinear.empty())
        m_config.GetStringList(section, Key::cMultiLinear, entries, ';');
    // Fewer than two entries make no line, so the minimum and maximum settings below are used
    // instead.
    if (entries.size() >= 2)
    {
        for (const std::string& entry : entries)
        {
            const std::vector<std::string> parts = string_split(entry, ',');
            InterpolationPoint point;
            // ReadNumber takes an empty text as 0, so blank halves are refused separately;
            // otherwise "2," would quietly become the point (2, 0).
            if (parts.size() != 2 || trim(parts[0]).empty() || !ReadNumber(parts[0], point.input) ||
                trim(parts[1]).empty() || !ReadNumber(parts[1], point.value))
            {
                EventLogger::Error("Analogue channel %s: MultiLinear point \"%s\" is not a pair of numbers: channel "
                                   "skipped",
                                   section.c_str(), entry.c_str());
                return false;
            }
            record.points.push_back(point);
        }
        return true;
    }

    // The order matters: input and value of the first point, then input and value of the second. A
    // blank setting counts as 0.
    const std::string* const keys[] = {&Key::cMinimumVoltage, &Key::cMinimumValue, &Key::cMaximumVoltage,
                                       &Key::cMaximumValue};
    double numbers[4] = {};
    for (size_t i = 0; i < 4; ++i)
    {
        const std::string text = m_config.GetStringValue(section, *keys[i]);
        if (!ReadNumber(text, numbers[i]))
        {
            EventLogger::Error("Analogue channel %s: %s \"%s\" is not a number: channel skipped", section.c_str(),
                               keys[i]->c_str(), text.c_str());
            return false;
        }
    }
    record.points = {InterpolationPoint{numbers[0], numbers[1]}, InterpolationPoint{numbers[2], numbers[3]}};
    return true;
}

// Builds a new table aside and swaps it in, so readers see either the old or the new one. Readings
// kept in the old records and changes made through SetAnalogueConfiguration go with the old table.
// After an exception, the records read up to that point still replace it.
void Analogue::LoadConfig()
{
    EventLogger::LogEvent("Loading Configuration for Analogue Module");
    std::map<int, AnalogueConfigData> table;
    std::vector<eSenderInstance> amplifierBoards;
    try
    {
        // Example: a raw count of 378 at 338 counts per volt is 1.1183 V, the first point, and so
        // 12.0; 637 counts give 20.0.
        table[(eSenderMainInterfaceBoard << 16) | cSupplyVoltageChannel] =
            BuiltInRecord(cSupplyVoltageChannel, eFieldOZPSupplyVoltage, {{1.1183432, 12.0}, {1.8846154, 20.0}});
        // The input falls as the current rises: 0.095 V lies halfway between the points and gives
        // 5.5.
        table[(eSenderMainInterfaceBoard << 16) | cSupplyCurrentChannel] =
            BuiltInRecord(cSupplyCurrentChannel, eFieldOZPSupplyCurrent, {{0.138, 1.0}, {0.052, 10.0}});

        // When set, ProcessAnalogData no longer passes on heel and trim readings from analogue
        // channels.
        m_heelFromSensor = m_config.GetBoolValue(Section::cHeel, Key::cEnabled);

        for (const std::string& boardKey : m_config.GetKeys(Section::cBoards))
        {
            const std::vector<std::string> parts = string_split(boardKey, ':');
            if (parts.size() != 2)
                continue;
            const eSenderId sender = Sender::GetSenderIdFromString(parts[0]);
            if (sender != eSenderAnalogueBoard && sender != eSenderMainInterfaceBoard && sender != eSenderKVR2Board)
                continue;
            int instance = 0;
            if (!read_setting_int(parts[1], instance))
            {
                EventLogger::Error("Analogue board \"%s\": the instance is not a number: board skipped",
                                   boardKey.c_str());
                continue;
            }
            // The key has eight bits for the instance, while the section name below uses the full
            // number.
            const int instanceByte = instance & 0xFF;
            for (int channel = 1; channel <= ChannelCount(sender, instance); ++channel)
            {
                const std::string section =
                    parts[0] + ":" + std::to_string(instance) + ":Ch" + std::to_string(channel);
                if (!m_config.GetBoolValue(section, Key::cEnabled))
                    continue;
                const int type = m_config.GetIntValue(section, Key::cAnalogueType);
                AnalogueConfigData record;
                // Must be built exactly as in Update, or readings never find their record.
                // Instance 1, channel 3 gives 0x0103 in the low 16 bits, with the sender above
                // them.
                record.key = (sender << 16) | (instanceByte << 8) | channel;
                record.type = type;
                record.enabled = true;
                record.senderPair = static_cast<uint16_t>((sender << 8) | instanceByte);
                record.sensorField = GetSensorFieldId(static_cast<AnalogueConstants::eAnalogueType>(type));
                record.calcField = ConvertChannelToCalcFieldId(channel);
                record.mobInput = type == AnalogueConstants::eManOverboard;
                // A type outside the range, or settings that cannot be read, leaves the channel
                // out of the table, and its readings are then ignored.
                if (type >= AnalogueConstants::eGeneralLinear && type <= AnalogueConstants::eManOverboard &&
                    ReadChannel(section, type, record))
                    table[record.key] = record;
                // Queued for every enabled channel of this board, even one whose record was
                // refused above.
                if (sender == eSenderKVR2Board)
                    amplifierBoards.push_back(static_cast<eSenderInstance>(instanceByte));
            }
        }
    }
    catch (const std::exception& e)
    {
        EventLogger::Error("Exception caught loading Analogue Data %s", e.what());
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_configData.swap(table);
    }
    // The amplifier-board dialogue reads the table back: told with the lock released.
    for (const eSenderInstance instance : amplifierBoards)
        KVRHandler::SendAnalogueConfiguration(eSenderKVR2Board, instance);
}

// Handles both configuration notices and board reports; a notice returns before any reading is
// looked at.
void Analogue::Update(const DataItem& item)
{
    if (item.m_sender == eSenderConfig)
    {
        switch (item.m_configId)
        {
        case eConfigEnvironment:
        case eConfigAnalogue:
        case eConfigHeel:
        case eConfigReloadAll:
            ReloadConfigurationData();
            break;
        default:
            break;
        }
        return;
    }

    DataItem boardItem(item.m_sender, item.m_instance, this, 'A');
    DataItem processorItem(eSenderOZProcessor, static_cast<eSenderInstance>(0), nullptr, 'A');
    DataItem heelItem(HeelAngle::cAnalogueHeelPair, eConfigNone, nullptr);

    // Collecting the elements first makes the reference available to every channel wherever it
    // stands in the report. If a field occurs twice, the last one counts.
    std::map<uint32_t, int64_t> raws;
    for (const auto& element : item.m_elements)
        raws[element->m_fieldId] = element->m_raw;
    const auto referenceIt = raws.find(eFieldRawAnalogueRef1);
    // A missing reference becomes 0, with which thermistor channels are skipped.
    const int reference = referenceIt != raws.end() ? static_cast<int>(referenceIt->second) : 0;

    for (const auto& entry : raws)
    {
        const eFieldId field = Field(entry.first);
        const int channel = ConvertRawFieldIdToChannel(field);
        if (channel != 0)
        {
            const int key = (item.m_sender << 16) | (item.m_instance << 8) | channel;
            ProcessAnalogData(key, channel, static_cast<int>(entry.second), reference, processorItem, heelItem,
                              boardItem);
        }
        else if (field == cMOBContactField && item.m_sender == eSenderMainInterfaceBoard)
        {
            // The contact is reported again and again: only its closing raises man overboard.
            const bool closed = entry.second != 0;
            bool& wasClosed = m_mobContactClosed[item.m_instance];
            if (closed && !wasClosed)
                TriggerMOB();
            wasClosed = closed;
        }
    }

    if (m_messageQueue == nullptr)
        return;
    if (!boardItem.m_elements.empty())
        m_messageQueue->PublishData(std::move(boardItem));
    if (!processorItem.m_elements.empty())
        m_messageQueue->PublishData(std::move(processorItem));
    if (!heelItem.m_elements.empty())
        m_messageQueue->PublishData(std::move(heelItem));
}

// Converts one channel's count and adds the results to the outgoing items. A channel without an
// enabled record is ignored.
void Analogue::ProcessAnalogData(int key, int channel, int raw, int reference, DataItem& processorItem,
                                 DataItem& heelItem, DataItem& boardItem)
{
    AnalogueConfigData record;
    {
        // Works on a copy, so the lock is free again before the trigger, the conversion and the
        // damping manager are called.
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_configData.find(key);
        if (it == m_configData.end() || !it->second.enabled)
            return;
        record = it->second;
    }
    // Above the threshold the reading is only a trigger: nothing is stored or published for it. At
    // or below it, the channel goes on as an ordinary linear one.
    if (record.mobInput && raw > cMOBThreshold)
    {
        TriggerMOB();
        return;
    }

    const eFieldId calcField = Field(record.calcField);
    const eFieldId offsetField = ConvertChannelToOffsetFieldId(channel);
    double value = 0.0;
    double volts = 0.0;
    double referenceOutput = 0.0;
    double sensorValue = 0.0;
    if (record.thermistor)
    {
        double celsius = 0.0;
        if (reference <= 0 || !OZPMathFunctions::ThermistorTempValue(raw, reference, record.thermistorB, celsius))
            return;
        // The calculated field carries the temperature without the offset, the offset and sensor
        // fields carry it with the offset. At 18.0 degrees and an offset of 0.5 they get 18.0,
        // 18.5 and 18.5.
        record.valid = true;
        record.lastValue = celsius + record.tempOffset;
        if (offsetField != 0)
            boardItem.AddFloatDataElement(offsetField, celsius + record.tempOffset, true);
        boardItem.AddFloatDataElement(calcField, celsius, true);
        value = celsius;
        referenceOutput = raw * record.referenceScale;
        sensorValue = celsius + record.tempOffset;
    }
    else
    {
        value = NormaliseData(record, raw, reference, volts);
        // An infinite or NaN result marks the reading invalid: lastValue keeps the previous good
        // value and no calculated field is added.
        record.valid = std::isfinite(value);
        if (offsetField != 0)
            boardItem.AddFloatDataElement(offsetField, 0.0, true);
        if (record.valid)
        {
            record.lastValue = value;
            boardItem.AddFloatDataElement(calcField, value, true);
            sensorValue = value;
        }
    }
    const bool taken = record.thermistor || record.valid;
    const bool damped =
        m_dampingManager != nullptr && m_dampingManager->HasDampingFilter(calcField, boardItem.GetSenderPair());
    const int64_t now = m_clock();
    bool forget = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Looked up again because a reload may have swapped the table since the copy was taken;
        // the channel may be gone.
        const auto it = m_configData.find(key);
        if (it != m_configData.end())
        {
            it->second.valid = record.valid;
            it->second.lastValue = record.lastValue;
            // The filter's samples are the channel's own past: after an invalid reading or
            // a silence they are no part of the value that comes back.
            const int64_t last = it->second.dampedAtMs;
            // Adding a day before the modulo keeps the gap right across midnight: from 23:59:59 to
            // 00:00:01 it is 2000 ms, not a negative number.
            const int64_t gap =
                (now - last + TimeUtility::cMillisecondsPerDay) % TimeUtility::cMillisecondsPerDay;
            // A stored time of -1 means that there is no damped sample to forget. It is set after
            // an invalid reading or when the channel has no filter, so the samples are dropped
            // once and not on every bad reading.
            forget = damped && last >= 0 && (!taken || gap > cDampingGapMs);
            it->second.dampedAtMs = damped && taken ? now : -1;
        }
    }
    if (forget)
        m_dampingManager->ForgetDamping(calcField, boardItem.m_sender, boardItem.m_instance);
    if (!taken)
        return;

    // Runs after the calculated field was added and sensorValue was set, so both carry the
    // undamped reading; only the export field is added afterwards.
    if (damped)
        m_dampingManager->GetDampedValue(calcField, value, static_cast<int>(now), boardItem.m_sender,
                                         boardItem.m_instance);

    const int instance = (key >> 8) & 0xFF;
    if (channel >= 1 && channel <= cMaxOutputChannel && instance <= cMaxExportInstance)
        boardItem.AddFloatDataElement(ConvertChannelToExportFieldId(key), value, true);
    if (channel >= 1 && channel <= cMaxOutputChannel)
    {
        boardItem.AddFloatDataElement(ConvertChannelToVoltageFieldId(channel), volts, true);
        boardItem.AddFloatDataElement(ConvertChannelToReferenceFieldId(channel), referenceOutput, true);
    }

    if (record.sensorField == 0)
        return;
    // Mast rotation stays with the board's own item, heel and trim go into the heel item, and
    // other sensor values are published as the processor's.
    const eFieldId sensorField = Field(record.sensorField);
    switch (record.type)
    {
    case AnalogueConstants::eMastRotation:
        boardItem.AddFloatDataElement(sensorField, sensorValue, true);
        break;
    case AnalogueConstants::eHeelAngle:
    case AnalogueConstants::eTrimAngle:
        // Readings, not the processor's heel: that is the calculation's, with the offsets.
        if (!m_heelFromSensor)
            heelItem.AddFloatDataElement(sensorField, sensorValue, true);
        break;
    default:
        processorItem.AddFloatDataElement(sensorField, sensorValue, true);
        break;
    }
}

// Converts a count to the channel's input quantity, returned in volts, and then to its value
// through the record's points. Some supply channel variants return a value directly and leave
// volts untouched.
double Analogue::NormaliseData(AnalogueConfigData& record, int raw, int reference, double& volts)
{
    const int hardware = HardwareVersion::hardwareVersion.load();
    const int interface = HardwareVersion::interfaceVersion.load();
    // While either version is 0 the scaling cannot be chosen, so all channels converted here are
    // invalid. Thermistor channels do not pass through here.
    if (hardware == 0 || interface == 0)
        return std::numeric_limits<double>::quiet_NaN();
    const int channel = record.key & 0xFF;
    switch (channel)
    {
    case cSupplyVoltageChannel:
        // These boards scale the supply directly, without the points: a count of 1000 gives about
        // 12.37.
        if (interface == 2 || hardware >= 4)
            return raw * cSupplyVoltsPerCount;
        volts = raw / cCountsPerVolt;
        break;
    case cSupplyCurrentChannel:
        volts = raw * cAdcVoltsPerCount;
        // Both formulas fall with the voltage and bypass the points. At 0.10 V the one for
        // hardware 5 and above gives about 4.29, the other about 3.54.
        if (interface != 2)
        {
            if (hardware >= 5)
                return (volts - 0.13417) / -0.02737 * 2.56 + 1.09;
            return (volts - 0.1362) / -0.0169 * 1.33 + 0.69;
        }
        break;
    case cCurrentLoopChannel:
        // For channel 5 the points' inputs are therefore milliamps, not volts: a count of 200 is
        // 4.0. The record's reference setting has no effect here.
        volts = raw * cMilliampsPerCount;
        break;
    default:
        // With the 5 V reference the reading is a ratio: a count of 1000 against a reference of
        // 2000 is 2.5 V. Otherwise the scale is fixed, and 676 counts are 2 V.
        volts = record.use5VReference ? c5VReferenceVolts / reference * raw : raw / cCountsPerVolt;
        break;
    }
    return Interpolate(record.points, volts);
}

// Hands out a copy, so the caller can use it without the lock; out is left unchanged when the key
// has no record.
bool Analogue::GetAnalogueConfiguration(int key, AnalogueConfigData& out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_configData.find(key);
    if (it == m_configData.end())
        return false;
    out = it->second;
    return true;
}

// Replaces the channel's points with a straight line from 0 V to full scale, creating the record
// if there is none. A minimum of 0 and a maximum of 100 on the 5 V reference make 2.5 V read 50.
// The change lasts until the next load.
void Analogue::SetAnalogueConfiguration(int key, double minimum, double maximum, bool use5VReference)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_configData.find(key);
    if (it == m_configData.end())
    {
        AnalogueConfigData record;
        record.key = key;
        record.senderPair = static_cast<uint16_t>(static_cast<uint32_t>(key) >> 8);
        record.sensorField = cAnalogueBaseField;
        record.calcField = cAnalogueBaseField + (static_cast<uint32_t>(key) & 0xFF);
        it = m_configData.emplace(key, record).first;
    }
    it->second.use5VReference = use5VReference;
    it->second.points = {InterpolationPoint{0.0, minimum},
                         InterpolationPoint{use5VReference ? c5VReferenceVolts : c12VReferenceVolts, maximum}};
}

// Removes the built-in supply records too; they return with the next load.
void Analogue::ClearForTesting()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_configData.clear();
}

// Gives 0, meaning no sensor field, for the general linear type and for types without a row, such
// as man overboard.
eFieldId Analogue::GetSensorFieldId(AnalogueConstants::eAnalogueType type)
{
    for (const LinearTypes& row : linearTypes)
        if (row.type == type)
            return row.sensorField == cAnalogueBaseField ? Field(0) : Field(row.sensorField);
    return Field(0);
}

eFieldId Analogue::ConvertChannelToCalcFieldId(int channel)
{
    return channel >= 1 && channel <= cMaxOutputChannel ? Field(cAnalogueBaseField + channel) : Field(0);
}

eFieldId Analogue::ConvertChannelToReferenceFieldId(int channel)
{
    return channel >= 1 && channel <= cMaxOutputChannel ? Field(cReferenceBaseField + channel) : Field(0);
}

// Returns 0 outside channels 1 to 5, which ProcessAnalogData takes as a sign to add no offset.
eFieldId Analogue::ConvertChannelToOffsetFieldId(int channel)
{
    if (channel < 1 || channel > cMaxOutputChannel)
        return Field(0);
    return static_cast<eFieldId>(eFieldAnalogueOffsetCh1 + channel - 1);
}

eFieldId Analogue::ConvertChannelToVoltageFieldId(int channel)
{
    return channel >= 1 && channel <= cMaxOutputChannel ? Field(cVoltageBaseField + channel) : Field(0);
}

// Each instance has a block of 16 fields: instance 2, channel 3 is 0x1623. Out of range gives the
// bare base 0x1600 rather than 0, so callers must check the range themselves, as ProcessAnalogData
// does.
eFieldId Analogue::ConvertChannelToExportFieldId(int key)
{
    const int channel = key & 0xFF;
    const int instance = (key >> 8) & 0xFF;
    if (channel < 1 || channel > cMaxOutputChannel || instance > cMaxExportInstance)
        return Field(cExportBaseField);
    return Field(cExportBaseField + 16 * instance + channel);
}

// Returns 0 for a field that is no analogue channel, which lets Update go on to test for the
// contact input.
int Analogue::ConvertRawFieldIdToChannel(eFieldId field)
{
    for (int i = 0; i < 7; ++i)
        if (cRawChannelFields[i] == field)
            return i + 1;
    return 0;
}

// Only the exact text "5V" selects the measured reference; any other text, "12V" included, selects
// the fixed scale.
bool Analogue::ConvertReference(const std::string& reference)
{
    return reference == c5vReference;
}

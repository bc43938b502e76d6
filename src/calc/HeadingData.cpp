/*
 * Keeps the configured heading sources and answers for the current one: its sender pair, fixed
 * offset, raw heading, and the deviation interpolated from its table by heading and heel. A load
 * first reads the configuration into local copies without the lock, then moves them into the
 * records under m_mutex. Update repeats the loads on configuration notices, and CanDeviceUpdated
 * passes a bus device's address on to the records. _storeHeadingData publishes a measured heading
 * under the field ids of each record with the same sender and instance.
 */
#include "calc/HeadingData.h"

#include "calc/CanSourceTable.h"
#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "config/DatabaseAccess.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/StringUtils.h"
#include "n2k/CanListener.h"
#include "store/DataStore.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <vector>

InstancePointer<HeadingData> HeadingData::s_Instance;

namespace
{
constexpr int cMaxAgeMs = 5000;
// Laid out as GetSenderPair builds a pair: the sender in the high byte, the instance in the low
// byte.
constexpr unsigned short cProcessorPair = 0x0F00;
constexpr double cDegreesPerHeadingIndex = 20.0;
constexpr double cDegreesPerHeelIndex = 5.0;
constexpr int cMaxHeelIndex = 3; // rows for -15 to +15 degrees

const char* const cHeelCorrectionWord = "heelcorrection";
const char* const cHeelOffsetWord = "heeloffset";

std::string SourceSection(int index)
{
    return Source::cHeadingSource + std::to_string(index);
}

// The band index of a value: floor(value / width), held inside the 32-bit range.
int32_t BandIndex(double value, double width)
{
    // Rounding down, not towards zero, keeps a negative value between its band's edges: -7 at
    // width 5 gives -2, the band from -10 to -5.
    const double band = std::floor(value / width);
    // One below the maximum, because the callers add 1 to get the upper edge, and that sum must
    // not overflow.
    if (band >= static_cast<double>(INT32_MAX))
        return INT32_MAX - 1;
    if (band <= static_cast<double>(INT32_MIN))
        return INT32_MIN;
    return static_cast<int32_t>(band);
}

// The heel of a "heeloffset.<degrees>" key as a row index: degrees / 5, towards zero.
bool HeelRowOfKey(const std::string& key, int32_t& row)
{
    const size_t dot = key.find('.');
    if (dot == std::string::npos)
        return false;
    // The heel in whole degrees, the whole rest of the key ("heeloffset.10deg" is none).
    long long degrees = 0;
    if (!read_whole_number(key.substr(dot + 1), INT32_MIN, INT32_MAX, degrees))
        return false;
    // Keys for 5 and 7 degrees both give row 1, and -4 and 4 both give row 0. Of the readable keys
    // that share a row, the one loaded last stands.
    row = static_cast<int32_t>(degrees / 5);
    return true;
}

// One deviation row: item j is the deviation at heading 20j degrees. An empty value is
// an empty row; an empty or unreadable item spoils the whole row.
bool ReadDeviationRow(ConfigManager& config, const std::string& section, const std::string& key,
                      std::map<int32_t, double>& row)
{
    std::vector<std::string> items;
    if (!config.GetStringList(section, key, items, ','))
        return true;
    for (size_t j = 0; j < items.size(); ++j)
    {
        // On a failure the items read so far stay in row, so the caller has to discard it.
        float deviation = 0.0f;
        if (!read_whole_float(items[j], deviation))
            return false;
        row[static_cast<int32_t>(j)] = static_cast<double>(deviation);
    }
    return true;
}

// The row's deviation at heading index k; 0.0 when the row or the entry is missing.
double RowValue(const std::map<int32_t, std::map<int32_t, double>>& table, int32_t row, int32_t k)
{
    auto r = table.find(row);
    if (r == table.end())
        return 0.0;
    auto entry = r->second.find(k);
    return entry == r->second.end() ? 0.0 : entry->second;
}

// The row's deviation between heading indexes lo and lo + 1.
double RowInterpolation(const std::map<int32_t, std::map<int32_t, double>>& table, int32_t row, int32_t lo,
                        double heading)
{
    const int32_t hi = lo + 1;
    const double low = RowValue(table, row, lo);
    const double high = RowValue(table, row, hi);
    // Linear between the two columns: heading 50 has lo 2, so with 2.0 at 40 degrees and 4.0 at 60
    // degrees the result is 3.0. Headings from 340 up to 360 use items 17 and 18, so a full row
    // has 19 items; item 0 is not taken again for 360.
    const double start = cDegreesPerHeadingIndex * lo;
    const double end = cDegreesPerHeadingIndex * hi;
    return low + ((heading - start) / (end - start)) * (high - low);
}
} // namespace

HeadingData::HeadingData(ConfigManager& config, DatabaseAccess* database, DataStore& dataStore,
                         MessageQueue<DataItem>* messageQueue)
    : IDataItemObserver(messageQueue), m_configManager(config), m_databaseAccess(database), m_dataStore(dataStore)
{
    // The records are loaded before the subscriptions, so a notice meets configured records, and
    // the instance pointer is set last, so its users do too.
    LoadConfig();
    LoadCompassCorrection();
    CanListener::Subscribe(this);
    if (m_messageQueue != nullptr)
        m_messageQueue->Subscribe(eSenderConfig, this);
    s_Instance.Set(this);
}

HeadingData::~HeadingData()
{
    // First: a call through the instance pointer that runs now ends before anything goes.
    s_Instance.Clear(this);
    // Reloads run in bus deliveries: no delivery may reach the records as they go.
    LeaveBus();
    CanListener::Unsubscribe(this);
}

void HeadingData::LoadConfig()
{
    EventLogger::LogEvent("Loading configuration for Heading Data Module");

    // The configuration and the device registry are read first, without the lock: the
    // registry calls CanDeviceUpdated with its own lock held.
    const std::string defaultSection = m_configManager.GetStringValue(Section::cHeading, Key::cDefault);
    std::array<LoadedSource, cSourceCount> loaded;
    for (int i = 0; i < cSourceCount; ++i)
    {
        LoadedSource& source = loaded[i];
        source.section = SourceSection(i);
        source.sourceText = m_configManager.GetStringValue(source.section, Key::cSource);
        if (source.sourceText.empty())
            continue;
        source.sender = Sender::GetSenderIdFromString(source.sourceText);
        switch (source.sender)
        {
        case eSenderFastnet:
        case eSenderOZPilot:
            source.instance = eInstanceInternal;
            break;
        case eSenderNMEA0183:
            // The mask keeps the instance within the low byte of the sender pair. It also turns -1
            // into 255, so a configured value cannot pass for the negative instance that is
            // skipped when the records are filled.
            source.instance = m_configManager.GetIntValue(source.section, Key::cInstance) & 0xFF;
            source.baudRate = m_configManager.GetStringValue(source.section, Key::cBaudRate);
            break;
        case eSenderCanBus:
        {
            eSenderInstance address = eInstanceAll;
            CanSourceBinding::Load(m_configManager, source.section, source.canUniqueId, address);
            source.instance = address;
            source.canSourceSerial = m_configManager.GetStringValue(source.section, Key::cN2KSourceSerial);
            break;
        }
        default:
            break;
        }
        source.name = m_configManager.GetStringValue(source.section, Key::cName);
        // "nan" would turn every heading of the source into no number.
        source.fixedOffset =
            m_configManager.GetCheckedDouble(source.section, Key::cHeadingOffset, 0.0, -360.0, 360.0);
    }

    // The current index and the records change under one hold of the lock, so no reader meets a
    // new index with an old record.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int i = 0; i < cSourceCount; ++i)
    {
        const LoadedSource& source = loaded[i];
        // Tested before the check for an empty source, so a section without a source can still
        // become the current one. When no section matches, the current index stays as it was.
        if (string_compare(source.section, defaultSection))
        {
            m_currentSource = i;
            EventLogger::LogEvent("Default Heading Source %s", source.section.c_str());
        }
        // A section without a source leaves its record as an earlier load made it.
        if (source.sourceText.empty())
            continue;
        HeadingSource& record = m_sources[i];
        record.m_sender = source.sender;
        // A device id left from an earlier NMEA 2000 setting would still be followed.
        if (source.sender != eSenderCanBus)
            record.m_canUniqueId = 0;
        // A negative instance means that none was loaded; the record then keeps the one it has.
        if (source.instance >= 0)
            record.m_instance = static_cast<eSenderInstance>(source.instance);
        if (source.sender == eSenderNMEA0183)
            record.m_baudRate = source.baudRate;
        if (source.sender == eSenderCanBus)
        {
            record.m_canUniqueId = source.canUniqueId;
            record.m_canSourceSerial = source.canSourceSerial;
        }
        record.m_name = source.name;
        record.m_fixedOffset = source.fixedOffset;
    }
}

void HeadingData::LoadCompassCorrection()
{
    EventLogger::LogEvent("Loading configuration for Compass Correction");

    // Each load starts from empty tables that replace the old ones at the end, so a row whose key
    // has left the configuration is gone after a reload.
    struct Table
    {
        bool heelCorrection = false;
        std::map<int32_t, std::map<int32_t, double>> rows;
    };
    std::array<Table, cSourceCount> tables;
    for (int i = 0; i < cSourceCount; ++i)
    {
        const std::string section = SourceSection(i);
        for (const std::string& key : m_configManager.GetKeys(section))
        {
            if (key.find(cHeelCorrectionWord) != std::string::npos)
            {
                tables[i].heelCorrection = m_configManager.GetBoolValue(section, key);
                continue;
            }
            if (key.find(cHeelOffsetWord) == std::string::npos)
                continue;
            int32_t heelRow = 0;
            std::map<int32_t, double> row;
            if (!HeelRowOfKey(key, heelRow) || !ReadDeviationRow(m_configManager, section, key, row))
            {
                // Only this key is skipped and the rest of the table still loads. A row that no
                // other key supplies counts as deviation 0.0.
                EventLogger::Error("Exception caught loading Compass Correction");
                continue;
            }
            tables[i].rows[heelRow] = std::move(row);
        }
    }

    std::lock_guard<std::mutex> lock(m_mutex);
    for (int i = 0; i < cSourceCount; ++i)
    {
        m_sources[i].m_heelCorrection = tables[i].heelCorrection;
        m_sources[i].m_deviation = std::move(tables[i].rows);
    }
}

void HeadingData::Update(const DataItem& item)
{
    if (item.m_sender != eSenderConfig)
        return;
    // An exception ends here and does not reach the bus delivery that called. Both load methods
    // read everything before they touch the records, so a read that throws leaves the records of
    // that load unchanged.
    try
    {
        switch (item.m_configId)
        {
        case eConfigHeading:
            LoadConfig();
            break;
        case eConfigCanBus:
            CanSourceTable::Rebind(m_configManager, Source::cHeadingSource, m_sources, m_mutex);
            break;
        case eConfigCompassCorrection:
            LoadCompassCorrection();
            break;
        case eConfigReloadAll:
            LoadCompassCorrection();
            LoadConfig();
            break;
        default:
            break;
        }
    }
    catch (const std::exception& e)
    {
        EventLogger::Error("Heading configuration reload failed: %s", e.what());
    }
}

void HeadingData::CanDeviceUpdated(eSourceType type, unsigned long uniqueId, unsigned char address)
{
    if (!CanSourceBinding::Accepts(type, uniqueId, eSourceHeading))
        return;
    // The device registry holds its own lock during this call, so the order is registry first,
    // then m_mutex. Code that called the registry with m_mutex held could deadlock with this.
    std::lock_guard<std::mutex> lock(m_mutex);
    CanSourceTable::Follow(m_databaseAccess, Source::cHeadingSource, m_sources, uniqueId, address);
}

bool HeadingData::GetRawHeadingData(Angle& heading)
{
    // GetSenderPair takes and releases m_mutex itself, so the store is asked without it. The
    // caller must not hold the mutex, which is not recursive.
    const unsigned short pair = static_cast<unsigned short>(GetSenderPair());
    return m_dataStore.RetrieveAngleData(eFieldHeadingDegT_0500, pair, heading, cMaxAgeMs);
}

double HeadingData::GetFixedHeadingOffset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sources[m_currentSource].m_fixedOffset;
}

int HeadingData::GetSenderPair()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const HeadingSource& source = m_sources[m_currentSource];
    // Sender 3 with instance 2 gives 0x0302.
    return (static_cast<int>(source.m_sender) << 8) | source.m_instance;
}

double HeadingData::GetVariableHeadingOffset(Angle heading, Angle heel)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return VariableOffsetLocked(heading.Degrees(), heel.Degrees());
}

// Interpolates along the heading in two heel rows, then between the rows by heel; the caller holds
// m_mutex. With heel correction on, a heel of 7 uses rows 1 and 2 (5 and 10 degrees); if these
// give 3.0 and 5.0 at the heading, the result is 3.0 + 0.4 * 2.0 = 3.8.
double HeadingData::VariableOffsetLocked(double heading, double heel) const
{
    const HeadingSource& source = m_sources[m_currentSource];
    const bool headingKnown = std::isfinite(heading);
    // A heading that is not finite counts as 0, which yields the first item of a row. NaN must not
    // reach BandIndex: it would pass both range tests there and make the cast undefined.
    const int32_t lo = headingKnown ? BandIndex(heading, cDegreesPerHeadingIndex) : 0;
    const double h = headingKnown ? heading : 0.0;
    // Without heel correction row 0 alone is used, whatever the heel.
    if (!source.m_heelCorrection)
        return RowInterpolation(source.m_deviation, 0, lo, h);

    // These rows stay for an unknown heel: with e at 0, row 1 gets no weight and the result is
    // that of row 0.
    int32_t a = 0;
    int32_t b = 1;
    const bool heelKnown = std::isfinite(heel);
    const double e = heelKnown ? heel : 0.0;
    if (heelKnown)
    {
        // From 15 degrees on either side the outermost row holds, with no extrapolation: a heel of
        // 22 uses row 3 as it stands.
        if (heel >= cDegreesPerHeelIndex * cMaxHeelIndex)
            a = b = cMaxHeelIndex;
        else if (heel <= -cDegreesPerHeelIndex * cMaxHeelIndex)
            a = b = -cMaxHeelIndex;
        else
        {
            a = BandIndex(heel, cDegreesPerHeelIndex);
            b = a + 1;
        }
    }
    const double va = RowInterpolation(source.m_deviation, a, lo, h);
    // With equal rows the weight below would divide by zero.
    if (a == b)
        return va;
    const double vb = RowInterpolation(source.m_deviation, b, lo, h);
    const double start = cDegreesPerHeelIndex * a;
    const double end = cDegreesPerHeelIndex * b;
    return va + ((e - start) / (end - start)) * (vb - va);
}

bool HeadingData::GetTrueHeadingData(Angle& heading)
{
    // Read into a local, so the caller's heading is untouched when there is no recent value.
    Angle calculated;
    if (!m_dataStore.RetrieveAngleData(eFieldHeadingDegT_1500, cProcessorPair, calculated, cMaxAgeMs))
        return false;
    heading = calculated;
    return true;
}

void HeadingData::_storeHeadingData(const Angle& trueHeading, const Angle& magneticHeading, eSenderId sender,
                                    eSenderInstance instance)
{
    DataItem item(eSenderOZProcessor, eInstanceInternal, this, 'A');
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The loop does not stop at the first match: two sources set to the same sender and
        // instance each get their own fields.
        for (int i = 0; i < cSourceCount; ++i)
        {
            if (m_sources[i].m_sender != sender || m_sources[i].m_instance != instance)
                continue;
            // Each source has a block of 16 field ids, starting at 0x2510 for source 0. Source 1
            // gets 0x2521 for the true and 0x2522 for the magnetic heading.
            const int base = 0x2500 + ((i + 1) << 4);
            // A heading that is not finite is left out, so the item may carry just one of the two.
            if (std::isfinite(trueHeading.Degrees()))
                item.AddAngleDataElement(static_cast<eFieldId>(base + 1), trueHeading, true);
            if (std::isfinite(magneticHeading.Degrees()))
                item.AddAngleDataElement(static_cast<eFieldId>(base + 2), magneticHeading, true);
        }
    }
    // Published after the lock is released, so m_mutex is not held while the queue works. When no
    // source matches or neither heading is finite, the item is empty and nothing is sent.
    if (!item.m_elements.empty() && m_messageQueue != nullptr)
        m_messageQueue->PublishData(std::move(item));
}

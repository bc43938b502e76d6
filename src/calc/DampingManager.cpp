/*
 * Keeps a map of damping filters by field and sender pair, runs incoming values and angles through
 * them and puts the results on the message queue. Configuration keys are migrated and completed
 * first, then turned into filters and windows; a configuration message repeats only that second
 * step. The value and angle methods check their input, damp it under m_mutex and publish after
 * releasing it. A filter that no key has set up is created at its first use with the default
 * window of its field.
 */
#include "calc/DampingManager.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "config/DatabaseAccess.h"
#include "core/Angle.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/StringUtils.h"
#include "model/FieldLookup.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <exception>
#include <list>
#include <stdexcept>
#include <vector>

namespace
{
constexpr unsigned short cProcessorPair = 0x0F00;
constexpr int cDefaultSeconds = 1;
// The true-wind fields: the wind calculations read their keys themselves.
constexpr int32_t cTrueWindSpeedField = 0x1320;
constexpr int32_t cTrueWindDirectionField = 0x1325;
const char* const cDegreeSign = "\xC2\xB0";

// Puts the sender in the high byte and the instance in the low one: sender 2 with instance 3 gives
// 0x0203.
unsigned short SenderPair(eSenderId sender, eSenderInstance instance)
{
    return static_cast<unsigned short>((static_cast<unsigned>(sender) << 8) | instance);
}

// A field id or sender pair as the keys write it (0x hexadecimal, or decimal without a
// leading zero: read_id) that is the whole text (blanks around it aside) and fits a signed
// 32-bit integer; throws std::invalid_argument otherwise ("0x1200x", "4608 s", "011000").
int32_t ReadKeyNumber(const std::string& text)
{
    int number = 0;
    if (!read_stored_id(text, number))
        throw std::invalid_argument("\"" + EscapeForLog(text) + "\" is no field id or sender pair");
    return number;
}
} // namespace

// Rows marked true are also written to the configuration when it has no value for them. Rows
// marked false serve only as defaults when a filter is created at first use; their window of 0
// makes DampData hand values back undamped.
const DampingManager::DefaultDamping DampingManager::cDefaultDampingValues[21] = {
    {eFieldId(0x0103), 5, true}, {eFieldId(0x0104), 5, true}, {eFieldId(0x0105), 5, true},
    {eFieldId(0x0710), 5, true}, {eFieldId(0x0711), 5, true}, {eFieldId(0x0721), 5, true},
    {eFieldId(0x0722), 5, true}, {eFieldId(0x1300), 5, true}, {eFieldId(0x1302), 5, true},
    {eFieldId(0x1315), 5, true}, {eFieldId(0x1322), 1, true}, {eFieldId(0x1500), 5, true},
    {eFieldId(0x1501), 5, true}, {eFieldId(0x1521), 5, true}, {eFieldId(0x1520), 5, true},
    {eFieldId(0x1200), 5, true}, {eFieldId(0x1801), 0, false}, {eFieldId(0x1802), 0, false},
    {eFieldId(0x1803), 0, false}, {eFieldId(0x1804), 0, false}, {eFieldId(0x1805), 0, false},
};

DampingManager::DampingManager(ConfigManager& config, DatabaseAccess* database, MessageQueue<DataItem>* messageQueue)
    : IDataItemObserver(messageQueue), m_config(config), m_database(database)
{
    // The order matters: CheckDatabase completes the keys that ReloadDamping then reads, and the
    // subscription comes last so that no delivery reaches Update before the first load is done.
    CheckDatabase();
    ReloadDamping();
    if (m_messageQueue != nullptr)
        m_messageQueue->Subscribe(eSenderConfig, this);
}

DampingManager::~DampingManager()
{
    // Update reloads the filters: no delivery may run while they go away.
    LeaveBus();
}

void DampingManager::Update(const DataItem& item)
{
    if (item.m_sender != eSenderConfig)
        return;
    if (item.m_configId == eConfigDamping || item.m_configId == eConfigReloadAll)
        ReloadDamping();
}

std::string DampingManager::DampingKey(eFieldId field)
{
    char key[48];
    std::snprintf(key, sizeof(key), "0x%04x;0x%04x", static_cast<unsigned>(field), cProcessorPair);
    return key;
}

int DampingManager::GetDefaultDampingTime(eFieldId field)
{
    for (const DefaultDamping& row : cDefaultDampingValues)
        if (row.field == field)
            return row.seconds;
    return cDefaultSeconds;
}

void DampingManager::CheckDatabase()
{
    char pairText[16];
    std::snprintf(pairText, sizeof(pairText), ";0x%04x", cProcessorPair);
    for (const std::string& key : m_config.GetKeys(Section::cDamping))
    {
        // Keys that already name a sender pair are left alone, so running this again changes
        // nothing. A key "0x1200" holding 3 is replaced by "0x1200;0x0f00" holding 3; the value is
        // read before the old key is deleted, or it would be lost.
        if (string_split(key, ';').size() > 1)
            continue;
        const std::string value = m_config.GetStringValue(Section::cDamping, key);
        if (m_database != nullptr)
            m_database->DeleteSectionAndKey(Section::cDamping, key);
        m_config.DeleteKey(Section::cDamping, key);
        const std::string newKey = key + pairText;
        if (m_database != nullptr)
            m_database->QueueDefaultUpdate(Section::cDamping, newKey, value);
        m_config.InsertValue(Section::cDamping, newKey, value);
    }

    for (const DefaultDamping& row : cDefaultDampingValues)
    {
        if (!row.writtenAtStart)
            continue;
        const std::string key = DampingKey(row.field);
        // A value already present wins over the default. This pass must follow the migration, or
        // the default for 0x1200 would be written although a field-only key "0x1200" still held
        // the configured value.
        if (!m_config.GetStringValue(Section::cDamping, key).empty())
            continue;
        const std::string value = std::to_string(row.seconds);
        if (m_database != nullptr)
            m_database->QueueDefaultUpdate(Section::cDamping, key, value);
        m_config.InsertValue(Section::cDamping, key, value);
    }
}

// Reads both numbers and the window before touching m_filters, so a key that throws neither adds a
// filter nor changes one. The caller holds m_mutex.
void DampingManager::ApplyKey(const std::string& key)
{
    const std::vector<std::string> parts = string_split(key, ';');
    const int32_t field = ReadKeyNumber(parts[0]);
    if (field == cTrueWindSpeedField || field == cTrueWindDirectionField)
        return;
    const int32_t pairNumber = parts.size() >= 2 ? ReadKeyNumber(parts[1]) : cProcessorPair;
    // The range is checked on the full integer because the cast to 16 bits would otherwise fold
    // 0x10F00 onto 0x0F00 and set the window of another source.
    if (pairNumber < 0 || pairNumber > 0xFFFF)
        throw std::invalid_argument("\"" + EscapeForLog(parts[1]) + "\" is no sender pair");
    const auto pair = static_cast<unsigned short>(pairNumber);
    // A value that is no number (or a negative one) is refused with a line: no damping.
    const double seconds = m_config.GetCheckedDouble(Section::cDamping, key, 0.0, 0.0, DBL_MAX);
    const int32_t window = DampingFilter::WindowOfSetting(seconds, std::string(Section::cDamping) + " " + key);
    std::unique_ptr<DampingFilter>& filter = m_filters[FilterKey(field, pair)];
    if (!filter)
        filter = std::make_unique<DampingFilter>(0.0);
    // New and existing filters both get their window here; an existing one keeps its samples, and
    // the next call that adds a sample evicts those the new window no longer covers.
    filter->SetWindow(window);
}

void DampingManager::ReloadDamping()
{
    // The key list is fetched before the lock is taken, but ApplyKey still reads values while
    // m_mutex is held. Code that holds the configuration store's lock must therefore not call into
    // this class. Filters are not erased here, so one whose key has gone keeps its last window.
    const std::list<std::string> keys = m_config.GetKeys(Section::cDamping);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const std::string& key : keys)
    {
        // Each key has its own try block, so one unreadable key is logged and the remaining keys
        // still apply.
        try
        {
            ApplyKey(key);
        }
        catch (const std::exception& error)
        {
            EventLogger::Error("Exception caught in Damping Manager %s", error.what());
        }
    }
    EventLogger::LogEvent("Loading Configuration for Damping Module");
    for (const auto& entry : m_filters)
    {
        const std::string name =
            ReplaceString(FieldLookup::GetStringForField(static_cast<eFieldId>(entry.first.first)), "&deg;",
                          cDegreeSign);
        EventLogger::LogEvent("  Damping applied to %s for %4.2f (secs)", name.c_str(),
                              entry.second->GetWindow() / 1000.0);
    }
}

void DampingManager::AddDampingField(eFieldId field, int seconds, eSenderId sender, eSenderInstance instance)
{
    char name[32];
    std::snprintf(name, sizeof(name), "field 0x%04x", static_cast<unsigned>(field));
    // The limit is applied before the lock, since it needs no shared state and may write a log
    // line: 7200 seconds is logged and becomes 3600000 ms.
    const int32_t window = DampingFilter::WindowOfSetting(seconds, name);
    std::lock_guard<std::mutex> lock(m_mutex);
    std::unique_ptr<DampingFilter>& filter = m_filters[FilterKey(field, SenderPair(sender, instance))];
    if (!filter)
        filter = std::make_unique<DampingFilter>(0.0);
    filter->SetWindow(window);
}

// Only looks the pair up and creates nothing, unlike Filter, so asking does not change what is
// damped later.
bool DampingManager::HasDampingFilter(eFieldId field, unsigned short senderPair)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_filters.count(FilterKey(field, senderPair)) != 0;
}

DampingFilter& DampingManager::Filter(eFieldId field, eSenderId sender, eSenderInstance instance)
{
    // The index operator inserts an empty pointer for an unknown key, which is filled at once. The
    // default depends on the field alone, whatever the source: 0x0103 starts with 5 seconds, a
    // field not in the table with 1. The returned reference must be used while m_mutex is still
    // held.
    std::unique_ptr<DampingFilter>& filter = m_filters[FilterKey(field, SenderPair(sender, instance))];
    if (!filter)
        filter = std::make_unique<DampingFilter>(GetDefaultDampingTime(field));
    return *filter;
}

void DampingManager::PublishValue(eFieldId field, double value, eSenderInstance instance)
{
    // Without a queue the damping itself still works and the Get methods still return their
    // result; only the publishing is left out.
    if (m_messageQueue == nullptr)
        return;
    DataItem item(eSenderDamping, instance, nullptr, 'A');
    item.AddFloatDataElement(field, value, true);
    m_messageQueue->PublishData(std::move(item));
}

void DampingManager::PublishAngle(eFieldId field, const Angle& angle, eSenderInstance instance)
{
    if (m_messageQueue == nullptr)
        return;
    DataItem item(eSenderDamping, instance, nullptr, 'A');
    item.AddAngleDataElement(field, angle, true);
    m_messageQueue->PublishData(std::move(item));
}

// Guards the filters as well as the bus: a NaN or infinity let into a filter would spoil each mean
// until that sample left the window.
bool DampingManager::IsValid(double value, eFieldId field, eSenderId sender, eSenderInstance instance)
{
    return std::isfinite(value) && field != 0 && sender != eSenderNone && instance != eInstanceAll;
}

void DampingManager::GetDampedValue(eFieldId field, double& value, int time, eSenderId sender,
                                    eSenderInstance instance)
{
    if (!IsValid(value, field, sender, instance))
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        value = Filter(field, sender, instance).DampData(value, time);
    }
    PublishValue(field, value, instance);
}

void DampingManager::AddDampedValue(eFieldId field, double value, int time, eSenderId sender,
                                    eSenderInstance instance)
{
    if (!IsValid(value, field, sender, instance))
        return;
    double damped = value;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        damped = Filter(field, sender, instance).DampData(value, time);
    }
    PublishValue(field, damped, instance);
}

void DampingManager::ForgetDamping(eFieldId field, eSenderId sender, eSenderInstance instance)
{
    // The 0.0 is just a finite number to satisfy the value check, so that only the field and the
    // source are tested.
    if (!IsValid(0.0, field, sender, instance))
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Uses find instead of Filter so that forgetting an unused field does not create a filter
        // for it and publishes nothing.
        auto filter = m_filters.find(FilterKey(field, SenderPair(sender, instance)));
        if (filter == m_filters.end() || !filter->second)
            return;
        filter->second->Clear();
    }
    if (m_messageQueue == nullptr)
        return;
    DataItem item(eSenderDamping, instance, nullptr, 'A');
    item.AddUnknownDataElement(field);
    m_messageQueue->PublishData(std::move(item));
}

// Converts the angle, damps it and brings the result into the requested range. With signedRange
// false, samples of 350 and 0 degrees average to -5, which the last normalisation turns into 355.
// That step must follow the damping, because the filter's mean comes back in signed degrees.
void DampingManager::GetDampedAngle(eFieldId field, Angle& angle, int time, eSenderId sender,
                                    eSenderInstance instance, bool signedRange)
{
    // A rejected angle is still normalised, so the caller gets the promised range whether or not
    // damping took place.
    if (!IsValid(angle.Degrees(), field, sender, instance))
    {
        angle.NormaliseDegrees(signedRange);
        return;
    }
    // The unsigned form damps a fresh angle of the signed degrees (no cached components).
    if (!signedRange)
        angle = Angle(angle.Degrees(), true);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        angle = Filter(field, sender, instance).DampDataAngle(angle, time);
    }
    angle.NormaliseDegrees(signedRange);
    PublishAngle(field, angle, instance);
}

void DampingManager::GetDampedAngle_180(eFieldId field, Angle& angle, int time, eSenderId sender,
                                        eSenderInstance instance)
{
    GetDampedAngle(field, angle, time, sender, instance, true);
}

void DampingManager::AddDampedAngle(eFieldId field, Angle& angle, int time, eSenderId sender,
                                    eSenderInstance instance, bool signedRange)
{
    if (!IsValid(angle.Degrees(), field, sender, instance))
        return;
    Angle* input = &angle;
    Angle fresh;
    // The unsigned form leaves the caller's angle in signed form and damps a fresh copy.
    if (!signedRange)
    {
        angle.NormaliseDegrees(true);
        fresh = Angle(angle.Degrees());
        input = &fresh;
    }
    // The damped angle goes into a separate object because the Add form must not hand it back to
    // the caller. With signedRange true the filter works on the caller's own object and may fill
    // in its sine and cosine.
    Angle result;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        result = Filter(field, sender, instance).DampDataAngle(*input, time);
    }
    result.NormaliseDegrees(signedRange);
    PublishAngle(field, result, instance);
}

void DampingManager::AddDampedAngle_180(eFieldId field, Angle& angle, int time, eSenderId sender,
                                        eSenderInstance instance)
{
    AddDampedAngle(field, angle, time, sender, instance, true);
}

void DampingManager::GetDampedAngle_360(eFieldId field, Angle& angle, int time, eSenderId sender,
                                        eSenderInstance instance)
{
    GetDampedAngle(field, angle, time, sender, instance, false);
}

void DampingManager::AddDampedAngle_360(eFieldId field, Angle& angle, int time, eSenderId sender,
                                        eSenderInstance instance)
{
    AddDampedAngle(field, angle, time, sender, instance, false);
}

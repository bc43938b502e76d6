/*
 * Listens to the items of the main interface board and turns them into two process-wide atomics,
 * one per version. Each version has its own settled flag, set by a reported field or by the
 * fallback, so a default is applied at most once. No timer runs here: the fallback is looked at
 * only when a board item arrives.
 */
#include "calc/HardwareVersion.h"

#include "config/ConfigNames.h"
#include "config/DatabaseAccess.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"

#include <string>

namespace
{
constexpr std::chrono::seconds cSettleTime{3};
constexpr int32_t cDefaultHardwareVersion = 3;
constexpr int32_t cDefaultInterfaceVersion = 1;
} // namespace

std::atomic<int32_t> HardwareVersion::hardwareVersion{0};
std::atomic<int32_t> HardwareVersion::interfaceVersion{1};

HardwareVersion::HardwareVersion(MessageQueue<DataItem>* messageQueue, DatabaseAccess* database,
                                 Clock::time_point creationTime, ClockFunction clock)
    : IDataItemObserver(messageQueue), m_creationTime(creationTime), m_clock(std::move(clock)), m_database(database)
{
    // Only the board's items count, and the bus hands an observer an item once for its
    // sender and again for each field it is subscribed to: the sender is enough.
    if (m_messageQueue != nullptr)
        m_messageQueue->Subscribe(eSenderMainInterfaceBoard, this);
}

HardwareVersion::~HardwareVersion()
{
    // Update uses the clock and the database pointer, so deliveries have to end before the members
    // go.
    LeaveBus();
}

void HardwareVersion::Update(const DataItem& item)
{
    if (item.m_sender != eSenderMainInterfaceBoard)
        return;
    const bool settleTimePassed = m_clock() - m_creationTime > cSettleTime;
    if (!m_hardwareVersionSettled && settleTimePassed)
    {
        // The fallback comes before the elements are read: a first item after 4 s that reports
        // version 5 sets 3 here and 5 in the loop below.
        m_hardwareVersionSettled = true;
        EventLogger::LogEvent("Hardware Version 3 set by default");
        hardwareVersion = cDefaultHardwareVersion;
    }
    if (!m_interfaceVersionSettled && settleTimePassed)
    {
        m_interfaceVersionSettled = true;
        EventLogger::LogEvent("Interface version OZP1 set by default");
        interfaceVersion = cDefaultInterfaceVersion;
    }
    for (const auto& element : item.m_elements)
    {
        if (element->m_fieldId == eFieldHardwareVersion)
        {
            const int32_t version = static_cast<int32_t>(element->m_raw);
            if (version != hardwareVersion.load())
            {
                EventLogger::LogEvent("Found Hardware Version %u", static_cast<unsigned>(version));
                hardwareVersion = version;
            }
            m_hardwareVersionSettled = true;
        }
        else if (element->m_fieldId == eFieldInterfaceVersion)
        {
            // The atomic starts at 1, so a first report of 1 settles the version without a log
            // line.
            const int32_t version = static_cast<int32_t>(element->m_raw);
            if (version != interfaceVersion.load())
            {
                EventLogger::LogEvent("Found Interface Version %u", static_cast<unsigned>(version));
                interfaceVersion = version;
            }
            // Queued for each reported interface version, also an unchanged one; the fallback
            // above queues nothing.
            if (m_database != nullptr)
                m_database->QueueDatabaseUpdate(Section::cHardware, Key::cOZPVersion, std::to_string(version));
            m_interfaceVersionSettled = true;
        }
    }
}

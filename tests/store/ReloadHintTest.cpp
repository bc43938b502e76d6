#include "config/ConfigManagerImplementation.h"
#include "core/DataItem.h"
#include "store/DataStoreImplementation.h"
#include "core/MessageQueueImplementation.h"
#include "model/ReloadMap.h"
#include "support/EventLogWatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
class ReloadHintTest : public ::testing::Test
{
protected:
    // Each test starts a period of the rate limit of its own.
    ReloadHintTest() : m_store(m_config, nullptr, &m_bus) { EventLogger::ClearRateLimited(); }

    // Every hint the maintenance loop would take now, oldest first.
    std::vector<std::string> TakeAll()
    {
        std::vector<std::string> hints;
        std::string hint;
        while (m_store.NeedReload(hint))
            hints.push_back(hint);
        return hints;
    }

    MessageQueueImplementation<DataItem> m_bus;
    ConfigManagerImplementation m_config;
    DataStoreImplementation m_store;
};
} // namespace

TEST_F(ReloadHintTest, EveryHintWaitingIsHandedOverInOrder)
{
    using Result = DataStoreImplementation::ReloadHintResult;
    EXPECT_EQ(m_store.SetReloadHint("speedlog"), Result::eQueued);
    EXPECT_EQ(m_store.SetReloadHint("networking"), Result::eQueued);
    EXPECT_EQ(m_store.SetReloadHint(""), Result::eUnknown);             // nothing to reload
    EXPECT_EQ(m_store.SetReloadHint("SpeedLog"), Result::eWaiting);     // already waiting
    EXPECT_EQ(m_store.SetReloadHint("accelerometer"), Result::eQueued);
    EXPECT_EQ(TakeAll(), (std::vector<std::string>{"speedlog", "networking", "accelerometer"}));

    // Once handed over, the same hint waits again.
    EXPECT_EQ(m_store.SetReloadHint("speedlog"), Result::eQueued);
    EXPECT_EQ(TakeAll(), (std::vector<std::string>{"speedlog"}));
}

TEST_F(ReloadHintTest, OnlyReloadNamesAndSectionsAreTaken)
{
    using Result = DataStoreImplementation::ReloadHintResult;
    m_config.InsertValue("Probe", "Written", "yes");
    struct Case
    {
        const char* hint;
        Result result;
    };
    const Case cases[] = {
        // Every reload name, the three without a notice of their own among them.
        {"reloadall", Result::eQueued},   {"ipaddress", Result::eQueued}, {"slotdefs", Result::eQueued},
        {"alarms", Result::eQueued},      {"MastMotion", Result::eQueued},
        // A section of the configuration, in any letter case.
        {"probe", Result::eQueued},       {"PROBE", Result::eWaiting},
        // Anything else.
        {"alarm", Result::eUnknown},      {"probe ", Result::eUnknown},   {"group1", Result::eUnknown},
        {"<script>", Result::eUnknown},
    };
    EventLogWatch log;
    for (const Case& c : cases)
        EXPECT_EQ(m_store.SetReloadHint(c.hint), c.result) << c.hint;
    EXPECT_EQ(TakeAll(), (std::vector<std::string>{"reloadall", "ipaddress", "slotdefs", "alarms", "MastMotion", "probe"}));
    EXPECT_TRUE(log.Contains("no such reload or section")) << log.NewText();
}

TEST_F(ReloadHintTest, AFloodOfSectionsNeverPushesAReloadOut)
{
    using Result = DataStoreImplementation::ReloadHintResult;
    const size_t sections = DataStoreImplementation::cMaxPendingSectionHints + 20;
    for (size_t i = 0; i < sections; ++i)
        m_config.InsertValue("Group" + std::to_string(i), "Key", "1");
    EventLogWatch log;
    for (size_t i = 0; i < sections; ++i)
        EXPECT_EQ(m_store.SetReloadHint("group" + std::to_string(i)),
                  i < DataStoreImplementation::cMaxPendingSectionHints ? Result::eQueued : Result::eTooMany)
            << i;
    // Junk is refused before it takes a place, and every reload name still finds one.
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(m_store.SetReloadHint("junk" + std::to_string(i)), Result::eUnknown);
    for (const _reloadmap& row : reloadMap)
        EXPECT_EQ(m_store.SetReloadHint(row.hint), Result::eQueued) << row.hint;
    EXPECT_EQ(m_store.SetReloadHint("Alarms"), Result::eWaiting);

    const std::vector<std::string> hints = TakeAll();
    ASSERT_EQ(hints.size(), DataStoreImplementation::cMaxPendingSectionHints + reloadMap.size());
    EXPECT_EQ(hints.front(), "group0");
    EXPECT_EQ(hints.back(), reloadMap.back().hint);
    // One line each in the period, however many were left out.
    EXPECT_EQ(log.Count("too many reloads waiting"), 1);
    EXPECT_EQ(log.Count("no such reload or section"), 1);
    EXPECT_TRUE(log.Contains("Reload request group16 dropped")) << log.NewText();
}

#include "config/ConfigManagerImplementation.h"
#include "core/DataItem.h"
#include "store/DataStoreImplementation.h"
#include "core/MessageQueueImplementation.h"
#include "support/EventLogWatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
class ReloadHintTest : public ::testing::Test
{
protected:
    ReloadHintTest() : m_store(m_config, nullptr, &m_bus) {}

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
    m_store.SetReloadHint("speedlog");
    m_store.SetReloadHint("networking");
    m_store.SetReloadHint("");            // nothing to reload
    m_store.SetReloadHint("SpeedLog");    // already waiting
    m_store.SetReloadHint("accelerometer");
    EXPECT_EQ(TakeAll(), (std::vector<std::string>{"speedlog", "networking", "accelerometer"}));

    // Once handed over, the same hint waits again.
    m_store.SetReloadHint("speedlog");
    EXPECT_EQ(TakeAll(), (std::vector<std::string>{"speedlog"}));
}

TEST_F(ReloadHintTest, AFloodOfHintsIsBoundedAndReported)
{
    EventLogWatch log;
    for (size_t i = 0; i < DataStoreImplementation::cMaxPendingReloadHints + 3; ++i)
        m_store.SetReloadHint("group" + std::to_string(i));
    const std::vector<std::string> hints = TakeAll();
    ASSERT_EQ(hints.size(), DataStoreImplementation::cMaxPendingReloadHints);
    EXPECT_EQ(hints.front(), "group0");
    EXPECT_EQ(log.Count("too many reloads waiting"), 3);
    EXPECT_TRUE(log.Contains("Reload request group64 dropped"));
}

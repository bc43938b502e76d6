/*
 * Checks that CanListener calls its subscribers in the order they joined, and that the source name
 * table can be indexed by type. The recording observers append to one shared vector, so its order
 * is the order of calls across them.
 */
#include "n2k/CanListener.h"
#include "n2k/ICanObserver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
struct Notice
{
    int observer;
    eSourceType type;
    unsigned long uniqueId;
    unsigned char address;
};

class RecordingObserver : public ICanObserver
{
public:
    RecordingObserver(int id, std::vector<Notice>& notices) : m_id(id), m_notices(notices) {}
    void CanDeviceUpdated(eSourceType type, unsigned long uniqueId, unsigned char address) override
    {
        m_notices.push_back({m_id, type, uniqueId, address});
    }

private:
    int m_id;
    // Held by reference, so the vector must outlive the observer.
    std::vector<Notice>& m_notices;
};
} // namespace

TEST(CanListenerTest, NotifiesEachObserverOnceInSubscriptionOrder)
{
    std::vector<Notice> notices;
    RecordingObserver first(1, notices), second(2, notices), third(3, notices), stranger(4, notices);
    CanListener::Subscribe(&second);
    CanListener::Subscribe(&first);
    CanListener::Subscribe(&second); // already there
    CanListener::Subscribe(&third);
    CanListener::Unsubscribe(&stranger); // not there: nothing changes

    CanListener::Notify(eSourceAny, 0x1234567890ABCDEFUL, 35);
    ASSERT_EQ(notices.size(), 3U);
    // Subscribing observer 2 again neither adds a fourth notice nor moves it behind observer 1.
    const int order[] = {2, 1, 3};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(notices[i].observer, order[i]);
        EXPECT_EQ(notices[i].type, eSourceAny);
        EXPECT_EQ(notices[i].uniqueId, 0x1234567890ABCDEFUL);
        EXPECT_EQ(notices[i].address, 35);
    }

    // Removing the middle subscriber must keep the others in order: 2, then 3.
    CanListener::Unsubscribe(&first);
    notices.clear();
    CanListener::Notify(eSourceDepth, 7, 8);
    ASSERT_EQ(notices.size(), 2U);
    EXPECT_EQ(notices[0].observer, 2);
    EXPECT_EQ(notices[1].observer, 3);
    // The observers are locals, so a pointer left subscribed would dangle once the test returns.
    CanListener::Unsubscribe(&second);
    CanListener::Unsubscribe(&third);
}

TEST(N2KSourcesTest, NamesAreIndexedByType)
{
    EXPECT_STREQ(N2KSources::SourceTypeStr[eSourceSystemTime].name, "System Time");
    EXPECT_STREQ(N2KSources::SourceTypeStr[eSourceLoadCell].name, "Load Cell");
    // The bound includes eSourceNone; a row out of step with the enum fails here.
    for (unsigned i = 0; i <= eSourceNone; ++i)
        EXPECT_EQ(N2KSources::SourceTypeStr[i].type, i);
    EXPECT_STREQ(N2KSources::SourceTypeStr[eSourceNone].name, "");
}

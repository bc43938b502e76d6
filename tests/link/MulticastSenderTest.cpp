#include "link/InterfaceBoardUtils.h"
#include "link/MulticastSender.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using std::chrono::milliseconds;

// Time moves only when the resender sleeps or a send takes time.
class FakeResendClock : public ResendClock
{
public:
    TimePoint Now() override { return m_now; }
    void SleepUntil(TimePoint wakeUp) override
    {
        if (wakeUp > m_now)
            m_now = wakeUp;
        ++m_sleeps;
    }
    void Advance(milliseconds duration) { m_now += duration; }
    milliseconds Elapsed() const { return std::chrono::duration_cast<milliseconds>(m_now - TimePoint()); }

    TimePoint m_now{};
    int m_sleeps = 0;
};
} // namespace

// The contact closures' resend (every 100 ms for 1 s) under an injected clock.
TEST(MulticastSenderResendTest, CopiesGoOutEachIntervalUntilAcknowledgedOrTimedOut)
{
    struct Case
    {
        const char* name;
        bool acknowledgedAtStart;
        int acknowledgeAfter; // the send after which the acknowledgement arrives; 0 never
        milliseconds sendTakes;
        int sends;
        std::vector<int> sendTimes; // ms after the start
    };
    const Case cases[] = {
        {"unacknowledged", false, 0, milliseconds(0), 11, {0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}},
        {"acknowledged after the third copy", false, 3, milliseconds(0), 3, {0, 100, 200}},
        {"already acknowledged", true, 0, milliseconds(0), 0, {}},
        // A send that takes longer than the interval starts the next round at once.
        {"slow sends", false, 0, milliseconds(150), 7, {0, 150, 300, 450, 600, 750, 900}},
        // Small delays add up: each wake-up counts from the start of its own round.
        {"late sends", false, 0, milliseconds(30), 11, {0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeResendClock clock;
        std::atomic<bool> acknowledged{c.acknowledgedAtStart};
        std::vector<int> sendTimes;
        auto send = [&] {
            sendTimes.push_back(static_cast<int>(clock.Elapsed().count()));
            clock.Advance(c.sendTakes);
            if (static_cast<int>(sendTimes.size()) == c.acknowledgeAfter)
                acknowledged = true;
        };
        const int sends = MulticastSender::ResendUntilAck(send, InterfaceBoardUtils::cClosureInterval,
                                                          InterfaceBoardUtils::cClosureTimeout, acknowledged, clock);
        EXPECT_EQ(sends, c.sends);
        EXPECT_EQ(sendTimes, c.sendTimes);
        EXPECT_TRUE(acknowledged.load()); // finished either way
    }
}

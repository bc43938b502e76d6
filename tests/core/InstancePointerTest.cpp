#include "core/InstancePointer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace
{
// A component reached through its instance pointer, as the calculation objects are.
struct Component
{
    Component() { s_instance.Set(this); }
    ~Component()
    {
        s_instance.Clear(this);
        m_value = -1;
    }
    static InstancePointer<Component> s_instance;
    int m_value = 7;
};
InstancePointer<Component> Component::s_instance;
} // namespace

// The owner deletes the object while another thread calls it through the pointer: the
// deletion waits until the call is over, so the call sees the whole object.
TEST(InstancePointerTest, AnObjectGoesOnlyAfterTheCallThroughItsPointer)
{
    auto component = std::make_unique<Component>();
    std::promise<void> inCall;
    std::atomic<bool> deleting{false};
    std::atomic<bool> deleted{false};
    std::thread owner([&] {
        inCall.get_future().wait();
        deleting = true;
        component.reset();
        deleted = true;
    });
    bool goneDuringCall = false;
    int seen = 0;
    EXPECT_TRUE(Component::s_instance.Use([&](Component& object) {
        inCall.set_value();
        while (!deleting)
            std::this_thread::yield();
        // The owner is deleting now. It would be through in far less than this; here it
        // must wait for the call to end.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (!deleted && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        goneDuringCall = deleted;
        seen = object.m_value;
    }));
    owner.join();
    EXPECT_FALSE(goneDuringCall);
    EXPECT_EQ(seen, 7);
    EXPECT_FALSE(Component::s_instance.Use([](Component&) { ADD_FAILURE() << "called without an object"; }));
    EXPECT_TRUE(Component::s_instance.Is(nullptr));
}

// A second object takes the pointer over; the first one going leaves it to the second.
TEST(InstancePointerTest, OnlyTheObjectItHoldsClearsIt)
{
    auto first = std::make_unique<Component>();
    auto second = std::make_unique<Component>();
    second->m_value = 8;
    first.reset();
    int seen = 0;
    EXPECT_TRUE(Component::s_instance.Use([&](Component& object) { seen = object.m_value; }));
    EXPECT_EQ(seen, 8);
    second.reset();
    EXPECT_TRUE(Component::s_instance.Is(nullptr));
}

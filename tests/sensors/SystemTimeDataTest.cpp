/*
 * Checks how SystemTimeData turns external time readings on the bus into published UT deltas and
 * settings of the system clock. Each test writes the time source settings, builds the processor on
 * a captured bus, sends readings and compares the deltas seen there. The clock is frozen at noon,
 * so a delta is exactly the seconds a reading lies from cNoonSeconds. Settings must be in place
 * before Build, or be followed by a reload notice on the bus.
 */
#include "config/ConfigManagerImplementation.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/SystemClockSetter.h"
#include "core/TimeUtility.h"
#include "n2k/CanListener.h"
#include "sensors/SystemTimeData.h"
#include "support/BusCapture.h"
#include "support/EventLogWatch.h"
#include "support/KnownDevices.h"
#include "support/RecordingDatabase.h"
#include "system/TimeDelta.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{
// 2024-03-10 12:00:00 UTC.
constexpr int64_t cNoon = 1710072000000;
constexpr double cNoonSeconds = 1710072000.0;
constexpr unsigned long cClockDevice = 1234567UL;

int64_t FakeClock()
{
    return cNoon;
}

// Records the clock settings instead of setting the clock.
class RecordingClock : public SystemClockSetter
{
public:
    bool SetSystemClock(DatabaseAccess*, double utSeconds) override
    {
        // Locked so that the setting may arrive on another thread than the one that calls
        // Settings().
        std::lock_guard<std::mutex> lock(m_mutex);
        m_settings.push_back(utSeconds);
        return true;
    }
    std::vector<double> Settings()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_settings;
    }

private:
    std::mutex m_mutex;
    std::vector<double> m_settings;
};

class SystemTimeDataTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TimeUtility::SetClockForTesting(&FakeClock);
        TimeUtility::SetSystemClockSetter(&m_clock);
        TimeUtility::SetSystemTimeOffset(0.0);
        TimeUtility::m_setSystemTime = false;
    }

    void TearDown() override
    {
        // The processor goes first, while the recording clock and the fake time are still
        // installed. The values reset after it are static and would carry over into the next test,
        // such as the time zone offset of 2 that Configure asks for.
        m_timeData.reset();
        TimeUtility::m_setSystemTime = false;
        TimeUtility::SetSystemClockSetter(nullptr);
        TimeUtility::SetSystemTimeOffset(0.0);
        TimeUtility::m_timeZoneOffset = 0;
        TimeUtility::SetClockForTesting(nullptr);
        TimeDelta::m_dayOfTimeSet = 0;
    }

    void Configure(const std::string& source, const std::string& instance, bool autoSync,
                   const std::string& uniqueId = "")
    {
        m_config.InsertValue("Time Source", "Source", source);
        m_config.InsertValue("Time Source", "Instance", instance);
        m_config.InsertValue("Time Source", "uniqueid", uniqueId);
        m_config.InsertValue("Time Source", "Auto", autoSync ? "true" : "false");
        m_config.InsertValue("Time Source", "TimezoneOffset", "2");
    }

    void Build() { m_timeData = std::make_unique<SystemTimeData>(m_config, &m_database, m_bus.Bus()); }

    // The high byte of pair is the sender and the low byte its instance: 0x0C63 is sender 0x0C,
    // instance 0x63. All times travel in one item, and the wait lets it be handled before the test
    // goes on.
    void Send(unsigned short pair, std::vector<double> times)
    {
        DataItem item(static_cast<eSenderId>(pair >> 8), static_cast<eSenderInstance>(pair & 0xFF), nullptr, 'A');
        for (double time : times)
            item.AddFloatDataElement(eFieldExternalTime, time, false);
        m_bus.Bus()->PublishData(std::move(item));
        m_bus.Wait();
    }

    // The UT deltas (0x1148) this processor published so far.
    std::vector<double> Deltas()
    {
        // Collects from the start of the capture, so a later call returns the earlier deltas
        // again.
        std::vector<double> deltas;
        for (const DataItem& item : m_bus.Wait())
            if (item.GetSenderPair() == 0x0F00)
                for (const auto& element : item.m_elements)
                    if (element->m_fieldId == eFieldETUTTimeDelta)
                        deltas.push_back(element->m_value);
        return deltas;
    }

    BusCapture m_bus;
    ConfigManagerImplementation m_config;
    RecordingDatabase m_database;
    RecordingClock m_clock;
    std::unique_ptr<SystemTimeData> m_timeData;
};
} // namespace

TEST_F(SystemTimeDataTest, TimesAreTakenFromTheConfiguredSourceOnly)
{
    Configure("NMEA0183", "1", true);
    Build();
    EXPECT_EQ(TimeUtility::m_timeZoneOffset.load(), 2);
    Send(0x0C01, {cNoonSeconds + 2.0});
    Send(0x0C63, {cNoonSeconds + 3.0});
    Send(0x0C02, {cNoonSeconds + 4.0});
    Send(0x0D01, {cNoonSeconds + 5.0});
    // Two times in one item: two deltas.
    Send(0x0C01, {cNoonSeconds - 1.0, cNoonSeconds + 1.0});
    // With instance 1 configured, 0x0C01 and 0x0C63 are taken, while instance 2 and sender 0x0D
    // leave no delta.
    EXPECT_EQ(Deltas(), (std::vector<double>{2.0, 3.0, -1.0, 1.0}));
}

TEST_F(SystemTimeDataTest, WithAutoOffNothingIsPublished)
{
    Configure("NMEA0183", "1", false);
    Build();
    for (int i = 0; i < 3; ++i)
        Send(0x0C01, {cNoonSeconds + 2.0});
    EXPECT_TRUE(Deltas().empty());

    // Auto on by a reload of the time source.
    Configure("NMEA0183", "1", true);
    // The changed settings reach the running processor through this notice; it is not rebuilt.
    m_bus.Bus()->PublishData(DataItem(static_cast<unsigned short>(eSenderConfig << 8), eConfigTimeSource, nullptr));
    Send(0x0C01, {cNoonSeconds + 2.0});
    EXPECT_EQ(Deltas().size(), 1U);
}

TEST_F(SystemTimeDataTest, TheClockIsSetThroughTheInstalledSetterAndOnlyFromAPlausibleTime)
{
    Configure("NMEA0183", "1", true);
    Build();
    // A setting is due on the next reading.
    TimeUtility::m_setSystemTime = true;
    TimeUtility::m_setSystemTimeCounter = 1;
    // Forgets lines logged earlier, so that rate limiting cannot hold back the one expected below.
    EventLogger::ClearRateLimited();
    EventLogWatch log;
    // 1999-12-31 23:59:59, 2100-01-01 00:00:00, nonsense: dropped with a line.
    Send(0x0C01, {946684799.0, 4102444800.0, 1.0e15});
    EXPECT_TRUE(Deltas().empty());
    EXPECT_TRUE(m_clock.Settings().empty());
    EXPECT_TRUE(log.Contains("is not in the years 2000 to 2099 - dropped"));

    Send(0x0C01, {cNoonSeconds + 30.0});
    // The setter gets the reading's absolute time, not the 30 s delta, and the request is cleared
    // once it is carried out.
    EXPECT_EQ(m_clock.Settings(), std::vector<double>{cNoonSeconds + 30.0});
    EXPECT_FALSE(TimeUtility::m_setSystemTime.load());
}

TEST_F(SystemTimeDataTest, AnNmeaTwoThousandSourceIsBoundWhenItsDeviceIsKnown)
{
    KnownDevices devices;
    // The known device has another unique id than the configured 1234567, so the source stays
    // unbound and the three readings below are ignored, whatever their instance.
    devices.Place(0, 99UL);
    Configure("CanBus", "", true, std::to_string(cClockDevice));
    Build();
    Send(0x0D00, {cNoonSeconds + 1.0});
    Send(0x0D63, {cNoonSeconds + 1.0});
    Send(0x0DFF, {cNoonSeconds + 1.0});
    EXPECT_TRUE(Deltas().empty());

    // Binds the source to instance 0x63: the reading 6 s ahead counts, the one from instance 1
    // does not.
    CanListener::Notify(eSourceSystemTime, cClockDevice, 0x63);
    Send(0x0D63, {cNoonSeconds + 6.0});
    Send(0x0D01, {cNoonSeconds + 7.0});
    EXPECT_EQ(Deltas(), std::vector<double>{6.0});
}

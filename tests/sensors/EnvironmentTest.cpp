#include "calc/BoatSpeed.h"
#include "config/ConfigManagerImplementation.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "n2k/CanListener.h"
#include "sensors/Environment.h"
#include "store/DataStoreImplementation.h"
#include "support/BusCapture.h"
#include "support/EventLogWatch.h"
#include "support/KnownDevices.h"
#include "support/RecordingDatabase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr unsigned long cAirDevice = 0x1F2E3D4C00ABCDEFUL;
constexpr unsigned long cSeaDevice = 7654321UL;

class EnvironmentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_store = std::make_unique<DataStoreImplementation>(m_config, nullptr, m_bus.Bus());
        m_boatSpeed = std::make_unique<BoatSpeed>(m_config, m_database, *m_store, m_bus.Bus());
    }

    void TearDown() override
    {
        m_environment.reset();
        m_boatSpeed.reset();
        m_store.reset();
    }

    void Build()
    {
        m_environment =
            std::make_unique<Environment>(m_boatSpeed.get(), m_config, &m_database, *m_store, m_bus.Bus());
    }

    void Set(const std::string& key, const std::string& value) { m_config.InsertValue("Environment", key, value); }

    void Reload(eConfigId id)
    {
        m_bus.Bus()->PublishData(DataItem(static_cast<unsigned short>(eSenderConfig << 8), id, nullptr));
        m_bus.Wait();
    }

    void Publish(unsigned short pair, eFieldId field, double value)
    {
        DataItem item(static_cast<eSenderId>(pair >> 8), static_cast<eSenderInstance>(pair & 0xFF), nullptr, 'A');
        item.AddFloatDataElement(field, value, true);
        m_bus.Bus()->PublishData(std::move(item));
        m_bus.Wait();
    }

    // The barometer values (0x1720) this processor published so far.
    std::vector<double> Barometers()
    {
        std::vector<double> values;
        for (const DataItem& item : m_bus.Wait())
            if (item.GetSenderPair() == 0x0F00)
                for (const auto& element : item.m_elements)
                    if (element->m_fieldId == eFieldBarometerMbar)
                    {
                        EXPECT_TRUE(element->m_ages);
                        values.push_back(element->m_value);
                    }
        return values;
    }

    double Air() { return m_environment->GetAirSeaTemperature().airTemperatureC; }
    double Sea() { return m_environment->GetAirSeaTemperature().seaTemperatureC; }

    BusCapture m_bus;
    ConfigManagerImplementation m_config;
    RecordingDatabase m_database;
    std::unique_ptr<DataStoreImplementation> m_store;
    std::unique_ptr<BoatSpeed> m_boatSpeed;
    std::unique_ptr<Environment> m_environment;
};
} // namespace

TEST_F(EnvironmentTest, RawBarometerOfTheMainInterfaceBoardBecomesMillibar)
{
    struct Case
    {
        const char* offset;  // nullptr: not set
        std::vector<double> bars;
        std::vector<double> mbars;
        bool offsetError;
    };
    const Case cases[] = {
        {nullptr, {1.0132}, {1013.2}, false},
        {nullptr, {0.9}, {900.0}, false},
        {nullptr, {0.8999, 1.071, NAN}, {}, false},
        {"2.0", {1.068}, {1070.0}, false},
        // Two readings in one item: two values.
        {"-1.5", {1.0, 1.01}, {998.5, 1008.5}, false},
        // An offset that is no finite number is 0, with a line.
        {"nan", {1.0132}, {1013.2}, true},
        {"inf", {1.0132}, {1013.2}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.offset ? c.offset : "(none)");
        m_environment.reset();
        EventLogger::ClearRateLimited();
        EventLogWatch log;
        m_config.DeleteKey("Environment", "BaroOffset");
        if (c.offset != nullptr)
            Set("BaroOffset", c.offset);
        Build();
        const size_t before = Barometers().size();
        DataItem item(eSenderMainInterfaceBoard, eInstanceInternal, nullptr, 'A');
        for (double bar : c.bars)
            item.AddFloatDataElement(eFieldRawBarometerBar, bar, true);
        m_bus.Bus()->PublishData(std::move(item));
        const std::vector<double> values = Barometers();
        ASSERT_EQ(values.size(), before + c.mbars.size());
        for (size_t i = 0; i < c.mbars.size(); ++i)
            EXPECT_NEAR(values[before + i], c.mbars[i], 1e-9);
        EXPECT_EQ(log.Contains("BaroOffset"), c.offsetError);
    }

    // Only the main interface board's raw reading is converted.
    const size_t before = Barometers().size();
    Publish(0x0D05, eFieldRawBarometerBar, 1.0132);
    EXPECT_EQ(Barometers().size(), before);
    double stored = 0.0;
    EXPECT_FALSE(m_store->RetrieveFloatData(eFieldBarometerMbar, 0x0D05, stored, 5000));
}

TEST_F(EnvironmentTest, SourceTextsGiveTheirBinding)
{
    KnownDevices devices;
    devices.Place(35, cSeaDevice);
    devices.Place(0, 99UL);  // some other device holds address 0
    struct Case
    {
        const char* text;
        unsigned short pair;
        int field;
        bool bound;
    };
    const Case cases[] = {
        {"", 0x0063, 0, true},
        {"NMEA0183", 0x0C63, 0, true},
        {"nmea0183:2", 0x0C02, 0, true},
        {"Speed Board:1", 0x0101, 0, true},
        {"Analogue Board:1:3", 0x0A01, 0x1828, true},
        // The channel is the text's last character.
        {"Analogue Board:2:1:5", 0x0A02, 0x182A, true},
        {"Analogue Board:2:7", 0x0A02, 0, true},
        {"canbus:7654321", 0x0D23, 0, true},
        // A device the registry does not know: unbound, never address 0.
        {"canbus:1234567", 0x0DFF, 0, true},
        {"canbus:12x34", 0x0DFF, 0, true},
        {"canbus:99999999999999999999999", 0x0DFF, 0, true},
        // Nothing after the ':': nothing bound, and nothing stops.
        {"canbus:", 0x0DFF, 0, false},
        {"nmea0183:", 0x0CFF, 0, false},
        {"Analogue Board:1:", 0x0AFF, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        const Environment::Source source = Environment::ParseSource(c.text, Environment::Source{});
        EXPECT_EQ(source.pair, c.pair);
        EXPECT_EQ(static_cast<int>(source.field), c.field);
        EXPECT_EQ(source.bound, c.bound);
    }
    // A bare "canbus" keeps the device named before.
    Environment::Source before;
    before.uniqueId = cSeaDevice;
    EXPECT_EQ(Environment::ParseSource("CanBus", before).pair, 0x0D23);
}

TEST_F(EnvironmentTest, TemperaturesComeFromTheConfiguredSources)
{
    Set("AirTempSource", "Analogue Board:1:2");
    Set("SeaTempSource", "NMEA0183:2");
    Build();
    EXPECT_TRUE(std::isnan(Air()));
    EXPECT_TRUE(std::isnan(Sea()));
    Publish(0x0A01, eFieldAnalogueOffsetCh2, 21.5);
    Publish(0x0C01, eFieldSeaTempDegC, 11.0);
    EXPECT_EQ(Air(), 21.5);
    EXPECT_TRUE(std::isnan(Sea()));  // port 1, not the configured port 2
    Publish(0x0C02, eFieldSeaTempDegC, 12.0);
    EXPECT_EQ(Sea(), 12.0);

    // A speed board: its own temperature fields.
    Set("AirTempSource", "Speed Board:0");
    Set("SeaTempSource", "Speed Board:0");
    Reload(eConfigEnvironment);
    Publish(0x0100, eFieldAirTempDegC_1700, 19.0);
    Publish(0x0100, eFieldWaterTempDegC, 14.0);
    EXPECT_EQ(Air(), 19.0);
    EXPECT_EQ(Sea(), 14.0);

}

TEST_F(EnvironmentTest, WithoutSourcesTheTemperaturesOfAnySenderOrOfTheSpeedSourceAreUsed)
{
    m_config.InsertValue("SpeedSource0", "Source", "Speed Board");
    m_config.InsertValue("SpeedSource0", "Instance", "1");
    m_boatSpeed = std::make_unique<BoatSpeed>(m_config, m_database, *m_store, m_bus.Bus());
    Build();
    Publish(0x0C05, eFieldAirTempDegC_0700, 18.0);
    Publish(0x0C05, eFieldSeaTempDegC, 13.0);
    EXPECT_EQ(Air(), 18.0);
    EXPECT_EQ(Sea(), 13.0);
    Publish(0x0D05, eFieldSeaTempDegC, 12.0);
    EXPECT_EQ(Sea(), 13.0);  // the lowest fresh sender
    // The speed source's own sea temperature comes first.
    Publish(0x0101, eFieldSeaTempDegC, 15.0);
    EXPECT_EQ(Sea(), 15.0);
}

TEST_F(EnvironmentTest, AnNmeaTwoThousandSourceReadsOnlyItsOwnDevice)
{
    KnownDevices devices;
    // Air from the device at address 99 (instance 'c' for other senders), sea from 5.
    devices.Place(99, cAirDevice);
    devices.Place(5, cSeaDevice);
    Set("AirTempSource", "canbus:" + std::to_string(cAirDevice));
    Set("SeaTempSource", "canbus:" + std::to_string(cSeaDevice));
    Build();
    Publish(0x0D63, eFieldAirTempDegC_0700, 20.0);
    Publish(0x0D63, eFieldSeaTempDegC, 30.0);
    Publish(0x0D07, eFieldAirTempDegC_0700, 25.0);
    EXPECT_EQ(Air(), 20.0);
    EXPECT_TRUE(std::isnan(Sea()));  // the device at 99 feeds only the air source
    Publish(0x0D05, eFieldSeaTempDegC, 10.0);
    EXPECT_EQ(Sea(), 10.0);
}

TEST_F(EnvironmentTest, DeviceNoticesMoveTheBindings)
{
    // Neither device is known at the start: both sources unbound, not at address 0.
    KnownDevices devices;
    Set("AirTempSource", "canbus:" + std::to_string(0xFFFFFFFF00ABCDEFULL));
    Set("SeaTempSource", "canbus:" + std::to_string(cSeaDevice));
    Build();
    Publish(0x0D00, eFieldAirTempDegC_0700, 1.0);
    Publish(0x0D00, eFieldSeaTempDegC, 2.0);
    Publish(0x0D10, eFieldAirTempDegC_0700, 16.0);
    Publish(0x0D11, eFieldSeaTempDegC, 17.0);
    EXPECT_TRUE(std::isnan(Air()));
    EXPECT_TRUE(std::isnan(Sea()));

    // Notices of id 0 or of another kind change nothing.
    CanListener::Notify(eSourceAny, 0UL, 0x11);
    CanListener::Notify(eSourceSpeed, cSeaDevice, 0x11);
    EXPECT_TRUE(std::isnan(Sea()));

    CanListener::Notify(eSourceEnvironment, cSeaDevice, 0x11);
    EXPECT_EQ(Sea(), 17.0);
    EXPECT_TRUE(m_database.Updates().empty());

    // The partial air id adopts the device with the same low half, written back only where
    // the row still holds the partial id (never over a source set since the load).
    CanListener::Notify(eSourceAny, cAirDevice, 0x10);
    EXPECT_EQ(Air(), 16.0);
    EXPECT_EQ(m_database.Value("Environment", "AirTempSource"), "canbus:" + std::to_string(cAirDevice));
    std::string expected;
    ASSERT_TRUE(m_database.Expected("Environment", "AirTempSource", expected));
    EXPECT_EQ(expected, "canbus:" + std::to_string(0xFFFFFFFF00ABCDEFULL));

    // The "CanBus" reload binds again from the registry: a device it does not know is unbound.
    devices.Place(0x12, cAirDevice);
    Publish(0x0D12, eFieldAirTempDegC_0700, 9.0);
    Reload(eConfigCanBus);
    EXPECT_EQ(Air(), 9.0);
    EXPECT_TRUE(std::isnan(Sea()));
}

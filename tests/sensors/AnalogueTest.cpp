#include "calc/DampingManager.h"
#include "calc/HardwareVersion.h"
#include "config/ConfigManagerImplementation.h"
#include "core/DataItem.h"
#include "core/StringUtils.h"
#include "displays/RequestHandler.h"
#include "link/KVRHandler.h"
#include "sensors/Analogue.h"
#include "sensors/OZPMathFunctions.h"
#include "support/BusCapture.h"
#include "support/CapturingSender.h"
#include "support/EventLogWatch.h"
#include "support/ItemFields.h"
#include "support/RecordingDatabase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
eFieldId F(uint32_t number)
{
    return static_cast<eFieldId>(number);
}

class AnalogueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Analogue::ClearForTesting();
        m_hardware = HardwareVersion::hardwareVersion.load();
        m_interface = HardwareVersion::interfaceVersion.load();
        HardwareVersion::hardwareVersion = 3;
        HardwareVersion::interfaceVersion = 1;
    }
    void TearDown() override
    {
        m_analogue.reset();
        Analogue::ClearForTesting();
        HardwareVersion::hardwareVersion = m_hardware;
        HardwareVersion::interfaceVersion = m_interface;
    }

    void Build(DampingManager* damping = nullptr)
    {
        m_analogue = std::make_unique<Analogue>(m_config, damping, &m_database, nullptr, m_bus.Bus());
        m_analogue->SetMOBTrigger([this] { ++m_mobTriggers; });
    }

    // A channel section: enabled, with its function and the other keys given.
    void Channel(const std::string& section, int function,
                 const std::vector<std::pair<std::string, std::string>>& keys = {})
    {
        m_config.InsertValue(section, "Enabled", "true");
        m_config.InsertValue(section, "Function", std::to_string(function));
        for (const auto& key : keys)
            m_config.InsertValue(section, key.first, key.second);
    }

    // Publishes one board item of raw integer fields and returns what the bus carried
    // after it, this object's items only.
    std::vector<DataItem> Send(unsigned short pair, const std::vector<std::pair<uint32_t, long>>& raws)
    {
        const size_t before = m_bus.Wait().size();
        DataItem item(static_cast<eSenderId>(pair >> 8), static_cast<eSenderInstance>(pair & 0xFF), nullptr, 'A');
        for (const auto& raw : raws)
            item.AddIntegerDataElement(F(raw.first), raw.second, true);
        m_bus.Bus()->PublishData(std::move(item));
        const std::vector<DataItem> all = m_bus.Wait();
        std::vector<DataItem> published;
        for (size_t i = before + 1; i < all.size(); ++i)
            published.push_back(all[i]);
        return published;
    }

    static std::vector<DataItem> Of(const std::vector<DataItem>& items, unsigned short pair)
    {
        std::vector<DataItem> selected;
        for (const DataItem& item : items)
            if (item.GetSenderPair() == pair)
                selected.push_back(item);
        return selected;
    }

    BusCapture m_bus;
    ConfigManagerImplementation m_config;
    RecordingDatabase m_database;
    std::unique_ptr<Analogue> m_analogue;
    int m_mobTriggers = 0;
    int32_t m_hardware = 0;
    int32_t m_interface = 0;
};
} // namespace

TEST(ThermistorTest, BEquationAndItsLowerLimit)
{
    struct Case
    {
        int raw;
        int reference;
        int b;
        bool converts;
        double celsius;
    } cases[] = {
        {1000, 2000, 3977, true, 25.0},  // half the reference: 25 C
        {1000, 2000, 0, true, 25.0},     // 0 means 3977
        {1000, 2000, -5, true, 25.0},
        {2000, 2000, 3977, true, -273.15}, // raw at the reference
        {20, 2000, 3977, false, 0.0},
        {21, 2000, 3977, true, 1.0 / (std::log(2000.0 / 21.0 - 1.0) / 3977.0 + 1.0 / 298.15) - 273.15},
    };
    for (const Case& c : cases)
    {
        double celsius = 99.0;
        EXPECT_EQ(OZPMathFunctions::ThermistorTempValue(c.raw, c.reference, c.b, celsius), c.converts) << c.raw;
        EXPECT_NEAR(celsius, c.converts ? c.celsius : 99.0, 1e-9) << c.raw;
    }
}

TEST_F(AnalogueTest, NormalisationMapsVoltsThroughThePointsAndTheBoardConversions)
{
    AnalogueConfigData record;
    record.key = 0x0A0101;
    record.use5VReference = true;
    record.points = {{0, 0}, {1, 10}, {2, 15}};
    // Reference 1000: raw 100 is 0.5 V.
    const struct
    {
        int raw;
        double volts;
        double value;
    } cases[] = {{100, 0.5, 5.0}, {300, 1.5, 12.5}, {600, 3.0, 20.0}, {-200, -1.0, -10.0}, {400, 2.0, 15.0}};
    for (const auto& c : cases)
    {
        double volts = 0.0;
        EXPECT_DOUBLE_EQ(Analogue::NormaliseData(record, c.raw, 1000, volts), c.value) << c.raw;
        EXPECT_DOUBLE_EQ(volts, c.volts) << c.raw;
    }

    // One point, or two with the same input: the first point's value.
    record.points = {{1, 7}};
    double volts = 0.0;
    EXPECT_DOUBLE_EQ(Analogue::NormaliseData(record, 500, 1000, volts), 7.0);
    record.points = {{1, 7}, {1, 9}};
    EXPECT_DOUBLE_EQ(Analogue::NormaliseData(record, 500, 1000, volts), 7.0);

    // A 12 V channel: raw / 338.
    record.use5VReference = false;
    record.points = {{0, 0}, {1, 100}};
    EXPECT_DOUBLE_EQ(Analogue::NormaliseData(record, 169, 0, volts), 50.0);
    // A 5 V channel without a reference reading gives no value.
    record.use5VReference = true;
    EXPECT_FALSE(std::isfinite(Analogue::NormaliseData(record, 169, 0, volts)));

    // The supply voltage channel: fixed on newer boards, through its points on older ones.
    AnalogueConfigData supply;
    supply.key = 0x0E0006;
    supply.points = {{1.1183432, 12.0}, {1.8846154, 20.0}};
    HardwareVersion::hardwareVersion = 4;
    EXPECT_DOUBLE_EQ(Analogue::NormaliseData(supply, 1000, 0, volts), 1000 * 0.012369963369963368);
    HardwareVersion::hardwareVersion = 3;
    EXPECT_NEAR(Analogue::NormaliseData(supply, 378, 0, volts), 12.0, 1e-6);
    // Board versions not known yet: no value.
    HardwareVersion::hardwareVersion = 0;
    EXPECT_TRUE(std::isnan(Analogue::NormaliseData(supply, 378, 0, volts)));
}

TEST_F(AnalogueTest, BoardReadingsArePublishedCalibratedAsBoardAndSensorValues)
{
    m_config.InsertValue("Boards", "Analogue Board:1", "");
    Channel("Analogue Board:1:Ch1", 1, {{"ReferenceVoltage", "5V"}, {"MultiLinear", "0,0;1,10;2,15"}});
    Channel("Analogue Board:1:Ch2", 6, {{"TempOffset", "1.5"}, {"TempCoeff", "3977"}});
    Channel("Analogue Board:1:Ch3", 2, {{"MinimumVoltage", "0"}, {"MinimumValue", "0"}, {"MaximumVoltage", "10"},
                                        {"MaximumValue", "100"}});
    Build();

    const std::vector<DataItem> items = Send(0x0A01, {{0x0801, 100}, {0x0802, 500}, {0x0803, 338}, {0x0811, 1000}});
    const std::vector<DataItem> board = Of(items, 0x0A01);
    const std::vector<DataItem> processor = Of(items, 0x0F00);
    ASSERT_EQ(board.size(), 1U);
    ASSERT_EQ(processor.size(), 1U);
    // Rudder channel 1: 0.5 V gives 5.0.
    EXPECT_EQ(ValuesOf(board, F(0x1801)), std::vector<double>{5.0});
    EXPECT_EQ(ValuesOf(board, F(0x1826)), std::vector<double>{0.0});
    EXPECT_EQ(ValuesOf(board, F(0x1611)), std::vector<double>{5.0});
    EXPECT_EQ(ValuesOf(board, F(0x1831)), std::vector<double>{0.5});
    EXPECT_EQ(ValuesOf(processor, F(0x0711)), std::vector<double>{5.0});
    // Sea temperature channel 2: raw at half the reference is 25 C, the offset on top.
    EXPECT_EQ(ValuesOf(board, F(0x1802)), std::vector<double>{25.0});
    EXPECT_EQ(ValuesOf(board, F(0x1827)), std::vector<double>{26.5});
    EXPECT_EQ(ValuesOf(processor, F(0x0702)), std::vector<double>{26.5});
    // Mast rotation channel 3 (12 V): 1 V gives 10, as the board's own sensor value.
    EXPECT_EQ(ValuesOf(board, F(0x1803)), std::vector<double>{10.0});
    EXPECT_EQ(ValuesOf(board, F(0x0721)), std::vector<double>{10.0});
    EXPECT_FALSE(HasField(processor, F(0x0721)));

    // Without the reference reading the 5 V channel has no value (its offset 0.0 only)
    // and the thermistor publishes nothing.
    const std::vector<DataItem> noReference = Of(Send(0x0A01, {{0x0801, 100}, {0x0802, 500}}), 0x0A01);
    EXPECT_FALSE(HasField(noReference, F(0x1801)));
    EXPECT_EQ(ValuesOf(noReference, F(0x1826)), std::vector<double>{0.0});
    EXPECT_FALSE(HasField(noReference, F(0x1802)));
    EXPECT_FALSE(HasField(noReference, F(0x1827)));
    AnalogueConfigData record;
    ASSERT_TRUE(Analogue::GetAnalogueConfiguration(0x0A0101, record));
    EXPECT_FALSE(record.valid);

    // A channel that is not configured publishes nothing.
    EXPECT_TRUE(Send(0x0A02, {{0x0801, 100}, {0x0811, 1000}}).empty());
}

// A damped channel starts its filter afresh after an invalid reading or a silence longer
// than the data's age limit: the value that comes back is not averaged with the old ones.
TEST_F(AnalogueTest, ADampedChannelForgetsItsPastAfterAnInvalidReadingOrASilence)
{
    m_config.InsertValue("Boards", "Analogue Board:1", "");
    Channel("Analogue Board:1:Ch1", 1, {{"ReferenceVoltage", "5V"}, {"MultiLinear", "0,0;1,10;2,20"}});
    DampingManager damping(m_config, &m_database, m_bus.Bus());
    damping.AddDampingField(F(0x1801), 30, static_cast<eSenderId>(0x0A), static_cast<eSenderInstance>(1));
    Build(&damping);
    int64_t now = 36000000;
    m_analogue->SetClock([&now] { return now; });

    struct Step
    {
        int64_t afterMs;
        long raw; // 0.1 V a count of 100 against the reference of 1000; 0: no reference
        bool published;
        double damped;
    } steps[] = {
        {0, 100, true, 5.0},   {1000, 200, true, 7.5}, // 5 and 10 damped together
        {5000, 100, true, 6.67}, // a gap of the age limit itself is no silence
        {5001, 200, true, 10.0}, // a longer one: the filter starts afresh
        {200, 100, true, 7.5},   {200, 0, false, 0.0}, // an invalid reading
        {200, 200, true, 10.0},  {200, 100, true, 7.5},
    };
    for (const Step& step : steps)
    {
        now += step.afterMs;
        std::vector<std::pair<uint32_t, long>> raws{{0x0801, step.raw}};
        if (step.raw != 0)
            raws.push_back({0x0811, 1000});
        std::vector<DataItem> dampedItems;
        for (const DataItem& item : Send(0x0A01, raws))
            if (item.m_sender == eSenderDamping)
                dampedItems.push_back(item);
        std::vector<double> values;
        for (const double value : ValuesOf(dampedItems, F(0x1801)))
            if (!std::isnan(value))
                values.push_back(value);
        ASSERT_EQ(values.size(), step.published ? 1U : 0U) << "at " << now;
        if (step.published)
        {
            EXPECT_NEAR(values.front(), step.damped, 0.01) << "at " << now;
        }
    }
}

TEST_F(AnalogueTest, ManOverboardContactTriggersWhenItClosesAndTheChannelAbove250)
{
    m_config.InsertValue("Boards", "Analogue Board:1", "");
    Channel("Analogue Board:1:Ch1", 7, {{"MultiLinear", "0,0;5,1"}});
    Build();

    // The main interface board reports its contact again and again: one MOB per closing.
    for (long value : {0L, 1L, 1L, 1L, 0L, 0L, 2L})
        Send(0x0E00, {{0x080A, value}});
    EXPECT_EQ(m_mobTriggers, 2);
    // Another board's 0x080A is not a contact.
    Send(0x0A01, {{0x080A, 1}});
    EXPECT_EQ(m_mobTriggers, 2);

    // The MOB channel: 251 raises it and publishes nothing, 250 is published as a value.
    EXPECT_TRUE(Send(0x0A01, {{0x0801, 251}}).empty());
    EXPECT_EQ(m_mobTriggers, 3);
    const std::vector<DataItem> items = Send(0x0A01, {{0x0801, 250}});
    EXPECT_EQ(m_mobTriggers, 3);
    EXPECT_TRUE(HasField(items, F(0x1801)));
}

TEST_F(AnalogueTest, MalformedEntriesSkipOnlyThemselves)
{
    EventLogWatch log;
    m_config.InsertValue("Boards", "Analogue Board:x", "");
    m_config.InsertValue("Boards", "Analogue Board:2", "");
    m_config.InsertValue("Boards", "Main Interface Board:0x00", "");
    Channel("Analogue Board:2:Ch1", 0, {{"MultiLinear", "0,0;nan,5"}});
    Channel("Analogue Board:2:Ch2", 0, {{"MultiLinear", "0,0;1;2,2"}});
    Channel("Analogue Board:2:Ch3", 0, {{"MaximumValue", "inf"}});
    Channel("Analogue Board:2:Ch4", 5, {{"TempOffset", "warm"}});
    Channel("Analogue Board:2:Ch5", 0, {{"MultiLinear", "0,0;2.5,50;5,100"}});
    Channel("Main Interface Board:0:Ch1", 8);
    Channel("Main Interface Board:0:Ch2", 3, {{"MinimumVoltage", "0"}, {"MaximumVoltage", "5"}});
    EXPECT_NO_THROW(Build());

    AnalogueConfigData record;
    for (int key : {0x0A0201, 0x0A0202, 0x0A0203, 0x0A0204, 0x0E0001})
        EXPECT_FALSE(Analogue::GetAnalogueConfiguration(key, record)) << std::hex << key;
    ASSERT_TRUE(Analogue::GetAnalogueConfiguration(0x0A0205, record));
    EXPECT_EQ(record.points.size(), 3U);
    ASSERT_TRUE(Analogue::GetAnalogueConfiguration(0x0E0002, record));
    EXPECT_EQ(record.sensorField, static_cast<uint32_t>(eFieldHeelAngleDeg));
    // The built-in supply channels are always there.
    EXPECT_TRUE(Analogue::GetAnalogueConfiguration(0x0E0006, record));
    EXPECT_TRUE(Analogue::GetAnalogueConfiguration(0x0E0007, record));

    // Each error line names its entry (the configuration keeps names in lower case).
    const std::string text = string_tolower(log.NewText());
    for (const char* named : {"analogue board:x", "analogue board:2:ch1", "analogue board:2:ch2",
                              "analogue board:2:ch3", "analogue board:2:ch4"})
        EXPECT_NE(text.find(named), std::string::npos) << named;
}

TEST_F(AnalogueTest, ReloadNoticesOfItsOwnIdsRebuildTheTable)
{
    Build();
    m_config.InsertValue("Boards", "Analogue Board:1", "");
    Channel("Analogue Board:1:Ch1", 0, {{"MultiLinear", "0,0;5,1"}});
    AnalogueConfigData record;
    for (eConfigId id : {eConfigLoadcell, eConfigFastnet})
    {
        m_bus.Bus()->PublishData(DataItem(static_cast<unsigned short>(eSenderConfig << 8), id, nullptr));
        m_bus.Wait();
        EXPECT_FALSE(Analogue::GetAnalogueConfiguration(0x0A0101, record)) << id;
    }
    for (eConfigId id : {eConfigEnvironment, eConfigAnalogue, eConfigHeel, eConfigReloadAll})
    {
        Analogue::ClearForTesting();
        m_bus.Bus()->PublishData(DataItem(static_cast<unsigned short>(eSenderConfig << 8), id, nullptr));
        m_bus.Wait();
        EXPECT_TRUE(Analogue::GetAnalogueConfiguration(0x0A0101, record)) << id;
    }
}

TEST_F(AnalogueTest, AmplifierBoardIsToldItsCalibrationAfterTheLoad)
{
    auto* capture = new CapturingSender;
    RequestHandler requests(std::unique_ptr<MulticastSenderInterface>(capture), &m_config, &m_database);
    m_config.InsertValue("Boards", "KVR2 Board:3", "");
    m_config.InsertValue("Boards", "KVR2 Board:4", "");
    Channel("KVR2 Board:3:Ch1", 0, {{"ReferenceVoltage", "5V"}, {"MultiLinear", "0,-20;5,80"}});
    m_config.InsertValue("KVR2 Board:4:Ch1", "Enabled", "false");
    Build();

    std::vector<std::string> texts;
    for (const std::vector<unsigned char>& m : capture->Sent())
        texts.push_back(std::to_string(m[9]) + "/" + std::to_string(m[10]) + " " +
                        std::string(m.begin() + 16, m.end()));
    EXPECT_EQ(texts, std::vector<std::string>{"17/3 {DA~1,-20,80}"});
}

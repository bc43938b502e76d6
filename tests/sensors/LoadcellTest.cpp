/*
 * Drives Loadcell over a captured bus and checks what it publishes, logs and writes to the
 * database. A test typically fills the configuration, builds the service, sends raw readings as
 * bus items and compares the items that follow. The same route covers the calibration arithmetic,
 * the skipping of malformed entries, the lists of stations and channels heard, and the reload on a
 * configuration notice. Calibration records are read through static calls, so they can outlive one
 * service object and are cleared before and after each test.
 */
#include "config/ConfigManagerImplementation.h"
#include "core/DataItem.h"
#include "core/StringUtils.h"
#include "displays/RequestHandler.h"
#include "sensors/Loadcell.h"
#include "support/BusCapture.h"
#include "support/CapturingSender.h"
#include "support/EventLogWatch.h"
#include "support/ItemFields.h"
#include "support/RecordingDatabase.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
class LoadcellTest : public ::testing::Test
{
protected:
    void SetUp() override { Loadcell::ClearForTesting(); }
    void TearDown() override
    {
        // The service goes first, so that no live object is still using the static records when
        // they are cleared.
        m_loadcell.reset();
        Loadcell::ClearForTesting();
    }

    // Kept out of SetUp because the constructor reads the calibrations: entries must be inserted
    // before this call, or a reload notice sent after it.
    void Build() { m_loadcell = std::make_unique<Loadcell>(m_config, &m_database, m_bus.Bus()); }

    // Publishes one item and returns the items published after it.
    std::vector<DataItem> Send(unsigned short pair, eFieldId field, double value)
    {
        const size_t before = m_bus.Wait().size();
        // The pair packs the sender in its high byte and the instance in its low byte: 0x2102 is
        // sender 0x21, instance 2.
        DataItem item(static_cast<eSenderId>(pair >> 8), static_cast<eSenderInstance>(pair & 0xFF), nullptr, 'A');
        item.AddFloatDataElement(field, value, true);
        m_bus.Bus()->PublishData(std::move(item));
        const std::vector<DataItem> all = m_bus.Wait();
        // The extra 1 steps over the item just sent, which the capture holds as well, so an empty
        // result means that nothing was published in answer.
        return std::vector<DataItem>(all.begin() + static_cast<std::ptrdiff_t>(before) + 1, all.end());
    }

    std::vector<std::string> Rows()
    {
        std::vector<std::string> rows;
        for (const auto& u : m_database.Updates())
            rows.push_back(u.section + "/" + u.key + "=" + u.value);
        return rows;
    }

    // Counts from the start of the capture, so a test that wants the notices of one step subtracts
    // a count taken earlier.
    int FastnetNotices()
    {
        int count = 0;
        for (const DataItem& item : m_bus.Wait())
            if (item.m_sender == eSenderConfig && item.m_configId == eConfigFastnet)
                ++count;
        return count;
    }

    BusCapture m_bus;
    ConfigManagerImplementation m_config;
    RecordingDatabase m_database;
    // Declared last and so destroyed first, before the bus, configuration and database it was
    // given.
    std::unique_ptr<Loadcell> m_loadcell;
};
} // namespace

TEST_F(LoadcellTest, AmplifierAndDCellReadingsAreCalibrated)
{
    // The values are load, raw reading at that load, and raw reading at zero. A reading of 500
    // gives 1000 * (500 - 0) / (2000 - 0) = 250 here, and 0 for board 1, whose zero is 500.
    m_config.InsertValue("Loadcell", "kvr2 board:0", "1000,2000,0");
    m_config.InsertValue("Loadcell", "kvr2 board:1", "1000,2500,500");
    m_config.InsertValue("Loadcell", "kvr2 board:2", "12500,1250000,0");
    m_config.InsertValue("Loadcell", "kvr2 board:3", "12500,1250000"); // two values: nothing
    // The load is (raw - first) / second * third: (350 - 100) / 50 * 10 = 50.
    m_config.InsertValue("DCell", "2", "100,50,10");
    Build();

    const struct
    {
        unsigned short pair;
        eFieldId in;
        double raw;
        eFieldId out;
        // Empty means that no item carries the output field, which is not the same as a load of
        // 0.0. The comparison is exact, so board 2 expects the factor 12500 / 1250000 in single
        // precision.
        std::vector<double> loads;
    } cases[] = {
        {0x1100, eFieldRawLoadcellValue, 500, eFieldCalcLoadcellValue, {250.0}},
        {0x1101, eFieldRawLoadcellValue, 500, eFieldCalcLoadcellValue, {0.0}},
        {0x1102, eFieldRawLoadcellValue, 250000, eFieldCalcLoadcellValue, {250000.0 * static_cast<double>(0.01F)}},
        {0x1103, eFieldRawLoadcellValue, 500, eFieldCalcLoadcellValue, {}},
        {0x2102, eFieldDCellRawValue, 350, eFieldDCellLoad, {50.0}},
        {0x2103, eFieldDCellRawValue, 350, eFieldDCellLoad, {}},
    };
    for (const auto& c : cases)
    {
        const std::vector<DataItem> items = Send(c.pair, c.in, c.raw);
        EXPECT_EQ(ValuesOf(items, c.out), c.loads) << std::hex << c.pair;
        for (const DataItem& item : items)
            EXPECT_EQ(item.GetSenderPair(), c.pair);
    }
    EXPECT_EQ(Loadcell::GetLoadcellConfiguration(0x1103).load, 12500.0F); // the default record
}

TEST_F(LoadcellTest, CalibrationsThatGiveNoLoadPublishNothing)
{
    EventLogWatch log;
    // The raw reading at load equals the one at zero, so the span to divide by is 500 - 500 = 0.
    // The DCell entry below has a zero divisor as its second value.
    m_config.InsertValue("Loadcell", "kvr2 board:0", "1000,500,500");
    m_config.InsertValue("DCell", "1", "100,0,10");
    Build();
    EXPECT_TRUE(Send(0x1100, eFieldRawLoadcellValue, 700).empty());
    EXPECT_TRUE(Send(0x2101, eFieldDCellRawValue, 350).empty());
    const std::string text = string_tolower(log.NewText());
    EXPECT_EQ(log.Count("no load is given"), 2) << text;
    EXPECT_NE(text.find("kvr2 board:0"), std::string::npos);
    EXPECT_NE(text.find("dcell 1"), std::string::npos);
}

TEST_F(LoadcellTest, MalformedEntriesSkipOnlyThemselvesAndChannelListsAreNoCalibrations)
{
    EventLogWatch log;
    // The request handler takes ownership; this pointer only looks at the sent messages and is
    // valid as long as the handler lives.
    auto* capture = new CapturingSender;
    RequestHandler requests(std::unique_ptr<MulticastSenderInterface>(capture), &m_config, &m_database);
    m_config.InsertValue("Loadcell", "kvr2 names", "a,b,c");
    m_config.InsertValue("Loadcell", "nocolon", "1,2,3");
    m_config.InsertValue("Loadcell", "kvr2 board:x", "1000,2000,0");
    m_config.InsertValue("Loadcell", "kvr2 board:1", "nan,2000,0");
    // The raw reading must be a whole number, so 2000.5 is refused rather than cut to 2000.
    m_config.InsertValue("Loadcell", "kvr2 board:2", "1000,2000.5,0");
    m_config.InsertValue("Loadcell", "kvr2 board:3", "1000,2000,inf");
    // Three whole numbers would pass for a calibration by their form alone, so the key has to tell
    // them apart.
    m_config.InsertValue("Loadcell", "KVR3:1", "0,1,3");
    m_config.InsertValue("Loadcell", "kvr2 board:4", "1000,2000,0");
    m_config.InsertValue("DCell", "x", "1,2,3");
    m_config.InsertValue("DCell", "5", "1,inf,3");
    m_config.InsertValue("DCell", "6", "1,2,three");
    // Zero is valid as the first value, being subtracted and not divided by: (5 - 0) / 1 * 1 = 5.
    m_config.InsertValue("DCell", "7", "0,1,1");
    EXPECT_NO_THROW(Build());

    EXPECT_EQ(ValuesOf(Send(0x1104, eFieldRawLoadcellValue, 500), eFieldCalcLoadcellValue),
              std::vector<double>{250.0});
    for (unsigned short pair : {0x1101, 0x1102, 0x1103})
        EXPECT_TRUE(Send(pair, eFieldRawLoadcellValue, 500).empty()) << std::hex << pair;
    EXPECT_EQ(ValuesOf(Send(0x2107, eFieldDCellRawValue, 5), eFieldDCellLoad), std::vector<double>{5.0});
    for (unsigned short pair : {0x2105, 0x2106})
        EXPECT_TRUE(Send(pair, eFieldDCellRawValue, 5).empty()) << std::hex << pair;
    // The third-generation board's channel list is neither a calibration nor sent.
    EXPECT_EQ(Loadcell::GetLoadcellConfiguration(0x2401).raw, 1250000);
    std::vector<std::string> sent;
    // Bytes 9 and 10 identify the board, 17/4 being pair 0x1104, and the text starts at byte 16.
    for (const std::vector<unsigned char>& m : capture->Sent())
        sent.push_back(std::to_string(m[9]) + "/" + std::to_string(m[10]) + " " +
                       std::string(m.begin() + 16, m.end()));
    EXPECT_EQ(sent, std::vector<std::string>{"17/4 {D2~1000,2000,0,3}"});

    const std::string text = string_tolower(log.NewText());
    EXPECT_NE(text.find("unexpected loadcell configuration \"nocolon\""), std::string::npos);
    for (const char* named : {"kvr2 board:x", "kvr2 board:1", "kvr2 board:2", "kvr2 board:3", "dcell x", "dcell 5",
                              "dcell 6"})
        EXPECT_NE(text.find(named), std::string::npos) << named;
}

TEST_F(LoadcellTest, StationsAndChannelsHeardInAPeriodAreListed)
{
    Build();
    const int noticesBefore = FastnetNotices();
    // Station 1 is heard twice and out of order, yet is listed once, in ascending order.
    for (int station : {1, 0, 5, 1})
        Send(static_cast<unsigned short>(0x2300 | station), eFieldNotConfigured, 0);
    EXPECT_EQ(Loadcell::GetN2kLoadcells(), (std::set<int>{0, 1, 5}));
    Send(0x2401, eFieldLoadcellCh0, 1);
    Send(0x2401, eFieldLoadcellCh3, 1);
    Send(0x2401, eFieldRawLoadcellValue, 1); // not a channel

    // The rows are compared in the order written, so these two calls must stay in this order.
    m_loadcell->UpdateDatabaseWithN2KLoadcellsInfo();
    m_loadcell->UpdateDatabaseWithKVR3Channels();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"N2kLoadcells/Stations=0:1:5:",
                                                "FastnetOutput/cyclops loadcells:0=64,,true, 0",
                                                "FastnetOutput/cyclops loadcells:1=42,,true, 0", "Loadcell/KVR3:1=0,3"}));
    EXPECT_EQ(FastnetNotices() - noticesBefore, 2);
    EXPECT_EQ(m_config.GetStringValue("FastnetOutput", "cyclops loadcells:0"), "64,,true, 0");

    // The same again in the next period writes nothing; a quiet period empties the list
    // but leaves the Fastnet entries alone.
    for (int station : {0, 1, 5})
        Send(static_cast<unsigned short>(0x2300 | station), eFieldNotConfigured, 0);
    // The channels come in the opposite order this time; the list is still 0,3, so no row is due.
    Send(0x2401, eFieldLoadcellCh3, 1);
    Send(0x2401, eFieldLoadcellCh0, 1);
    m_loadcell->UpdateDatabaseWithN2KLoadcellsInfo();
    m_loadcell->UpdateDatabaseWithKVR3Channels();
    EXPECT_EQ(Rows().size(), 4U);
    // The update above ended the period, and no station has been heard since, so this one finds an
    // empty list.
    m_loadcell->UpdateDatabaseWithN2KLoadcellsInfo();
    EXPECT_EQ(Rows().back(), "N2kLoadcells/Stations=");
    EXPECT_EQ(FastnetNotices() - noticesBefore, 2);
}

TEST_F(LoadcellTest, ReloadNoticesOfItsOwnIdsReloadTheCalibrations)
{
    Build();
    m_config.InsertValue("Loadcell", "kvr2 board:0", "1000,2000,0");
    // The unrelated id goes first, while the record still has its default; after the loadcell
    // notice the raw value would be 2000 either way and the check would prove nothing.
    for (eConfigId id : {eConfigAnalogue, eConfigLoadcell})
    {
        m_bus.Bus()->PublishData(DataItem(static_cast<unsigned short>(eSenderConfig << 8), id, nullptr));
        m_bus.Wait();
        EXPECT_EQ(Loadcell::GetLoadcellConfiguration(0x1100).raw, id == eConfigLoadcell ? 2000 : 1250000) << id;
    }
}

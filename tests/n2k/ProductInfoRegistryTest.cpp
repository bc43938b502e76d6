/*
 * Tests a registry of the devices on an NMEA 2000 bus: how it asks a new address for its NAME and
 * product information, joins the two, stores the result and announces the device. A test fills the
 * configuration, builds the registry on a recording database and captured buses, feeds it messages
 * by direct calls, and then checks its records, the rows written, the frames sent and the notices
 * given. Observers are created before the registry, because it announces the devices it loads
 * while it is being constructed. The static lookups answer from the registry that is alive at the
 * time.
 */
#include "config/ConfigManagerImplementation.h"
#include "core/TimeUtility.h"
#include "n2k/CanListener.h"
#include "n2k/ICanObserver.h"
#include "n2k/N2kMessages.h"
#include "n2k/ProductInfo.h"
#include "support/BusCapture.h"
#include "support/CanFrameCapture.h"
#include "support/N2kTestBus.h"
#include "support/RecordingDatabase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// Records every notice; looks the device up from inside the notice, which only works
// while the registry's lock is not held.
class Observer : public ICanObserver
{
public:
    // The subscription lasts as long as the object. The tests declare the observer before the
    // registry, so it hears notices sent during construction and is destroyed after the registry.
    Observer() { CanListener::Subscribe(this); }
    ~Observer() override { CanListener::Unsubscribe(this); }
    void CanDeviceUpdated(eSourceType type, unsigned long uniqueId, unsigned char address) override
    {
        unsigned char found = 0;
        // 255 marks a failed lookup. A notice sent before the record can be found would be kept as
        // (20, 255) instead of (20, 20), so the fourth element shows whether the registry was
        // already usable.
        const bool known = ProductInfo::GetAddressFromUniqueId(uniqueId, found);
        notices.emplace_back(type, uniqueId, address, known ? found : 255);
    }
    std::vector<std::tuple<eSourceType, unsigned long, unsigned char, unsigned char>> notices;
};

N2KMsg ProductInformation(uint8_t source, const char* model, const char* serial = "SN-1", const char* sw = "1.0")
{
    N2KMsg msg(source);
    // The library takes the software code before the model version "v1" and the serial code after
    // it, an order that differs from this helper's own parameters.
    SetN2kPGN126996(msg, 2100, 77, model, sw, "v1", serial, 1, 1);
    return msg;
}

class ProductInfoRegistryTest : public ::testing::Test
{
protected:
    std::unique_ptr<ProductInfo> Registry()
    {
        // The registry keeps using these fixture members. The tests hold it in a local variable,
        // so it is gone before they are destroyed.
        return std::make_unique<ProductInfo>(m_config, &m_database, m_bus.Bus(), &m_node);
    }

    // Returns the latest record seen for an address, or a default one if there was none.
    // GetProductInfo reports false when nothing has changed since the last copy, so the copies are
    // merged into m_table and a second call in a row still finds its record. Addresses that the
    // registry drops stay in m_table; a test for removal has to read the registry's table itself.
    tProductInformation Record(ProductInfo& registry, unsigned char address)
    {
        std::map<unsigned char, tProductInformation> table;
        registry.GetProductInfo(table);
        // insert leaves entries that already exist as they are; the loop after it is what replaces
        // an older record with the changed one.
        m_table.insert(table.begin(), table.end());
        for (const auto& entry : table)
            m_table[entry.first] = entry.second;
        return m_table.count(address) ? m_table[address] : tProductInformation();
    }

    N2kTestBus::Clock m_clock;
    ConfigManagerImplementation m_config;
    RecordingDatabase m_database;
    BusCapture m_bus;
    CanFrameCapture m_node;
    std::map<unsigned char, tProductInformation> m_table;
};

// The manufacturer code takes the 11 bits from bit 21 of a NAME, above the 21-bit identity number,
// here 0x123. Shifting 1851 there gives the ManufacturerCode expected further down. The constant
// needs a 64-bit unsigned long.
const unsigned long cName = 0xC0783C0000000123UL | (1851UL << 21);
} // namespace

TEST_F(ProductInfoRegistryTest, ANewAddressIsAskedForItsClaimThenEvery11sForItsProductInformation)
{
    auto registry = Registry();
    // The first check of an unknown address returns false and sends the request for its claim; the
    // later checks find a record and return true.
    EXPECT_FALSE(registry->CheckProductInfo(20));
    auto frames = m_node.Frames();
    ASSERT_EQ(frames.size(), 1u);
    // The mask drops the sender's address. What is left is an ISO request (PGN 0xEA00) addressed
    // to 0x14, which is 20.
    EXPECT_EQ(frames[0].id & 0xFFFFFF00u, 0x18EA1400u);
    // The requested PGN travels low byte first: 00 EE 00 is 0x00EE00, or 60928, the address claim.
    EXPECT_EQ(frames[0].data, (Bytes{0x00, 0xEE, 0x00}));

    N2kTestBus::Clock::Advance(10000);
    EXPECT_TRUE(registry->CheckProductInfo(20));
    EXPECT_EQ(m_node.Frames().size(), 1u) << "within 11 s nothing";
    // 10000 ms and 1000 ms make exactly 11 s since the claim was requested, and that is already
    // enough for the next request.
    N2kTestBus::Clock::Advance(1000);
    EXPECT_TRUE(registry->CheckProductInfo(20));
    frames = m_node.Frames();
    ASSERT_EQ(frames.size(), 2u);
    // 14 F0 01 is 0x01F014, or 126996, the product information.
    EXPECT_EQ(frames[1].data, (Bytes{0x14, 0xF0, 0x01}));
}

TEST_F(ProductInfoRegistryTest, ProductInformationIsWrittenOnceTheNameIsKnown)
{
    // The spellings differ in case on purpose: a configured model has to match the received
    // "Masthead Unit" case-blind. "Heel" and "nmea:" below are the counterexamples that must stay
    // untouched.
    m_config.InsertValue("CanBusReceive", "Wind", "masthead UNIT");
    m_config.InsertValue("CanBusReceive", "Heel", "Masthead Unit");
    m_config.InsertValue("WindSource0", "Source", "CanBus");
    m_config.InsertValue("WindSource0", "uniqueid", "MASTHEAD UNIT");
    m_config.InsertValue("Environment", "AirTemp", "CANBUS:Masthead Unit");
    m_config.InsertValue("Environment", "Other", "nmea:Masthead Unit");
    Observer observer;
    auto registry = Registry();

    registry->HandleProductInfo(ProductInformation(20, "Masthead Unit"));
    // The information is kept in the record, in a state that is not yet finished: the rows are
    // keyed by the NAME, which is still missing.
    EXPECT_EQ(Record(*registry, 20).RequestState, ProductInfo::cProductRx);
    EXPECT_TRUE(m_database.Updates().empty()) << "nothing before the NAME is known";
    EXPECT_TRUE(observer.notices.empty());

    // The claim brings the NAME: the product information that waited for it is written
    // and the device announced.
    N2KMsg claim;
    SetN2kPGN60928(claim, 255, cName);
    // The claim was built without a source address, and the registry files the NAME under the
    // address that the message came from.
    claim.Source = 20;
    registry->SetUniqueId(claim);
    unsigned long known = 0;
    ASSERT_TRUE(ProductInfo::GetUniqueIdFromAddress(20, known));
    EXPECT_EQ(known, cName);
    EXPECT_EQ(Record(*registry, 20).RequestState, ProductInfo::cFinished);
    EXPECT_EQ(Record(*registry, 20).ManufacturerCode, 1851);
    const std::string id = std::to_string(cName);
    EXPECT_FALSE(m_database.Value("CanDevices", id).empty());
    EXPECT_EQ(m_database.Value("CanDevices:" + id, "Address"), "20");
    EXPECT_EQ(m_database.Value("CanDevices:" + id, "Model"), "Masthead Unit");
    EXPECT_EQ(m_database.Value("CanDevices:" + id, "SerialNumber"), "SN-1");
    EXPECT_EQ(m_database.Value("CanDevices:" + id, "SoftwareVersion"), "1.0");
    // Order as in Observer: type, unique id, the address given in the notice, and the address
    // looked up from inside it.
    const auto announced = std::make_tuple(eSourceAny, cName, static_cast<unsigned char>(20), static_cast<unsigned char>(20));
    ASSERT_EQ(observer.notices.size(), 1u);
    EXPECT_EQ(observer.notices[0], announced);

    // Product information again: the device is announced again, its rows are not rewritten.
    const size_t rows = m_database.Updates().size();
    registry->HandleProductInfo(ProductInformation(20, "Masthead Unit"));
    EXPECT_EQ(Record(*registry, 20).RequestState, ProductInfo::cFinished);
    EXPECT_EQ(m_database.Updates().size(), rows);
    ASSERT_EQ(observer.notices.size(), 2u);
    EXPECT_EQ(observer.notices[1], announced);

    // Configured sources naming the model now name the unique id.
    EXPECT_EQ(m_config.GetStringValue("CanBusReceive", "Wind"), id);
    EXPECT_EQ(m_database.Value("CanBusReceive", "wind"), id);
    EXPECT_EQ(m_config.GetStringValue("CanBusReceive", "Heel"), "Masthead Unit") << "not a source type";
    EXPECT_EQ(m_config.GetStringValue("WindSource0", "uniqueid"), id);
    // The prefix is written back in lower case, so "CANBUS:Masthead Unit" becomes "canbus:" and
    // the id.
    EXPECT_EQ(m_config.GetStringValue("Environment", "AirTemp"), "canbus:" + id);
    EXPECT_EQ(m_config.GetStringValue("Environment", "Other"), "nmea:Masthead Unit");
    // In the table only where the row still holds the model as configured.
    for (const auto& row : {std::make_tuple("CanBusReceive", "wind", "masthead UNIT"),
                            std::make_tuple("WindSource0", "uniqueid", "MASTHEAD UNIT"),
                            std::make_tuple("Environment", "airtemp", "CANBUS:Masthead Unit")})
    {
        // Expected gives the old value that the update is conditional on. It must keep the
        // configured spelling, such as "masthead UNIT", because a row that was changed in the
        // meantime no longer matches and is left alone.
        std::string expected;
        EXPECT_TRUE(m_database.Expected(std::get<0>(row), std::get<1>(row), expected)) << std::get<0>(row);
        EXPECT_EQ(expected, std::get<2>(row));
    }
    bool notice = false;
    // Other items may be on the bus as well, so one matching notice among them is enough.
    for (const DataItem& item : m_bus.Wait())
        notice |= item.GetSenderPair() == 0x9763 && item.m_configId == eConfigCanBus;
    EXPECT_TRUE(notice);
}

TEST_F(ProductInfoRegistryTest, ADeviceThatMovesLeavesItsOldAddress)
{
    auto registry = Registry();
    registry->SetUniqueId(12, cName);
    registry->HandleProductInfo(ProductInformation(12, "Sounder"));
    // The same NAME now claims 20. After the product information from there, the registry must
    // hold one record for the device and not two.
    registry->SetUniqueId(20, cName);
    registry->HandleProductInfo(ProductInformation(20, "Sounder"));
    std::map<unsigned char, tProductInformation> table;
    ASSERT_TRUE(registry->GetProductInfo(table));
    EXPECT_EQ(table.count(12), 0u);
    EXPECT_EQ(table.at(20).UniqueId, cName);
    // A successful copy clears the change mark, so a second call without a change in between
    // returns false.
    EXPECT_FALSE(registry->GetProductInfo(table)) << "unchanged since the last copy";

    // Two records without a NAME: product information from one removes neither.
    registry->CheckProductInfo(30);
    registry->CheckProductInfo(31);
    registry->HandleProductInfo(ProductInformation(30, "Paddle"));
    ASSERT_TRUE(registry->GetProductInfo(table));
    EXPECT_EQ(table.count(30), 1u);
    EXPECT_EQ(table.count(31), 1u);
}

TEST_F(ProductInfoRegistryTest, OutsideTextsAreCleanedAndEscaped)
{
    auto registry = Registry();
    registry->SetUniqueId(20, cName);
    // The quotes and the control character 0x07 each become one space when the record is filled;
    // angle brackets and the ampersand stay as they are in the record and the database and are
    // escaped only for HTML.
    registry->HandleProductInfo(ProductInformation(20, "Bad\"Model<b>", "S'N\x07&1", "v<2>"));
    const tProductInformation record = Record(*registry, 20);
    EXPECT_EQ(record.ModelID, "Bad Model<b>");
    EXPECT_EQ(record.ModelSerialCode, "S N &1");
    const std::string id = std::to_string(cName);
    EXPECT_EQ(m_database.Value("CanDevices:" + id, "Model"), "Bad Model<b>");

    const auto rows = ProductInfo::GetProductInfoHTML();
    ASSERT_EQ(rows.count(20), 1u);
    // The text starts inside the first cell and ends inside the last one, so the caller supplies
    // the outer tags. The columns are model, source types, PGNs, id, serial code, software,
    // address and time; nothing was heard from this device, hence two empty cells and "n/a".
    EXPECT_EQ(rows.at(20), "Bad Model&lt;b&gt;</td><td></td><td></td><td>" + id +
                               "</td><td>S N &amp;1</td><td>v&lt;2&gt;</td><td>20</td><td>n/a");
    // A record without a model is not shown.
    registry->CheckProductInfo(40);
    EXPECT_EQ(ProductInfo::GetProductInfoHTML().count(40), 0u);
}

TEST_F(ProductInfoRegistryTest, DevicesOfEarlierRunsAreLoadedAndAnnounced)
{
    // Of these sections only 12345 has both a numeric id and a usable address. The others each
    // break one of the two conditions.
    m_config.InsertValue("CanDevices:12345", "Address", "20");
    m_config.InsertValue("CanDevices:12345", "Model", "Sounder");
    m_config.InsertValue("CanDevices:12345", "SerialNumber", "77");
    m_config.InsertValue("CanDevices:999", "Model", "no address");
    m_config.InsertValue("CanDevices:abc", "Address", "21");
    m_config.InsertValue("CanDevices:555", "Address", "x");
    // The address is the whole value in decimal: leading digits or another base place no device.
    m_config.InsertValue("CanDevices:556", "Address", "22x");
    m_config.InsertValue("CanDevices:557", "Address", "0x17");
    m_config.InsertValue("CanDevices:558", "Address", "+23");
    m_config.InsertValue("CanDevices:559", "Address", "24.0");
    Observer observer;
    auto registry = Registry();
    unsigned long id = 0;
    ASSERT_TRUE(ProductInfo::GetUniqueIdFromAddress(20, id));
    EXPECT_EQ(id, 12345u);
    std::string model;
    ASSERT_TRUE(ProductInfo::GetDeviceNameFromAddress(20, model));
    EXPECT_EQ(model, "Sounder");
    // 0 would show a failed conversion taken as an address, 21 the section with an id that is not
    // a number. 23 covers two spellings, since 0x17 is 23.
    for (int address : {0, 21, 22, 23, 24})
        EXPECT_FALSE(ProductInfo::GetUniqueIdFromAddress(static_cast<unsigned char>(address), id)) << address;
    ASSERT_EQ(observer.notices.size(), 1u);
    EXPECT_EQ(std::get<1>(observer.notices[0]), 12345u);
    EXPECT_EQ(std::get<3>(observer.notices[0]), 20) << "the lookup works inside the notice";
    // Never heard since the start: no time, not red.
    EXPECT_EQ(ProductInfo::GetProductInfoHTML().at(20),
              "Sounder</td><td></td><td></td><td>12345</td><td>77</td><td>n/a</td><td>20</td><td>n/a");
}

TEST(ProductInfoDeviceTableTest, RowsShowTypesPgnsAndSilence)
{
    tProductInformation record;
    record.ModelID = "Wind <Unit>";
    record.UniqueId = 42;
    record.SwCode = "2.0";
    record.SourceAddress = 12;
    ProductInfo::DeviceActivity activity;
    // Times here are milliseconds of the day: 12 * 3600 * 1000 is 43200000, shown as 12:00:00.000.
    activity.lastUpdate = 12 * 3600 * 1000;
    activity.types = {eSourceWind, eSourceDepth};
    activity.pgns = {{130306, true}, {130999, false}};
    const std::map<uint32_t, std::string> names = {{130306, "Wind Data"}};

    const uint32_t fresh = activity.lastUpdate + 60000;
    // Exactly 60000 ms of silence is still fresh. A PGN whose flag is false is set in italics with
    // an asterisk, one without an entry in names is called unknown, and an empty serial code shows
    // as "n/a".
    EXPECT_EQ(ProductInfo::DeviceTableRow(record, activity, fresh, names),
              "Wind &lt;Unit&gt;</td><td>Depth<BR>Wind<BR></td><td>PGN130306 (Wind Data)<BR>"
              "<i>PGN130999 (Unknown PGN)*</i><BR></td><td>42</td><td>n/a</td><td>2.0</td><td>12</td><td>"
              "12:00:00.000");
    const std::string silent = ProductInfo::DeviceTableRow(record, activity, activity.lastUpdate + 61000, names);
    // No plain cell border is left, so the whole row after the first cell is marked and not only
    // the time.
    EXPECT_EQ(silent.find("</td><td>"), std::string::npos);
    const std::string end = "</td><td bgcolor=\"red\">12:00:00.000";
    // Without this check a shorter text would make the subtraction below wrap around.
    ASSERT_GT(silent.size(), end.size());
    EXPECT_EQ(silent.substr(silent.size() - end.size()), end);

    // Heard just before midnight, 30 s later: not silent.
    activity.lastUpdate = 86400000 - 10000;
    // 20000 is less than 86390000, so the age has to be taken across midnight: 20000 + 86400000 -
    // 86390000 is 30000 ms, below the limit.
    EXPECT_EQ(ProductInfo::DeviceTableRow(record, activity, 20000, names).find("red"), std::string::npos);
}

// A device's rows are written when what is stored of it changes, not for every
// product information it sends.
TEST_F(ProductInfoRegistryTest, RowsAreWrittenOnlyWhenTheRecordChanges)
{
    auto registry = Registry();
    registry->SetUniqueId(20, cName);
    const std::string section = "CanDevices:" + std::to_string(cName);
    for (int i = 0; i < 5; ++i)
        registry->HandleProductInfo(ProductInformation(20, "Sounder"));
    EXPECT_EQ(m_database.Count(section, "Model"), 1);
    EXPECT_EQ(m_database.Count("CanDevices", std::to_string(cName)), 1);
    // One write makes five updates: the device's row in CanDevices, and the address, model, serial
    // number and software version in its own section.
    EXPECT_EQ(m_database.Updates().size(), 5u);

    registry->HandleProductInfo(ProductInformation(20, "Sounder", "SN-1", "2.0"));
    EXPECT_EQ(m_database.Value(section, "SoftwareVersion"), "2.0");
    // A change in the software version alone writes the whole set again, 5 + 5.
    EXPECT_EQ(m_database.Updates().size(), 10u);
}

// One section per address: a NAME that takes the address has the section of the one
// before it removed; a device that moves keeps its own section.
TEST_F(ProductInfoRegistryTest, TheSectionOfTheDeviceThatLeftAnAddressIsRemoved)
{
    const unsigned long other = cName + 1;
    auto registry = Registry();
    registry->SetUniqueId(20, cName);
    registry->HandleProductInfo(ProductInformation(20, "Sounder"));
    registry->SetUniqueId(12, cName); // moves
    registry->HandleProductInfo(ProductInformation(12, "Sounder"));
    // Moving from 20 to 12 updates the address in the device's section; nobody else has taken an
    // address, so nothing is deleted.
    EXPECT_TRUE(m_database.DeletedSections().empty());
    EXPECT_EQ(m_database.Value("CanDevices:" + std::to_string(cName), "Address"), "12");

    registry->SetUniqueId(12, other);
    registry->HandleProductInfo(ProductInformation(12, "Paddle"));
    EXPECT_EQ(m_database.DeletedSections(), std::vector<std::string>{"CanDevices:" + std::to_string(cName)});
    // Removing a device takes two steps, its section and its row in CanDevices; with only the
    // first, the list would still name a device without a section.
    ASSERT_EQ(m_database.DeletedKeys().size(), 1u);
    EXPECT_EQ(m_database.DeletedKeys()[0].section, "CanDevices");
    EXPECT_EQ(m_database.DeletedKeys()[0].key, std::to_string(cName));
    EXPECT_EQ(m_database.Value("CanDevices:" + std::to_string(other), "Address"), "12");
}

// Sections of earlier runs that share an address (a table filled before that rule) are
// trimmed at the start: the first is loaded, the others go.
TEST_F(ProductInfoRegistryTest, SectionsOfEarlierRunsSharingAnAddressAreTrimmed)
{
    for (const char* id : {"111", "222", "333"})
    {
        m_config.InsertValue(std::string("CanDevices:") + id, "Address", "20");
        m_config.InsertValue(std::string("CanDevices:") + id, "Model", id);
    }
    auto registry = Registry();
    unsigned long id = 0;
    ASSERT_TRUE(ProductInfo::GetUniqueIdFromAddress(20, id));
    EXPECT_EQ(id, 111u);
    EXPECT_EQ(m_database.DeletedSections(), (std::vector<std::string>{"CanDevices:222", "CanDevices:333"}));
    // The section goes from the configuration in memory as well as from the database.
    EXPECT_FALSE(m_config.HasSection("CanDevices:222"));
}

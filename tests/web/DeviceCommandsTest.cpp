/*
 * Sends query strings of the device commands through the web request handler and checks three
 * outcomes: the text added to the reply, the messages sent to devices and the items published on
 * the bus. Body runs one query and cuts off the head, and Sent then returns just the messages that
 * are new since its last call, so a table row is judged on its own although the rows share one
 * handler. The tests cover commands that answer with a text, numbers refused by an exception, and
 * display changes, which publish a notice instead of sending a message.
 */
#include "config/ConfigNames.h"
#include "core/DataElement.h"
#include "core/SenderIds.h"
#include "logging/ExpeditionLoggerImplementation.h"
#include "logging/FastnetLoggerImplementation.h"
#include "logging/N2kLoggerImplementation.h"
#include "logging/NmeaLoggerImplementation.h"
#include "store/DataStoreImplementation.h"
#include "system/NetworkUtils.h"
#include "support/DisplayReplies.h"
#include "support/PublishProbe.h"
#include "web/WebRequestHandler.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
// The handler appends to a reply that already holds this head, so the tests put it there first and
// remove it again by its length.
const std::string cHead = "HTTP/1.0 200 OK\n\n<HTML><BODY>";
const std::string cNotFound = "<br>Display not found.";
const std::string cVXRUsage =
    "VXR Command Request<br>Format is VXR=[UA]&display=[serial number]&ipaddress=[ip address]";
const std::string cSplashUsage = "Toggle Splash Request<br>Format is splash=[true|false]&display=[serial]";
const std::string cLightingUsage = "Lighting Level Request<br>Format is lighting=[level]&display=[serial number]";
const std::string cSwingUsage =
    "B&G Compass Swing Request<BR>Format is BAndGCompassSwing=[start|stop]&address=[can address]";

// The dispatcher over a request handler whose messages are captured and a bus that keeps
// what is published. A VXR display "ser9" (22/3) and an 8461 display "dev8461a" (7/2) are
// registered.
class DeviceCommandsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The serial is registered in lower case, while a query for "SER9" is expected to find it
        // too.
        Register(eSenderVXR, 3, "ser9");
        Register(eSenderOZP2_8461, 2, "dev8461a");
        // The name reappears in the message of the UA command, as {UA~vxr_2_1.bin}.
        m_io.config.InsertValue(Section::cVXRUpdate, Key::cUpdateFile, "vxr_2_1.bin");
        // The null arguments are components these tests do without; several expected answers, such
        // as "Mast Motion not Enabled", depend on their absence. Messages leave through
        // m_io.requests and notices through m_bus, which is where the tests look for them.
        m_handler = std::make_unique<WebRequestHandler>(
            nullptr, nullptr, nullptr, nullptr, m_io.config, nullptr, m_store, m_expeditionLog, m_fastnetLog, nullptr,
            nullptr, nullptr, &m_bus, m_n2kLog, m_nmeaLog, m_io.requests.get(), nullptr);
    }

    static void Register(eSenderId sender, int instance, const std::string& serial)
    {
        DeviceDetails details{"172.16.9." + std::to_string(instance), serial};
        // ASSERT_TRUE returns from this function only: after a failure SetUp would go on, with the
        // test already marked as failed.
        ASSERT_TRUE(NetworkUtils::AddDisplayDevice(sender, static_cast<eSenderInstance>(instance), details));
    }

    // The body a query gets (the reply after the head).
    std::string Body(const std::string& query)
    {
        std::string reply = cHead;
        const int status = m_handler->HandleDataRequests(query, reply);
        // The handler returns the length of the whole reply, head included. For an unknown display
        // on a splash request that is 29 characters of head and 22 of text, so 51.
        EXPECT_EQ(static_cast<size_t>(status), reply.size()) << query;
        return reply.substr(cHead.size());
    }

    // The messages sent since the last call, as "recipient/instance type bitfield text".
    std::vector<std::string> Sent()
    {
        // Texts() holds the messages since the start of the test, and m_seen counts those already
        // handed out. With two seen and three present, only the third is returned. Calling this
        // moves the mark, so a second call for the same query would give an empty list.
        std::vector<std::string> all = m_io.Texts();
        std::vector<std::string> fresh(all.begin() + static_cast<long>(m_seen), all.end());
        m_seen = all.size();
        return fresh;
    }

    // The order of these members matters: the store takes its configuration from m_io and the
    // loggers take m_bus, so both must be constructed first. The handler uses them all and,
    // declared after them, is destroyed before them.
    DisplayReplies m_io;
    PublishProbe m_bus;
    DataStoreImplementation m_store{m_io.config, nullptr, nullptr};
    NmeaLoggerImplementation m_nmeaLog{m_bus};
    N2kLoggerImplementation m_n2kLog{m_bus};
    FastnetLoggerImplementation m_fastnetLog{m_bus};
    ExpeditionLoggerImplementation m_expeditionLog{m_bus};
    std::unique_ptr<WebRequestHandler> m_handler;
    size_t m_seen = 0;
};

// Answer and messages are checked separately because they can differ: a splash for "dev8461a"
// finds the display and answers with an empty text, yet sends nothing, while an unknown display
// gets the "not found" text.
TEST_F(DeviceCommandsTest, AnswersAndTheMessagesTheyCause)
{
    struct Case
    {
        const char* query;
        std::string answer;
        std::vector<std::string> sent;
    };
    // Some rows fix the order of the handler's steps. "vxr=<i>" must be upper-cased before it is
    // escaped: the other way round the entities would become "&LT;" and "&GT;". "lighting=bright"
    // for an unknown display answers "not found" because the display is looked up before the level
    // is read; for a known display the same level throws, as the next test shows. The instance 254
    // is the highest accepted for the loadcell, since 255 is refused there.
    const Case cases[] = {
        // Calibrations: without the calibration singleton or the heel component only the text.
        {"speedcalibrate=start", "Start Speed Calibration", {}},
        {"speedcalibrate=Stop", "Speed Calibration Stopped", {}},
        {"speedcalibrate=restart", "Restart Speed Calibration", {}},
        {"speedcalibrate=pause", "Unknown command", {}},
        {"heelsensorcalibrate=", "Unknown command", {}},
        {"heelsensorcalibrate=other", "Unknown command", {}},
        {"heelsensorcalibrate=bmicalibrate", "Send Calibrate Request to Main Interface Board", {"14/0 C 128 Calibrate"}},
        {"heelsensorcalibrate=ozpcalibrate", "OZP Calibration Started", {}},
        // Mast motion without a wind component.
        {"mastmotion=", "", {}},
        {"mastmotion=heelrate&source=3", "Mast Motion not Enabled for Source 3", {}},
        {"mastmotion=heelrate&source=-1", "Mast Motion not Enabled for Source Default Source", {}},
        {"mastmotion=pitchangle", "Mast Motion not Enabled for Source Default Source", {}},
        // Compass swing: only start and stop go on; no distribution thread here.
        {"bandgcompassswing=start&address=35", "B&G Compass Swing Request Mode=start", {}},
        {"bandgcompassswing=stop&address=35", "B&G Compass Swing Request Mode=stop", {}},
        {"bandgcompassswing=start", cSwingUsage, {}},
        {"bandgcompassswing=&address=35", cSwingUsage, {}},
        {"bandgcompassswing=<b>reset&address=35", cSwingUsage, {}},
        // Loadcell zero: the instance of one board.
        {"loadcellsetzero=1&senderinstance=1",
         "KVR set zero command sent. Zero calibration should take a few seconds.",
         {"17/1 R 27 {DZ}"}},
        {"loadcellsetzero=1&senderinstance=254",
         "KVR set zero command sent. Zero calibration should take a few seconds.",
         {"17/254 R 27 {DZ}"}},
        // The Fastnet test of the main interface board.
        {"fastnettest=start", "Test Start Request Sent", {"14/0 C 128 Start"}},
        {"fastnettest=stop", "Test Stop Request Sent", {"14/0 C 128 Stop"}},
        {"fastnettest=go", "Unknown command", {}},
        // VXR commands: the command word upper-cased and escaped; serial numbers by the rule.
        {"vxr=ua&display=SER9&ipaddress=1", "VXR Command: UA", {"22/3 S 17 {UA~vxr_2_1.bin}"}},
        {"vxr=<i>&display=ser9&ipaddress=1", "VXR Command: &lt;I&gt;", {}},
        {"vxr=ua&display=abc123&ipaddress=1", "VXR Command: UA" + cNotFound, {}},
        {"vxr=ua&display=a<b&ipaddress=1", "Bad Request", {}},
        {"vxr=ua&display=ser9", cVXRUsage, {}},
        {"vxr=&display=ser9&ipaddress=1", cVXRUsage, {}},
        // Splash: only the listed words mean on.
        {"splash=yes&display=ser9", "", {"22/3 S 20 {TS~0}"}},
        {"splash=On&display=ser9", "", {"22/3 S 20 {TS~1}"}},
        {"splash=1&display=dev8461a", "", {}},
        {"splash=true&display=nosuch", cNotFound, {}},
        {"splash=true&display=x%y", "Bad Request", {}},
        {"splash=true", cSplashUsage, {}},
        // Lighting: a level from 0 to 255.
        {"lighting=200&display=ser9", "", {"22/3 S 21 {LI~200}"}},
        {"lighting=0&display=ser9", "", {"22/3 S 21 {LI~0}"}},
        {"lighting=bright&display=nosuch", cNotFound, {}},
        {"lighting=5&display=a'b", "Bad Request", {}},
        {"lighting=5", cLightingUsage, {}},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Body(c.query), c.answer) << c.query;
        // Checked for each row, also where nothing is expected, so a stray message is reported
        // with the query that caused it and not with the next one.
        EXPECT_EQ(Sent(), c.sent) << c.query;
    }
    EXPECT_TRUE(m_bus.Items().empty()) << "only the display change publishes";
}

// Every number a command takes is a whole decimal number of its range, without a leading
// zero: anything else throws (the HTTP server answers 400 "Bad Request") and nothing is sent
// or published. The readers once took leading digits ("5x" as 5), octal ("010" as 8), hex
// ("0x40" as 0 or 64) or the low 8 bits ("300" as 44).
TEST_F(DeviceCommandsTest, NumbersThatAreNotWholeDecimalNumbersOfTheRangeThrowAndDoNothing)
{
    // The values lie just outside each range or are badly written. A lighting level or slot ends
    // at 255, a loadcell instance at 254, and a mast motion source runs from -1 to 3. The address
    // 254 is already too high for a compass swing. 291 would be 35, a valid address, if cut to its
    // low 8 bits, and the twenty nines do not fit into 64 bits. A missing instance is refused in
    // the same way as a bad one.
    const char* const queries[] = {
        "lighting=bright&display=ser9", "lighting=-5&display=ser9", "lighting=0x40&display=ser9",
        "lighting=300&display=ser9",    "lighting=5x&display=ser9", "lighting=010&display=ser9",
        "lighting=2.5&display=ser9",
        "loadcellsetzero=1&senderinstance=x", "loadcellsetzero=1&senderinstance=2abc",
        "loadcellsetzero=1&senderinstance=264", "loadcellsetzero=1&senderinstance=0x09",
        "loadcellsetzero=1&senderinstance=010", "loadcellsetzero=1&senderinstance=-1",
        "loadcellsetzero=1&senderinstance=255", "loadcellsetzero=1&senderinstance=99999999999",
        "loadcellsetzero=1",
        "bandgcompassswing=start&address=can%20address%2035", "bandgcompassswing=start&address=35x",
        "bandgcompassswing=start&address=291", "bandgcompassswing=start&address=254",
        "bandgcompassswing=start&address=0x23", "bandgcompassswing=stop&address=035",
        "displaychange=setslot&display=mfd1&slot=256", "displaychange=setslot&display=mfd1&slot=-1",
        "displaychange=setslot&display=mfd1&slot=x", "displaychange=setslot&display=mfd1&slot=3x",
        "displaychange=setslot&display=mfd1&slot=03", "displaychange=setslot&display=mfd1&slot=0x3",
        "displaychange=setslot&display=mfd1&slot=99999999999999999999",
        "mastmotion=heelrate&source=x", "mastmotion=heelrate&source=1x", "mastmotion=heelrate&source=4",
        "mastmotion=heelrate&source=-2", "mastmotion=heelrate&source=01",
    };
    for (const char* query : queries)
    {
        std::string reply = cHead;
        EXPECT_THROW(m_handler->HandleDataRequests(query, reply), std::invalid_argument) << query;
        // The reply still equals the head, so no part of an answer was written before the number
        // was refused.
        EXPECT_EQ(reply, cHead) << query;
        EXPECT_TRUE(Sent().empty()) << query;
    }
    EXPECT_TRUE(m_bus.Items().empty());
}

TEST_F(DeviceCommandsTest, DisplayChangePublishesItsNoticeOnlyForAValidRequest)
{
    struct Case
    {
        const char* query;
        const char* answer;
        // Expected m_configId of the notice. A slot with setslot gives 12 and slotdef gives 11;
        // setslot without a slot, an empty command or another word gives 9.
        int id; // 0: nothing published
        const char* serial;
        // -1 can stand for "no slot" because a negative slot is refused, whereas 0 is a real slot
        // and has a row of its own.
        long slot; // -1: no slot element
    };
    // An empty display is accepted and published with an empty serial; only a missing one answers
    // "Display Not Sent". With "pages" the slot is ignored, so the notice carries the serial
    // alone.
    const Case cases[] = {
        {"displaychange=setslot&display=mfd1&slot=3", "OK", 12, "mfd1", 3},
        {"displaychange=setslot&display=mfd1&slot=255", "OK", 12, "mfd1", 255},
        {"displaychange=setslot&display=mfd1", "OK", 9, "mfd1", -1},
        {"displaychange=slotdef&display=mfd1", "OK", 11, "mfd1", -1},
        {"displaychange=&display=", "OK", 9, "", -1},
        {"displaychange=pages&display=mfd1&slot=3", "OK", 9, "mfd1", -1},
        {"displaychange=slotdef", "Display Not Sent", 0, "", -1},
        {"displaychange=setslot&display=mfd1&slot=0", "OK", 12, "mfd1", 0},
        {"displaychange=slotdef&display=a<b>", "Bad Request", 0, "", -1},
        {"displaychange=slotdef&display=mfd1~9}", "Bad Request", 0, "", -1},
    };
    for (const Case& c : cases)
    {
        // The probe keeps the items of earlier rows as well, so a row is judged by how much the
        // count grows: by one for a valid request, by none otherwise.
        const size_t before = m_bus.Items().size();
        EXPECT_EQ(Body(c.query), c.answer) << c.query;
        const std::vector<DataItem> items = m_bus.Items();
        // This stops the test on a wrong count, because back() below would otherwise read an older
        // row's notice or an empty vector.
        ASSERT_EQ(items.size(), before + (c.id != 0 ? 1U : 0U)) << c.query;
        if (c.id == 0)
            continue;
        // Refers into the local copy of the items, so it stays valid until the end of this pass.
        const DataItem& notice = items.back();
        EXPECT_EQ(notice.m_sender, eSenderConfig) << c.query;
        EXPECT_EQ(notice.m_instance, 0) << c.query;
        EXPECT_EQ(static_cast<int>(notice.m_configId), c.id) << c.query;
        // Must hold before the elements are indexed: the serial comes first and the slot, if there
        // is one, second.
        ASSERT_EQ(notice.m_elements.size(), c.slot < 0 ? 1U : 2U) << c.query;
        EXPECT_EQ(notice.m_elements[0]->m_fieldId, eFieldDisplaySerialNumber);
        EXPECT_EQ(notice.m_elements[0]->m_text, c.serial) << c.query;
        if (c.slot >= 0)
        {
            EXPECT_EQ(notice.m_elements[1]->m_fieldId, eFieldDisplaySlot);
            EXPECT_EQ(notice.m_elements[1]->m_raw, c.slot) << c.query;
        }
    }
    EXPECT_TRUE(Sent().empty()) << "the display handlers act on the bus, not the dispatcher";
}

} // namespace

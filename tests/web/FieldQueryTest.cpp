#include "config/ConfigManagerImplementation.h"
#include "core/DataItem.h"
#include "core/MessageQueueImplementation.h"
#include "core/TimeUtility.h"
#include "displays/ValueText.h"
#include "logging/ExpeditionLoggerImplementation.h"
#include "logging/FastnetLoggerImplementation.h"
#include "logging/N2kLoggerImplementation.h"
#include "logging/NmeaLoggerImplementation.h"
#include "store/CanAddressClaims.h"
#include "store/DataStoreImplementation.h"
#include "web/WebRequestHandler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace
{
const std::string cHead = "HTTP/1.0 200 OK\n\n<HTML><BODY>";
const std::string cParseFailure = "Failed to Parse JSON Data<BR>";

// 2024-03-10 12:00:00 UTC.
constexpr int64_t cNoon = 1710072000000;
std::atomic<int64_t> g_now{cNoon};
int64_t FakeClock()
{
    return g_now.load();
}

// The values every case reads (the store shows values without display formats here:
// the number with four decimals, a blank and the element's text):
//   0x0501 from 0x0500 = 10, 0x0502 = 12, 0x0F00 = 20 but 6 s old
//   0x0502 from 0x0100 = 3 but 6 s old, 0x0500 = 4, 0x0F00 = 5
//   0x0101 from 0x0500 = 7, 6 s old but not ageing
//   0x0603 from 0x0500 = 8, 6 s old
//   0xFF00 from 0x0100 the text "<i>"
class FieldQueryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_now = cNoon;
        TimeUtility::SetClockForTesting(&FakeClock);
        m_bus.StartThread();
        m_handler = std::make_unique<WebRequestHandler>(nullptr, nullptr, nullptr, nullptr, m_config, nullptr, m_store,
                                                        m_expeditionLog, m_fastnetLog, nullptr, nullptr, nullptr,
                                                        &m_bus, m_n2kLog, m_nmeaLog, nullptr, nullptr);
        Publish(0x0500, eFieldHeadingDegM_0501, 10);
        Publish(0x0502, eFieldHeadingDegM_0501, 12);
        Publish(0x0F00, eFieldHeadingDegM_0501, 20, 6000);
        Publish(0x0100, eFieldMagneticVariationDeg, 3, 6000);
        Publish(0x0500, eFieldMagneticVariationDeg, 4);
        Publish(0x0F00, eFieldMagneticVariationDeg, 5);
        Publish(0x0500, eFieldGNSSLongitude, 7, 6000, false);
        Publish(0x0500, eFieldNMEA0183AWSKmh, 8, 6000);
        DataItem item(eSenderSpeedBoard, eInstanceInternal, nullptr, 'A');
        item.AddMetaDataElement(eFieldSoftwareVersion, "<i>", true);
        m_bus.PublishData(std::move(item));
        m_bus.WaitUntilIdle();
    }

    void TearDown() override
    {
        m_handler.reset();
        TimeUtility::SetClockForTesting(nullptr);
    }

    void Publish(unsigned short pair, eFieldId field, double value, int64_t ageMs = 0, bool ages = true)
    {
        g_now = cNoon - ageMs;
        DataItem item(static_cast<eSenderId>(pair >> 8), static_cast<eSenderInstance>(pair & 0xFF), nullptr, 'A');
        g_now = cNoon;
        item.AddFloatDataElement(field, value, ages);
        m_bus.PublishData(std::move(item));
        m_bus.WaitUntilIdle();
    }

    std::string Body(const std::string& query)
    {
        std::string reply = cHead;
        const int status = m_handler->HandleDataRequests(query, reply);
        EXPECT_EQ(static_cast<size_t>(status), reply.size()) << query;
        return reply.substr(cHead.size());
    }

    std::string JSON(const std::string& document)
    {
        std::string reply = cHead;
        const int status = m_handler->HandleFieldIdJSONRequest({{"fieldidjson", document}}, reply);
        EXPECT_EQ(static_cast<size_t>(status), reply.size()) << document;
        return reply.substr(cHead.size());
    }

    MessageQueueImplementation<DataItem> m_bus;
    ConfigManagerImplementation m_config;
    DataStoreImplementation m_store{m_config, nullptr, &m_bus};
    NmeaLoggerImplementation m_nmeaLog{m_bus};
    N2kLoggerImplementation m_n2kLog{m_bus};
    FastnetLoggerImplementation m_fastnetLog{m_bus};
    ExpeditionLoggerImplementation m_expeditionLog{m_bus};
    std::unique_ptr<WebRequestHandler> m_handler;
};

TEST_F(FieldQueryTest, IdListsAnswerOneLinePerId)
{
    struct Case
    {
        const char* query;
        const char* body;
    };
    const Case cases[] = {
        // No sender: the first stored entry, however old, and only it.
        {"fieldid=0x0501", "0x0501=10.0000 \r\n"},
        {"fieldid=0x0502", "0x0502=n/a\r\n"},
        {"fieldid=0x0501&senderid=nosuch", "0x0501=10.0000 \r\n"},
        // A sender alone takes any of its instances; with an instance that pair only.
        {"fieldid=0x0501&senderid=wind", "0x0501=10.0000 \r\n"},
        {"fieldid=0x0501&senderid=%20Wind%20&senderinstance=2", "0x0501=12.0000 \r\n"},
        {"fieldid=0x0501&senderid=wind&senderinstance=3", "0x0501=n/a\r\n"},
        // Ids that read as 0 give no line; later ids may be decimal; repeats repeat.
        {"fieldid=0x0501,0,,0x0502&senderid=wind", "0x0501=10.0000 \r\n0x0502=4.0000 \r\n"},
        {"fieldid=0x0501,1282,0x0501", "0x0501=10.0000 \r\n1282=n/a\r\n0x0501=10.0000 \r\n"},
        {"fieldid=0x0604,0xffffffffff", "0x0604=n/a\r\n0xffffffffff=n/a\r\n"},
        // A value that cannot age is never stale.
        {"fieldid=0x0101&senderid=wind", "0x0101=7.0000 \r\n"},
        // Freshest source: this processor's own value when fresh, else the first fresh one.
        {"fieldid=0x0502,0x0501,0x0603,0x0604&senderid=dummy",
         "0x0502=5.0000 \r\n0x0501=10.0000 \r\n0x0603=n/a\r\n0x0604=n/a\r\n"},
        // Value texts stay text.
        {"fieldid=0xff00&senderid=speed", "0xff00=0.0000 &lt;i&gt;\r\n"},
        // A first id without "0x" is no list but a page name: an unknown page is empty.
        {"fieldid=1281", ""},
        {"fieldid=0", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Body(c.query), c.body) << c.query;
}

// The freshest-source form takes a value only as the store's retrievals would: not one an
// NMEA 2000 address sent before another NAME claimed it, not one stamped ahead of the
// clock (stored before the clock was set back: of unknown age), this processor's own
// included; the source's next value is current.
TEST_F(FieldQueryTest, TheFreshestSourceIsOnlyAValueARetrievalWouldTake)
{
    struct Step
    {
        const char* what;
        std::function<void()> action;
        const char* body;
    };
    const Step steps[] = {
        {"two devices",
         [&] {
             Publish(0x0D07, eFieldBoatSpeedKts_1200, 29.99, 100);
             Publish(0x0D09, eFieldBoatSpeedKts_1200, 6.5, 100);
         },
         "0x1200=29.9900 \r\n"},
        {"another NAME claims address 7", [&] { CanAddressClaims::NoteClaim(7, cNoon - 50); }, "0x1200=6.5000 \r\n"},
        {"stamped an hour ahead of the clock",
         [&] {
             Publish(0x0100, eFieldBoatSpeedKts_1200, 4.0, -3600000);
             Publish(0x0F00, eFieldBoatSpeedKts_1200, 5.0, -3600000);
         },
         "0x1200=6.5000 \r\n"},
        {"stamped ahead by the granularity", [&] { Publish(0x0100, eFieldBoatSpeedKts_1200, 4.25, -1); },
         "0x1200=4.2500 \r\n"},
        {"this processor's next value", [&] { Publish(0x0F00, eFieldBoatSpeedKts_1200, 5.5); }, "0x1200=5.5000 \r\n"},
    };
    for (const Step& step : steps)
    {
        step.action();
        EXPECT_EQ(Body("fieldid=0x1200&senderid=dummy"), step.body) << step.what;
    }
    CanAddressClaims::Clear();
}

TEST_F(FieldQueryTest, JSONDocumentsComeBackWithTheirValues)
{
    struct Case
    {
        const char* document;
        const char* answer;
    };
    const Case cases[] = {
        {R"({"wind":[{"0":[{"id":"0x0501","pr":1,"da":""}]}]})",
         R"({"wind":[{"0":[{"id":"0x0501","pr":1,"da":"10.0000 "}]}]})"},
        {R"({ "wind" : [ { "2" : [ {"id":"1281","pr":[1],"da":null,"x":2}, {"id":"0x0603","pr":0,"da":""} ] } ] })",
         R"({"wind":[{"2":[{"id":"1281","pr":[1],"da":"12.0000 ","x":2},{"id":"0x0603","pr":0,"da":"n/a"}]}]})"},
        // Member names are read in any case, the sender's name too; the id's "0X" as well.
        {R"({"WIND":[{"0":[{"ID":"0X0501","Pr":1,"dA":""}]}]})",
         R"({"WIND":[{"0":[{"ID":"0X0501","Pr":1,"dA":"10.0000 "}]}]})"},
        // The first member of a name, whatever its case, is the one read and filled.
        {R"({"wind":[{"2":[{"Id":"0x0603","id":"0x0501","PR":0,"DA":"a","da":"b"}]}]})",
         R"({"wind":[{"2":[{"Id":"0x0603","id":"0x0501","PR":0,"DA":"n/a","da":"b"}]}]})"},
        {R"({"wind":[{"0":[{"iD":1281,"pr":1,"da":""}]}]})", "Exception Thrown"},
        // Without "pr" nothing is filled; an id of 0 gives an empty value.
        {R"({"wind":[{"0":[{"id":"0x0501","da":"x"},{"id":"0","pr":1,"da":"x"}]}]})",
         R"({"wind":[{"0":[{"id":"0x0501","da":"x"},{"id":"0","pr":1,"da":""}]}]})"},
        // Senders that name none, empty names and other shapes are left as they are.
        {R"({"nosuch":[{"0":[{"id":"0x0501","pr":1,"da":"x"}]}], "":[], "wind":{"0":1}, "speed":[2,{"":[],"0":[3]}]})",
         R"({"nosuch":[{"0":[{"id":"0x0501","pr":1,"da":"x"}]}],"":[],"wind":{"0":1},"speed":[2,{"":[],"0":[3]}]})"},
        {"[1, 2]", "[1,2]"},
        // Texts that would be markup are escaped inside the JSON strings.
        {R"({"speed":[{"0":[{"id":"0xff00","pr":"<&>","da":""}]}]})",
         R"({"speed":[{"0":[{"id":"0xff00","pr":"\u003c\u0026\u003e","da":"0.0000 \u003ci\u003e"}]}]})"},
        // An id that is not a text spoils the whole answer.
        {R"({"wind":[{"0":[{"id":1281,"pr":1,"da":""}]}]})", "Exception Thrown"},
        // Parse errors: the message and the offset, run together.
        {"", "Failed to Parse JSON Data<BR>The document is empty.0"},
        {"{} {}", "Failed to Parse JSON Data<BR>The document root must not be followed by other values.3"},
        {R"({"wind":[)", "Failed to Parse JSON Data<BR>Invalid value.9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JSON(c.document), c.answer) << c.document;

    // The query form, as curl's --data-urlencode writes a form value: '+' for each blank
    // (between tokens and inside strings), "%2B" for a '+', a line end as "%0A"; the
    // document keeps its case. A line end is a blank between tokens and around the
    // document only: inside a text (or a name) JSON takes none ("\n" there is one), and
    // inside a number it ends the number.
    struct QueryCase
    {
        const char* query;
        const char* answer;
    };
    const QueryCase queries[] = {
        {"fieldidjson=%7B+%22Wind%22+%3A+%5B%7B%220%22%3A+%5B%7B%22id%22%3A+%220x0501%22%2C+%22pr%22%3A+1%2C+"
         "%22da%22%3A+%22%22%2C+%22Note%22%3A+%22Mast+1%2B2%22%7D%5D%7D%5D+%7D",
         R"({"Wind":[{"0":[{"id":"0x0501","pr":1,"da":"10.0000 ","Note":"Mast 1+2"}]}]})"},
        {"FieldIdJSON=%0D%0A{%0A++\"WIND\":[{\"0\":[{\"ID\":\"0x0501\",\"pr\":1,\"da\":\"X\"}]}]%0D%0A}%0A",
         R"({"WIND":[{"0":[{"ID":"0x0501","pr":1,"da":"10.0000 "}]}]})"},
        {"fieldidjson={\"wind\":[{\"0\":[{\"id\":\"0x0501\",\"pr\":1,\"da\":\"\",\"Note\":\"Mast%0A2\"}]}]}",
         "Failed to Parse JSON Data<BR>Invalid escape character in string.57"},
        {"fieldidjson={\"wi%0And\":[]}", "Failed to Parse JSON Data<BR>Invalid escape character in string.4"},
        {"fieldidjson={\"wind\":[{\"0\":[{\"id\":\"0x0501\",\"pr\":1,\"da\":\"\",\"Note\":\"Mast%5Cn2\"}]}]}",
         R"({"wind":[{"0":[{"id":"0x0501","pr":1,"da":"10.0000 ","Note":"Mast\n2"}]}]})"},
        {"fieldidjson={\"wind\":[{\"0\":[{\"id\":\"0x0501\",\"pr\":1%0A2,\"da\":\"\"}]}]}",
         "Failed to Parse JSON Data<BR>Missing a comma or '}' after an object member.37"},
        {"fieldidjson={\"wind\":[{\"2\":[{\"id\":\"0X0501\",\"pr\":1,\"da\":\"\"}]}]}",
         R"({"wind":[{"2":[{"id":"0X0501","pr":1,"da":"12.0000 "}]}]})"},
    };
    for (const QueryCase& c : queries)
        EXPECT_EQ(Body(c.query), c.answer) << c.query;
}

// Sender "dummy" in a document: each entry gets what the field query with senderid=dummy
// gives at the same moment, the freshest source's value.
TEST_F(FieldQueryTest, JSONDocumentsOfTheFreshestSourceGiveWhatTheFieldQueryGives)
{
    const char* const ids[] = {"0x0502", "0x0501", "0x0603", "0x0101"};
    std::string document = R"({"dummy":[{"0":[)";
    std::string expected = document;
    for (const char* id : ids)
    {
        std::string line = Body(std::string("fieldid=") + id + "&senderid=dummy");
        ASSERT_GE(line.size(), std::string(id).size() + 3) << id;
        const std::string value = line.substr(std::string(id).size() + 1, line.size() - std::string(id).size() - 3);
        const std::string separator = id == ids[0] ? "" : ",";
        document += separator + R"({"id":")" + id + R"(","pr":0,"da":""})";
        expected += separator + R"({"id":")" + id + R"(","pr":0,"da":")" + value + R"("})";
    }
    document += "]}]}";
    expected += "]}]}";
    EXPECT_EQ(JSON(document), expected);
    EXPECT_EQ(expected, R"({"dummy":[{"0":[{"id":"0x0502","pr":0,"da":"5.0000 "},{"id":"0x0501","pr":0,"da":"10.0000 "},)"
                        R"({"id":"0x0603","pr":0,"da":"n/a"},{"id":"0x0101","pr":0,"da":"7.0000 "}]}]})");
}

// Every id of a query is read whole, "0x" and hexadecimal as the ids are written or decimal
// without a leading zero: anything else throws (the server answers 400), never the value of
// another field ("02401" once read field 0x0501 as octal, "0x0501<b>" field 0x0501), nor
// "n/a" for an id with a sign, nor a line of the answer split by a line end around an id.
TEST_F(FieldQueryTest, AnIdThatIsNotWholeHexadecimalOrDecimalIsRefused)
{
    struct Id
    {
        const char* query; // as it travels in the query (percent-encoded)
        const char* json;  // as a JSON string's text
    };
    const Id ids[] = {
        {"02401", "02401"},           {"0x0501%3Cb%3E", "0x0501<b>"}, {"0x1213junk", "0x1213junk"},
        {"1281x", "1281x"},           {"0x", "0x"},                   {"%2B1281", "+1281"},
        {"0x0501.0", "0x0501.0"},     {"00", "00"},                   {"-0x1", "-0x1"},
        {"-4627", "-4627"},           {"-0", "-0"},                   {"%0D%0A0x0501", "\\r\\n0x0501"},
        {"0x0501%0D%0A", "0x0501\\r\\n"}, {"%0D%0A0x0501%0D%0A", "\\r\\n0x0501\\r\\n"},
        {"0x0501%0A", "0x0501\\n"},   {"0x05%0D01", "0x05\\r01"},     {"%090x0501", "\\t0x0501"},
        {"1281%09", "1281\\t"},       {"%200x0502%20", " 0x0502 "},   {"%20", " "},
        {"0x0501%00", "0x0501\\u0000"}, {"0x0501%0B", "0x0501\\u000b"},
    };
    for (const Id& id : ids)
    {
        const std::string document = std::string(R"({"wind":[{"0":[{"id":")") + id.json + R"(","pr":1,"da":""}]}]})";
        // (A first id without "0x" names a status page.)
        for (const std::string& request : {std::string("fieldid=0x0501,") + id.query, "fieldidjson=" + document})
        {
            std::string reply = cHead;
            EXPECT_THROW(m_handler->HandleDataRequests(request, reply), std::invalid_argument) << request;
        }
    }
    // Either case of the prefix and an id written in decimal are read; an empty id gives no line.
    EXPECT_EQ(Body("fieldid=0x0501,0X0502,,1281&senderid=wind"), "0x0501=10.0000 \r\n0x0502=4.0000 \r\n1281=10.0000 \r\n");
    EXPECT_EQ(JSON(R"({"wind":[{"0":[{"id":"0X0501","pr":1,"da":""},{"id":"1281","pr":1,"da":""}]}]})"),
              R"({"wind":[{"0":[{"id":"0X0501","pr":1,"da":"10.0000 "},{"id":"1281","pr":1,"da":"10.0000 "}]}]})");
}

// The instance of a query is a whole decimal number of one byte: anything else throws (the
// server answers 400), never the value of another board ("264" once read instance 8, "2x"
// instance 2).
TEST_F(FieldQueryTest, AnInstanceThatIsNotAWholeDecimalNumberOfOneByteIsRefused)
{
    for (const char* instance : {"08", "010", "264", "2x", "0x02", "-1", "2.0", "256"})
    {
        const std::string query = std::string("fieldid=0x0501&senderid=wind&senderinstance=") + instance;
        const std::string document = std::string(R"({"wind":[{")") + instance + R"(":[{"id":"0x0501","pr":1,"da":""}]}]})";
        for (const std::string& request : {query, "fieldidjson=" + document})
        {
            std::string reply = cHead;
            EXPECT_THROW(m_handler->HandleDataRequests(request, reply), std::invalid_argument) << request;
            EXPECT_EQ(reply, cHead) << request;
        }
    }
    EXPECT_EQ(Body("fieldid=0x0501&senderid=wind&senderinstance=255"), "0x0501=n/a\r\n");
    EXPECT_EQ(JSON(R"({"wind":[{"2":[{"id":"0x0501","pr":1,"da":""}]}]})"),
              R"({"wind":[{"2":[{"id":"0x0501","pr":1,"da":"12.0000 "}]}]})");
}

// With the system's value texts: their own markup stays markup; text from outside stays
// text, also where it looks like markup.
TEST_F(FieldQueryTest, ValueTextsKeepTheirOwnMarkupAndEscapeOutsideText)
{
    ValueText::Install();
    Publish(0x0100, eFieldHeadingDegM_0501, 123.4);
    DataItem item(eSenderSpeedBoard, eInstanceInternal, nullptr, 'A');
    item.AddMetaDataElement(eFieldSoftwareVersion, "2&deg;<b>", true);
    m_bus.PublishData(std::move(item));
    // A peer's text on a value whose row shows no text: only the number and its unit.
    DataItem labelled(eSenderSpeedBoard, static_cast<eSenderInstance>(1), nullptr, 'A');
    labelled.AddFloatDataElement(eFieldHeadingDegM_0501, 7.0, true);
    labelled.m_elements.back()->m_text = "<i>";
    m_bus.PublishData(std::move(labelled));
    m_bus.WaitUntilIdle();

    struct Case
    {
        const char* query;
        const char* body;
    };
    const Case cases[] = {
        {"fieldid=0x0501&senderid=speed&senderinstance=0", "0x0501=123.40&deg;M\r\n"},
        {"fieldid=0x0501&senderid=speed&senderinstance=1", "0x0501=7.00&deg;M\r\n"},
        {"fieldid=0xff00&senderid=speed&senderinstance=0", "0xff00=2&amp;deg;&lt;b&gt;\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Body(c.query), c.body) << c.query;
    // The page of every value alike.
    std::string page = cHead;
    m_handler->HandleDataRequests("fieldid=all", page);
    EXPECT_NE(page.find(">123.40&deg;M<"), std::string::npos) << page;
    EXPECT_NE(page.find(">7.00&deg;M<"), std::string::npos) << page;
    DataElement::SetValueTextFunction(nullptr);
}

TEST_F(FieldQueryTest, DocumentsNestedBeyondTheLimitAreRefused)
{
    const auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_EQ(JSON(nested(WebRequestHandler::cMaxJSONDepth)), nested(WebRequestHandler::cMaxJSONDepth));

    const std::string refused = cParseFailure + "Terminate parsing due to Handler error.";
    for (size_t depth : {size_t{WebRequestHandler::cMaxJSONDepth + 1}, size_t{200000}})
    {
        const std::string answer = JSON(nested(depth));
        EXPECT_EQ(answer.rfind(refused, 0), 0u) << depth;
        // The offset of the first bracket too many.
        EXPECT_EQ(answer.substr(refused.size()), std::to_string(WebRequestHandler::cMaxJSONDepth)) << depth;
    }
    // Objects count as levels too.
    std::string objects;
    for (unsigned i = 0; i <= WebRequestHandler::cMaxJSONDepth; ++i)
        objects += "{\"a\":";
    objects += "1" + std::string(WebRequestHandler::cMaxJSONDepth + 1, '}');
    EXPECT_EQ(JSON(objects).rfind(refused, 0), 0u);
}
} // namespace

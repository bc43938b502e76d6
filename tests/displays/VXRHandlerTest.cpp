/*
 * Feeds registrations, configurations and commands to the VXR handler and checks what comes out. A
 * test passes message bytes in through Register or Configure, or calls the handler directly. It
 * then reads back three places: io.Rows() for database rows, io.config for stored values and
 * io.Texts() for what was sent. Handler, display table and io share one configuration and one
 * database, so what a registration enters is there for the calls that follow it. Each test uses
 * its own instance numbers.
 */
#include "config/ConfigNames.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "displays/DisplayTable.h"
#include "displays/VXRHandler.h"
#include "support/DisplayReplies.h"
#include "system/NetworkUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
eSenderInstance Instance(int value)
{
    return static_cast<eSenderInstance>(value);
}

class VXRHandlerTest : public ::testing::Test
{
protected:
    // ClearRateLimited is static, so what it clears outlives a fixture; without this call a test
    // would start with what the one before left there.
    void SetUp() override { EventLogger::ClearRateLimited(); }

    void Register(int instance, const std::string& text)
    {
        std::vector<unsigned char> bytes = DisplayReplies::Bytes(text);
        vxr.HandleDisplayUpdate(eSenderVXR, Instance(instance), bytes.data(), static_cast<int>(bytes.size()));
    }
    void Configure(int instance, const std::string& text)
    {
        std::vector<unsigned char> bytes = DisplayReplies::Bytes(text);
        vxr.HandleConfigUpdate(eSenderVXR, Instance(instance), bytes.data(), static_cast<int>(bytes.size()));
    }

    // Must stay the first member: displays and vxr are built from its config, database and request
    // handler, and members are destroyed in reverse order, so io outlives both.
    DisplayReplies io;
    DisplayTable displays{io.config, &io.database};
    VXRHandler vxr{io.config, &io.database, nullptr, io.requests.get(), displays};
};
} // namespace

TEST_F(VXRHandlerTest, RegistrationEntersTheDisplayAndAsksForItsConfigurationWhenNoneIsStored)
{
    // Stored under the lower-cased serial before LoadConfig, while the display below registers as
    // VXRSTORED1; the match works only if registration lower-cases the serial.
    io.config.InsertValue(Section::cVXRPageDef, "vxrstored1", "{\"a\":1}");
    vxr.LoadConfig();
    Register(3, "{RE~VXRNEW1,172.16.22.3,extra}");
    Register(4, "{RE~VXRSTORED1,172.16.22.4}");

    eSenderId sender = eSenderNone;
    eSenderInstance instance = eInstanceAll;
    ASSERT_TRUE(NetworkUtils::GetDeviceFromSerialNumber("vxrnew1", sender, instance));
    EXPECT_EQ(sender, eSenderVXR);
    EXPECT_EQ(instance, 3);
    std::string serial;
    ASSERT_TRUE(NetworkUtils::GetDeviceSerialNumber(io.config, serial, eSenderVXR, Instance(3)));
    EXPECT_EQ(serial, "vxrnew1");

    // The Display row is keyed by the lower-cased serial number: address, instance, time.
    const std::vector<std::string> rows = io.Rows();
    ASSERT_EQ(rows.size(), 2U);
    // rfind with position 0 is a prefix test; the time at the end of the row differs from run to
    // run and is left out.
    EXPECT_EQ(rows[0].rfind("Display/vxrnew1=172.16.22.3,3,", 0), 0U) << rows[0];
    EXPECT_EQ(rows[1].rfind("Display/vxrstored1=172.16.22.4,4,", 0), 0U) << rows[1];
    EXPECT_EQ(io.config.GetStringValue(Section::cDisplay, "vxrnew1").rfind("172.16.22.3,3,", 0), 0U);

    // Only the display without a stored configuration is asked for its own.
    EXPECT_EQ(io.Texts(), std::vector<std::string>{"22/3 R 18 {BC}"});
}

// The texts fail in turn for a missing separator, an empty serial, no address, a quote in the
// serial, an address of three parts, a line break in the address, and a serial of 33 characters.
TEST_F(VXRHandlerTest, RegistrationsThatDoNotCheckOutChangeNothing)
{
    for (const char* text : {"{RE}", "{RE~}", "{RE~VXRBAD1}", "{RE~a'b,172.16.22.5}", "{RE~VXRBAD2,172.16.22}",
                             "{RE~VXRBAD3,172.16.22.5\r\n}", "{RE~012345678901234567890123456789012,172.16.22.5}"})
    {
        Register(5, text);
        EXPECT_TRUE(io.Rows().empty()) << text;
    }
    std::string serial;
    EXPECT_FALSE(NetworkUtils::GetDeviceSerialNumber(io.config, serial, eSenderVXR, Instance(5)));
    EXPECT_TRUE(io.Texts().empty());
    EXPECT_TRUE(io.config.GetSection(Section::cDisplay).empty());
}

TEST_F(VXRHandlerTest, ReceivedConfigurationIsStoredCompactAndSentBack)
{
    Register(6, "{RE~VXRCONF1,172.16.22.6}");
    // Blanks outside strings must go, but the one in "a b" stays, and 2.50 keeps its last zero, so
    // the number's own text is kept.
    Configure(6, "{ \"pages\" : [ 1, 2.50, {\"x\": \"a b\"} ],\n \"n\": null }");

    const std::string compact = "{\"pages\":[1,2.50,{\"x\":\"a b\"}],\"n\":null}";
    EXPECT_EQ(io.config.GetStringValue(Section::cVXRPageDef, "vxrconf1"), compact);
    const std::vector<std::string> rows = io.Rows();
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[1], "VXRPageDef/vxrconf1=" + compact);
    // The request comes from registering with nothing stored, the second text from the
    // configuration just received.
    EXPECT_EQ(io.Texts(), (std::vector<std::string>{"22/6 R 18 {BC}", "22/6 S 18 {" + compact + "}"}));

    // Asked again (the request route), the stored configuration goes out.
    vxr.SendCommand(eSenderVXR, Instance(6), "BC");
    EXPECT_EQ(io.Texts().back(), "22/6 S 18 {" + compact + "}");
}

TEST_F(VXRHandlerTest, ConfigurationThatIsNotOneBoundedJsonValueIsDropped)
{
    Register(7, "{RE~VXRCONF2,172.16.22.7}");
    Configure(7, "[1]");
    // Taken after the request and the accepted [1] have gone out, so a dropped text that still
    // caused a send would raise the count.
    const size_t before = io.Texts().size();

    // Nesting of 32 is the deepest accepted; one more pair of brackets makes 33, which is refused.
    std::string nested32(32, '[');
    nested32 += std::string(32, ']');
    const std::string nested33 = "[" + nested32 + "]";
    // 61440 opening brackets: a parser that recursed once for each without a limit could exhaust
    // the stack.
    const std::string flood(60 * 1024, '[');
    for (const std::string& text : {std::string("not json"), std::string("{\"a\":1} trailing"), std::string("null"),
                                    std::string(""), std::string("{\"a\":\"\n\"}"), nested33, flood})
    {
        Configure(7, text);
        EXPECT_EQ(io.config.GetStringValue(Section::cVXRPageDef, "vxrconf2"), "[1]") << text.substr(0, 40);
    }
    EXPECT_EQ(io.Texts().size(), before);

    // The accepted depth is tried last, because the loop above relies on [1] still being stored.
    Configure(7, nested32);
    EXPECT_EQ(io.config.GetStringValue(Section::cVXRPageDef, "vxrconf2"), nested32);
}

TEST_F(VXRHandlerTest, ConfigurationIsReadNoFurtherThanTheMessageLength)
{
    Register(8, "{RE~VXRCONF3,172.16.22.8}");
    const std::string text = "[1,2]";
    // The buffer holds six bytes but the length passed is five, so reading the 9 would make the
    // text invalid JSON.
    std::vector<unsigned char> bytes = DisplayReplies::Bytes(text + "9");
    // Without the extra byte the message is the JSON; with it, it is not.
    vxr.HandleConfigUpdate(eSenderVXR, Instance(8), bytes.data(), static_cast<int>(text.size()));
    EXPECT_EQ(io.config.GetStringValue(Section::cVXRPageDef, "vxrconf3"), "[1,2]");
}

TEST_F(VXRHandlerTest, CommandsAndTheirTexts)
{
    // Set after vxr was built and with no LoadConfig, so the file name has to be read when the
    // command is sent.
    io.config.InsertValue(Section::cVXRUpdate, Key::cUpdateFile, "vxr_2_1.bin");
    vxr.SendCommand(eSenderVXR, Instance(1), "UA");
    vxr.SendCommand(eSenderVXR, Instance(1), "SP"); // no splash file: nothing
    io.config.InsertValue(Section::cVXR, Key::cSplash, "boat.png");
    vxr.SendCommand(eSenderVXR, Instance(1), "SP");
    vxr.SendCommand(eSenderVXR, Instance(1), "bc"); // the words are case-sensitive
    vxr.SendCommand(eSenderVXR, Instance(1), "XX");
    vxr.ToggleSplash(eSenderVXR, Instance(1), true);
    vxr.ToggleSplash(eSenderVXR, Instance(1), false);
    vxr.SetLightingLevel(eSenderVXR, Instance(1), 200);
    // Eight calls leave five texts: the first SP, the lower-case bc and XX send nothing.
    EXPECT_EQ(io.Texts(), (std::vector<std::string>{"22/1 S 17 {UA~vxr_2_1.bin}", "22/1 S 19 {SP~boat.png}",
                                                    "22/1 S 20 {TS~1}", "22/1 S 20 {TS~0}", "22/1 S 21 {LI~200}"}));
}

TEST_F(VXRHandlerTest, PageReloadSendsEveryKnownDisplayItsConfiguration)
{
    Register(9, "{RE~VXRRELOAD1,172.16.22.9}");
    // Key in upper case and value with blanks: the expected [true] shows that loading matches the
    // serial regardless of case and compacts the value.
    io.config.InsertValue(Section::cVXRPageDef, "VXRRELOAD1", "[ true ]");
    // The push goes through the request handler's own VXR handler, which loads the
    // configuration when it is made.
    io.Restart();
    DisplayTable table(io.config, &io.database);
    VXRHandler handler(io.config, &io.database, nullptr, io.requests.get(), table);
    io.requests->AddInterfaceBoard(eSenderVXR, Instance(9));

    // A configuration change of another kind must not push pages; the two updates after it send
    // one text each.
    handler.Update(DataItem(0x9700, eConfigFastnet, nullptr));
    EXPECT_TRUE(io.Texts().empty());
    handler.Update(DataItem(0x9700, eConfigPageDefs, nullptr));
    handler.Update(DataItem(0x9700, eConfigReloadAll, nullptr));
    EXPECT_EQ(io.Texts(), (std::vector<std::string>{"22/9 S 18 {[true]}", "22/9 S 18 {[true]}"}));
}

TEST_F(VXRHandlerTest, LookupOfAnUnknownSerialMakesNoEntry)
{
    vxr.SendConfig(eSenderVXR, Instance(77)); // not registered: nothing
    Register(10, "{RE~VXRMISS1,172.16.22.10}");
    // With nothing stored, sending the configuration turns into a second request to the display.
    vxr.SendConfig(eSenderVXR, Instance(10));
    EXPECT_EQ(io.Texts(), (std::vector<std::string>{"22/10 R 18 {BC}", "22/10 R 18 {BC}"}));
    // Guards against a lookup that inserts an empty entry, as operator[] on a std::map does.
    EXPECT_FALSE(io.config.HasKey(Section::cVXRPageDef, "vxrmiss1"));
}

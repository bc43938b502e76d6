/*
 * Pins down the table of NMEA 0183 sentence codes and the lookups built on it. The first test
 * checks the rows directly, the next two read the same rows through the comma-separated lists, and
 * the fourth resolves codes to kinds and back. The last one checks that a field without a
 * registered code leaves the caller's buffer alone. Reordering or adding a row affects several
 * tests at once.
 */
#include "core/StringUtils.h"
#include "nmea0183/NmeaParse.h"
#include "nmea0183/NmeaUtility.h"
#include "nmea0183/SentenceHeader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
TEST(SentenceTableTest, RowsAndKindsAreAsKnown)
{
    EXPECT_STREQ(sentenceHeader[0].header, "NON");
    EXPECT_EQ(sentenceHeader[0].type, eNmeaNON);
    EXPECT_STREQ(sentenceHeader[cSentenceHeaderRows - 1].header, "ZZZ");
    EXPECT_EQ(sentenceHeader[cSentenceHeaderRows - 1].type, eNmeaNumSentences);
    EXPECT_EQ(eNmeaNumSentences, 42);

    // One slot more than eNmeaNumSentences, because the end marker row carries that value as its
    // type. A type outside the range makes at() throw instead of writing past the vector.
    std::vector<int> rowsOfType(eNmeaNumSentences + 1, 0);
    for (const SentenceHeader& row : sentenceHeader)
        ++rowsOfType.at(row.type);
    for (int type = 0; type <= eNmeaNumSentences; ++type)
    {
        int expected = 1;
        // These two kinds exist in the enum but have no row, so a lookup by code or by kind falls
        // back to NON.
        if (type == eNmeaGSA || type == eNmeaGSV)
            expected = 0;
        if (type == eNmeaMOB || type == eNmeaXDR)
            expected = 2;
        EXPECT_EQ(rowsOfType[type], expected) << "type " << type;
    }
    EXPECT_STREQ(sentenceHeader[36].header, "XDR-a");
    EXPECT_STREQ(sentenceHeader[37].description, "Transducer measurement (Legacy B&G Format)");
    EXPECT_STREQ(sentenceHeader[41].description, "Man Overboard");
}

TEST(SentenceTableTest, ProprietarySentenceTypesListExactly)
{
    EXPECT_EQ(NmeaParse::GetSentenceTypes(true),
              "ASHR,SBG-Systems Proprietary Sensor Data,FEC,Furuno Proprietary (LT500 Attitude),"
              "MXS,MaxSea Proprietary MOB Sentence,TCF,XSens Attitude Data");
}

TEST(SentenceTableTest, StandardSentenceTypesListInTableOrder)
{
    std::string text = NmeaParse::GetSentenceTypes(false);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), ',');
    EXPECT_EQ(text.find(",,"), std::string::npos);

    // The list alternates code and description, so the codes sit at even positions. A comma inside
    // a description would shift all later pairs.
    std::vector<std::string> items = string_split(text, ',');
    ASSERT_EQ(items.size() % 2, 0u);
    std::vector<std::string> headers;
    for (size_t i = 0; i < items.size(); i += 2)
        headers.push_back(items[i]);
    const std::vector<std::string> expected = {
        "BWC", "BWR", "DYN", "DBT", "DPT", "GGA", "GLL", "HDG", "HDM", "HDT", "MMB", "MOB",
        "MWD", "MWV", "MTA", "MTW", "RMB", "RMC", "ROT", "RSA", "RTE", "VBW", "VDR", "VHW",
        "VLW", "VPW", "VTG", "VWR", "VWT", "WPL", "XDR-a", "XDR-b", "XTE", "ZDA", "ZTG", "MOB"};
    EXPECT_EQ(headers, expected);
    EXPECT_EQ(items[1], "Bearing and Distance to waypoint (GC)");
    EXPECT_EQ(items[items.size() - 1], "Man Overboard");
    // Neither the no-sentence row nor the end marker is offered.
    EXPECT_EQ(text.find("NON"), std::string::npos);
    EXPECT_EQ(text.find("ZZZ"), std::string::npos);
}

TEST(SentenceTableTest, CodesAndKinds)
{
    struct Case
    {
        const char* code;
        eSentenceType type;
    };
    // "ASH" is accepted as well as "ASHR", and both XDR rows give one kind, but the shorter "XD"
    // matches nothing. "ZZZ" has a row and still resolves to NON.
    const Case cases[] = {{"ASHR", eNmeaASHR}, {"ASH", eNmeaASHR}, {"XDR", eNmeaXDR}, {"XDR-a", eNmeaXDR},
                          {"XDR-b", eNmeaXDR}, {"MOB", eNmeaMOB},  {"GGA", eNmeaGGA}, {"GSA", eNmeaNON},
                          {"NON", eNmeaNON},   {"ZZZ", eNmeaNON},  {"XD", eNmeaNON},  {"", eNmeaNON}};
    for (const Case& c : cases)
        EXPECT_EQ(NmeaParse::SentenceType(c.code), c.type) << c.code;

    // Two rows share this kind, and the first in table order supplies the code.
    EXPECT_EQ(NmeaParse::GetSentenceStringFromType(eNmeaXDR), "XDR-a");
    EXPECT_EQ(NmeaParse::GetSentenceStringFromType(eNmeaMOB), "MOB");
    EXPECT_EQ(NmeaParse::GetSentenceStringFromType(eNmeaGSA), "NON");
    EXPECT_EQ(NmeaParse::GetSentenceStringFromType(eNmeaNON), "NON");
    EXPECT_EQ(NmeaParse::GetSentenceStringFromType(eNmeaNumSentences), "ZZZ");
    EXPECT_EQ(NmeaParse::GetSentenceStringFromType(static_cast<eSentenceType>(99)), "NON");
}

TEST(SentenceTableTest, UnregisteredFieldsHaveNoCode)
{
    // Filled with a known pattern, so the memcmp shows that a failed lookup wrote nothing.
    char code[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(NmeaUtility::eFieldIdtoNMEA(eFieldNmeaFirst, code), 0);
    EXPECT_EQ(NmeaUtility::eFieldIdtoNMEA(static_cast<eFieldId>(0x0100), code), 0);
    EXPECT_EQ(std::memcmp(code, "xxxx", 4), 0);
}
} // namespace

/*
 * Runs one table of names through both FileNames checks, the one for a plain file name and the one
 * for a relative folder. Every name accepted as plain is accepted as a folder too; a folder may
 * also contain single slashes between its parts.
 */
#include "core/FileNames.h"

#include <gtest/gtest.h>

// Backup names, traffic-log names and the log folder setting follow one rule.
TEST(FileNamesTest, OneRuleForNamesFromOutside)
{
    struct Case
    {
        std::string name;
        bool plain;
        bool folder;
    };
    // 255 characters pass and 256 do not. Two dots in a row are refused even inside a name, as in
    // "a..b". The name with a NUL is built with its length, 5, because a bare literal would end at
    // "nul".
    const Case cases[] = {
        {"default", true, true},
        {"default_05_03_2026.dbbackup", true, true},
        {"Before-Race.2.DBBACKUP", true, true},
        {"DataLog_01_03_2024.log", true, true},
        {".dbbackup", true, true},
        {"logs/deeper", false, true},
        {std::string(255, 'x'), true, true},
        {std::string(256, 'x'), false, false},
        {"", false, false},
        {".", false, false},
        {"..", false, false},
        {"a..b", false, false},
        {"../etc/passwd", false, false},
        {"logs/../..", false, false},
        {"/etc/passwd", false, false},
        {"/tmp", false, false},
        {"logs/", false, false},
        {"logs//deeper", false, false},
        {"sub/./file", false, false},
        {"name with blank", false, false},
        {" leading", false, false},
        {"quote'", false, false},
        {"semi;colon", false, false},
        {"dollar$x", false, false},
        {"back\\slash", false, false},
        {"new\nline", false, false},
        {std::string("nul\0x", 5), false, false},
        {"caf\xC3\xA9", false, false},
    };
    for (const Case& c : cases)
    {
        // The expectations are the same for each row, so the trace tells which name failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileNames::IsPlainName(c.name), c.plain);
        EXPECT_EQ(FileNames::IsRelativeFolder(c.name), c.folder);
    }
}

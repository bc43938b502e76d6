#pragma once

#include "config/DatabaseAccess.h"

// A configuration database that takes every write and keeps none: a parser's writes
// for millions of fuzzed inputs use no memory (a recording one grows with each).
class DiscardingDatabase : public DatabaseAccess
{
public:
    bool DeleteSection(const std::string&) override { return true; }
    bool DeleteSectionAndKey(const std::string&, const std::string&) override { return true; }
    void QueueDatabaseUpdate(const std::string&, const std::string&, const std::string&) override {}
    bool ReplaceSection(const std::string&, const Rows&) override { return true; }
};

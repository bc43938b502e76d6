#pragma once

#include <string>

// Persistent configuration writes. Components queue updates (written behind by the
// maintenance loop); deletes go to the database at once.
class DatabaseAccess
{
public:
    virtual ~DatabaseAccess();

    virtual bool DeleteSection(const std::string& section) = 0;
    virtual bool DeleteSectionAndKey(const std::string& section, const std::string& key) = 0;
    virtual void QueueDatabaseUpdate(const std::string& section, const std::string& key,
                                     const std::string& value) = 0;
};

/*
 * Builds the text that identifies a queued write, from a kind letter and lower-cased names, so a
 * row's write and its delete get different keys.
 */
#include "config/ConfigWrite.h"

#include "core/StringUtils.h"

std::string ConfigWrite::QueueKey() const
{
    const char kind = operation == Operation::Write          ? 'W'
                      : operation == Operation::WriteDefault ? 'D'
                      : operation == Operation::DeleteKey    ? 'K'
                                                             : 'S';
    std::string queueKey(1, kind);
    queueKey += '\0';
    queueKey += string_tolower(section);
    if (operation != Operation::DeleteSection)
    {
        // Without this separator, section "ab" with key "c" would match "a" with "bc".
        queueKey += '\0';
        queueKey += string_tolower(key);
    }
    return queueKey;
}

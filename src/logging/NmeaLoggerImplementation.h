#pragma once

#include "logging/DiagnosticLogger.h"
#include "logging/NmeaLogger.h"

#include <cstddef>
#include <map>
#include <string>
#include <utility>

// The NMEA 0183 protocol monitor: the last sentence of every sentence type from
// every sender pair, shown as a table on the NMEA status page, and while logging
// is on the file "NMEALog_DD_MM_YYYY.log" (line count in field 0x5201).
class NmeaLoggerImplementation : public NmeaLogger, public DiagnosticLogger
{
public:
    // Bounds of the table: sentence types are names from the NMEA 0183 sentence
    // table, and sender pairs are the boards' ports, the network and the outputs.
    static constexpr size_t cMaxSentenceTypes = 64;
    static constexpr size_t cMaxEntries = 1024;

    explicit NmeaLoggerImplementation(MessageQueue<DataItem>& messageQueue);
    ~NmeaLoggerImplementation() override;

    void StoreSentence(std::string sentenceType, unsigned short senderPair, const std::string& sentence) override;
    std::string GetHTMLString() const override;
    void ClearLoggingMessages() override;
    std::string FileNamePrefix() const override;

    // True for a name that can be a sentence type: 3 to 6 characters, letters
    // and digits with a '-' allowed after the third (as in "XDR-a").
    static bool IsPlausibleSentenceType(const std::string& sentenceType);

private:
    // Keeps the sentence as the last of its type and sender pair, within the
    // table's bounds; caller holds m_mutex.
    void StoreInTable(std::string sentenceType, unsigned short senderPair, const std::string& sentence);
    // Writes one line; caller holds m_mutex. Returns the count to publish, 0 for none.
    int32_t WriteLogFile(const std::string& source, const std::string& sentence);

    // Type name -> sender pair -> (last sentence, its time in ms since the epoch).
    std::map<std::string, std::map<unsigned short, std::pair<std::string, long>>> m_sentences;
    size_t m_entryCount = 0;
};

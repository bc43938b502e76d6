/*
 * Keeps JSON page configurations for VXR displays in a map keyed by lower-cased serial number, and
 * exchanges them with the displays as brace-wrapped text replies sent through m_requestHandler.
 * The map is filled from the configuration section at construction and on reload notices, and
 * single entries are replaced when a display delivers its own configuration. A registering display
 * is asked for its configuration when none that parses is stored; a delivered one is checked,
 * compacted, stored and sent back. m_pageMutex guards the map, and CompactJson decides in both
 * directions whether a text counts as a configuration. The remaining methods send short commands
 * built from settings or arguments.
 */
#include "displays/VXRHandler.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "config/DatabaseAccess.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/StringUtils.h"
#include "displays/RequestHandler.h"
#include "system/NetworkUtils.h"

#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <exception>

namespace
{
// Forwards the parsed document to a compact writer, refusing nesting deeper than the
// limit and a document that is only null. Numbers are written as they were received.
class CompactingHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, CompactingHandler>
{
public:
    CompactingHandler(rapidjson::StringBuffer& buffer, size_t maxDepth) : m_writer(buffer), m_maxDepth(maxDepth) {}

    bool Null()
    {
        // At depth 0 the null is the whole document, as JSON has one root value. A null inside an
        // array or object leaves the flag false, so [null] is accepted.
        m_rootNull = m_depth == 0;
        return m_writer.Null();
    }
    bool Bool(bool value) { return m_writer.Bool(value); }
    // Called for numbers because CompactJson parses with kParseNumbersAsStringsFlag. The digits
    // are copied unconverted, so 1.50 stays 1.50 and no precision is lost.
    bool RawNumber(const char* text, rapidjson::SizeType length, bool /*copy*/)
    {
        return m_writer.RawValue(text, length, rapidjson::kNumberType);
    }
    bool String(const char* text, rapidjson::SizeType length, bool /*copy*/)
    {
        return m_writer.String(text, length);
    }
    bool Key(const char* text, rapidjson::SizeType length, bool /*copy*/) { return m_writer.Key(text, length); }
    bool StartObject() { return Enter() && m_writer.StartObject(); }
    bool EndObject(rapidjson::SizeType count)
    {
        // Closing a container gives its level back, so siblings don't add up: [[],[]] reaches
        // depth 2, not 3.
        --m_depth;
        return m_writer.EndObject(count);
    }
    bool StartArray() { return Enter() && m_writer.StartArray(); }
    bool EndArray(rapidjson::SizeType count)
    {
        --m_depth;
        return m_writer.EndArray(count);
    }

    bool RootNull() const { return m_rootNull; }

private:
    // Counts the container before comparing, so with a limit of 2 the third bracket of [[[ gives
    // false. A false return from a handler makes the reader stop with an error, which CompactJson
    // sees as a failed parse.
    bool Enter() { return ++m_depth <= m_maxDepth; }

    rapidjson::Writer<rapidjson::StringBuffer> m_writer;
    size_t m_maxDepth;
    // Number of arrays and objects currently open.
    size_t m_depth = 0;
    bool m_rootNull = false;
};

constexpr int cConfigRefusedLogId = 0x5512;
} // namespace

VXRHandler::VXRHandler(ConfigManager& config, DatabaseAccess* database, MessageQueue<DataItem>* messageQueue,
                       RequestHandler* requestHandler, DisplayTable& displays)
    : IDataItemObserver(messageQueue), m_config(config), m_database(database), m_requestHandler(requestHandler),
      m_registration(displays)
{
    LoadConfig();
    // Without a queue there are no reload notices, and the definitions loaded above change only
    // through HandleConfigUpdate.
    if (m_messageQueue != nullptr)
        m_messageQueue->Subscribe(eSenderConfig, this);
}

VXRHandler::~VXRHandler()
{
    LeaveBus();
}

bool VXRHandler::CompactJson(const std::string& text, std::string& compact)
{
    rapidjson::StringBuffer buffer;
    CompactingHandler handler(buffer, cMaxJsonDepth);
    rapidjson::Reader reader;
    rapidjson::StringStream stream(text.c_str());
    // The iterative parser keeps its state on the heap instead of recursing, so deeply nested
    // input can't exhaust the call stack before the handler's depth limit stops it. Empty text is
    // a parse error, which is how a missing stored configuration gives false.
    const rapidjson::ParseResult result =
        reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag>(stream, handler);
    if (!result || handler.RootNull())
        return false;
    // Assigned only on success; a refused text leaves the caller's string as it was.
    compact.assign(buffer.GetString(), buffer.GetSize());
    return true;
}

void VXRHandler::Update(const DataItem& item)
{
    if (item.m_sender != eSenderConfig)
        return;
    if (item.m_configId != eConfigPageDefs && item.m_configId != eConfigReloadAll)
        return;
    // The new definitions must be in place before the request handler is told that pages changed.
    LoadConfig();
    if (m_requestHandler)
        m_requestHandler->UpdatedPages();
}

void VXRHandler::LoadConfig()
{
    // Built without the lock and swapped in whole, so readers wait only for the swap. The old map
    // is freed after the lock is released, because the lock is destroyed first. Serials that
    // differ only in case share one entry, and the later one read wins.
    std::map<std::string, std::string> definitions;
    EventLogger::LogEvent("Loading configuration for connected VXRs");
    for (const auto& entry : m_config.GetSection(Section::cVXRPageDef))
        definitions[string_tolower(entry.first)] = entry.second;
    std::lock_guard<std::mutex> lock(m_pageMutex);
    m_pageDefinitions.swap(definitions);
}

void VXRHandler::HandleDisplayUpdate(eSenderId sender, eSenderInstance instance, const unsigned char* data,
                                     int length)
{
    // The length test comes first because it protects the reads of bytes 1 and 2. Byte 0 is not
    // examined, and other messages are ignored.
    if (data != nullptr && length >= 3 && data[1] == 'R' && data[2] == 'E')
        HandleRegisterDevice(sender, instance, data, length);
}

void VXRHandler::HandleRegisterDevice(eSenderId sender, eSenderInstance instance, const unsigned char* data,
                                      int length)
{
    const std::string body = DisplayRegistration::Unbrace(DisplayRegistration::TakeText(data, length, cMaxMessageLength));
    std::string serial;
    if (m_registration.Register(sender, instance, body, true, serial) != DisplayRegistration::Result::Registered)
        return;
    std::string compact;
    // A usable stored configuration is not sent here; registration only fetches one that is
    // missing or doesn't parse.
    if (!CompactJson(StoredConfig(serial), compact))
        RequestConfig(sender, instance);
}

void VXRHandler::HandleConfigUpdate(eSenderId sender, eSenderInstance instance, const unsigned char* data,
                                    int length)
{
    EventLogger::LogEventRateLimit(cConfigReceivedLogId, "Configuration received from instance %d",
                                   static_cast<int>(instance));
    std::string serial;
    if (!NetworkUtils::GetDeviceSerialNumber(m_config, serial, sender, instance))
        return;
    std::string compact;
    // Checked before anything is stored, so a refused text leaves the previous configuration in
    // place.
    if (!CompactJson(DisplayRegistration::TakeText(data, length, cMaxMessageLength), compact))
    {
        EventLogger::ErrorRateLimit(cConfigRefusedLogId,
                                    "VXR %d page configuration refused: not one JSON value nested at most %d deep",
                                    static_cast<int>(instance), static_cast<int>(cMaxJsonDepth));
        return;
    }
    if (m_database)
        m_database->QueueDatabaseUpdate(Section::cVXRPageDef, serial, compact);
    // LoadConfig replaces the whole map from m_config, so updating the map alone would lose this
    // entry at the next reload.
    m_config.InsertValue(Section::cVXRPageDef, serial, compact);
    {
        // The block releases the mutex before SendConfig, which locks it again through
        // StoredConfig; std::mutex is not recursive, so holding it would deadlock.
        std::lock_guard<std::mutex> lock(m_pageMutex);
        m_pageDefinitions[string_tolower(serial)] = compact;
    }
    SendConfig(sender, instance);
}

std::string VXRHandler::StoredConfig(const std::string& serial)
{
    std::lock_guard<std::mutex> lock(m_pageMutex);
    const auto found = m_pageDefinitions.find(string_tolower(serial));
    // Returns a copy, so callers can parse and send it without holding the lock.
    return found == m_pageDefinitions.end() ? std::string() : found->second;
}

void VXRHandler::SendConfig(eSenderId sender, eSenderInstance instance)
{
    try
    {
        std::string serial;
        if (!NetworkUtils::GetDeviceSerialNumber(m_config, serial, sender, instance))
        {
            EventLogger::LogEventRateLimit(cNoSerialLogId, "Could not find serial number for VXR instance %d",
                                           static_cast<int>(instance));
            return;
        }
        std::string compact;
        // Entries loaded from the configuration section were not checked at load time, so they are
        // parsed here before use.
        if (!CompactJson(StoredConfig(serial), compact))
        {
            EventLogger::LogEventRateLimit(cNoConfigLogId, "No configuration found for serial number %s. Requesting theirs..",
                                           string_toupper(serial).c_str());
            RequestConfig(sender, instance);
            return;
        }
        // The outer braces frame the message and are not part of the JSON: a stored [1,2] goes out
        // as {[1,2]}.
        if (m_requestHandler)
            m_requestHandler->SendReply(sender, instance, "{" + compact + "}", eBitFieldVXRPageConfig,
                                        eMessageService);
        EventLogger::LogEventRateLimit(cConfigSentLogId, "Sent configuration for VXR %s", string_toupper(serial).c_str());
    }
    catch (const std::exception&)
    {
        EventLogger::ErrorRateLimit(cPageRequestFailedLogId, "Exception caught processing Page Request");
    }
}

void VXRHandler::RequestConfig(eSenderId sender, eSenderInstance instance)
{
    if (m_requestHandler)
        m_requestHandler->SendReply(sender, instance, "{BC}", eBitFieldVXRPageConfig, eMessageRequest);
}

void VXRHandler::SendCommand(eSenderId sender, eSenderInstance instance, const std::string& command)
{
    // The command BC sends the stored configuration to the display, whereas the text {BC} sent by
    // RequestConfig asks the display for its own. Unknown commands do nothing.
    if (command == "UA")
        SendUpdateCommand(sender, instance);
    else if (command == "BC")
        SendConfig(sender, instance);
    else if (command == "SP")
        SendSplash(sender, instance);
}

void VXRHandler::SendUpdateCommand(eSenderId sender, eSenderInstance instance)
{
    // Read from the settings at each call; an empty file name sends nothing.
    const std::string file = m_config.GetStringValue(Section::cVXRUpdate, Key::cUpdateFile);
    if (!file.empty() && m_requestHandler)
        m_requestHandler->SendReply(sender, instance, "{UA~" + file + "}", eBitFieldVXRUpdate, eMessageService);
}

void VXRHandler::SendSplash(eSenderId sender, eSenderInstance instance)
{
    const std::string file = m_config.GetStringValue(Section::cVXR, Key::cSplash);
    if (!file.empty() && m_requestHandler)
        m_requestHandler->SendReply(sender, instance, "{SP~" + file + "}", eBitFieldVXRSplashImage,
                                    eMessageService);
}

void VXRHandler::ToggleSplash(eSenderId sender, eSenderInstance instance, bool on)
{
    if (m_requestHandler)
        m_requestHandler->SendReply(sender, instance, on ? "{TS~1}" : "{TS~0}", eBitFieldVXRSplash, eMessageService);
}

void VXRHandler::SetLightingLevel(eSenderId sender, eSenderInstance instance, unsigned char level)
{
    // The level is sent as decimal text, not as a raw byte: 128 becomes {LI~128}.
    if (m_requestHandler)
        m_requestHandler->SendReply(sender, instance, "{LI~" + std::to_string(static_cast<unsigned>(level)) + "}",
                                    eBitFieldVXRLighting, eMessageService);
}

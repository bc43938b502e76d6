/*
 * Keeps the amplifier boards' calibration and registration in step with the processor. Reports
 * arrive as brace-wrapped text, are cut to a bounded string, split at '~' and then at commas, and
 * are checked before the live tables, the configuration and the queued database updates are
 * written. Replies take the opposite path: the calibration is read from the tables, formatted and
 * given to the reply sender. Static entry points reach the registered handler through one shared
 * pointer and hold its mutex for the whole call, so the handler cannot be destroyed halfway
 * through a send.
 */
#include "link/KVRHandler.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "config/DatabaseAccess.h"
#include "core/EventLogger.h"
#include "core/StringUtils.h"
#include "displays/DisplayTable.h"
#include "link/IReplySender.h"
#include "model/FieldLookup.h"
#include "sensors/Analogue.h"
#include "sensors/Loadcell.h"
#include "system/DeviceDetails.h"
#include "system/NetworkUtils.h"


#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <sstream>
#include <vector>

namespace
{
// Used when a loadcell report has just three fields and so names no decimals.
constexpr int cDefaultDecimalPlaces = 2;
// Upper limit for the decimals a report may ask for, which keeps the divisor of the scaled load
// between 1 and 1,000,000.
constexpr int cMaxDecimalPlaces = 6;
// The one type number taken as a 12 V reference; other numbers count as 5 V. The analogue reply
// writes the same 2 for a channel that does not use the 5 V reference.
constexpr int cTwelveVoltType = 2;

// The stream's default number format: at most 6 significant digits, no trailing zeros.
template <typename T>
std::string Number(T value)
{
    // 12.50 comes out as "12.5", and 1234567.0 as "1.23457e+06", so large values lose digits and
    // switch to an exponent.
    std::ostringstream out;
    out << value;
    return out.str();
}

// Packs sender, instance and a fixed 1 into one key: sender 17, instance 2 gives 0x110201. Reading
// and storing an analogue calibration both build the key here, so a change to the layout reaches
// both sides together.
int AnalogueChannelKey(eSenderId sender, eSenderInstance instance)
{
    return (static_cast<int>(sender) << 16) | (static_cast<int>(instance) << 8) | 1;
}
} // namespace

KVRHandler* KVRHandler::m_sInstance = nullptr;
std::mutex KVRHandler::m_instanceLock;

// Registers in the body, after the members are set, so a static call cannot find a half-built
// handler. A later handler takes the place of an earlier one.
KVRHandler::KVRHandler(ConfigManager& config, DatabaseAccess* database, IReplySender* requestHandler,
                       DisplayTable& displays)
    : m_config(config), m_database(database), m_requestHandler(requestHandler), m_displays(displays)
{
    std::lock_guard<std::mutex> lock(m_instanceLock);
    m_sInstance = this;
}

// Waits for a static call that is still using the handler. The pointer is cleared just when it
// still names this object, so destroying an older handler leaves a newer one registered.
KVRHandler::~KVRHandler()
{
    std::lock_guard<std::mutex> lock(m_instanceLock);
    if (m_sInstance == this)
        m_sInstance = nullptr;
}

// Must not lock m_instanceLock: SendLoadcellConfiguration calls it with that mutex held, and
// std::mutex is not recursive. A standard exception ends in a rate-limited log line, and the board
// then gets no answer.
void KVRHandler::ProcessLoadcellConfigRequest(eSenderId sender, eSenderInstance instance)
{
    try
    {
        // The table key is the sender in the high byte and the instance in the low byte, 0x1102
        // for sender 17, instance 2. HandleLoadcellConfiguration stores under the same key.
        const LoadcellConfiguration record =
            Loadcell::GetLoadcellConfiguration(static_cast<unsigned short>((sender << 8) | instance));
        const std::string text = "{D2~" + Number(record.load) + "," + std::to_string(record.raw) + "," +
                                 Number(record.zero) + "," + std::to_string(record.setting) + "}";
        if (m_requestHandler)
            m_requestHandler->SendReply(sender, instance, text, eBitFieldAmplifierConfig, eMessageService);
    }
    catch (const std::exception& e)
    {
        EventLogger::ErrorRateLimit(cLoadcellReplyLogId, "Exception caught processing KVR configuration %s", e.what());
    }
}

void KVRHandler::ProcessLoadcellZeroRequest(eSenderInstance instance)
{
    try
    {
        // Held until SendReply returns, so the reply sender must not call back into the static
        // functions on this thread: it would wait for itself.
        std::lock_guard<std::mutex> lock(m_instanceLock);
        if (m_sInstance && m_sInstance->m_requestHandler)
            m_sInstance->m_requestHandler->SendReply(eSenderKVR2Board, instance, "{DZ}", eBitFieldAmplifierZero,
                                                     eMessageRequest);
    }
    catch (const std::exception& e)
    {
        EventLogger::ErrorRateLimit(cZeroCommandLogId, "Exception caught sending KVR zero command %s", e.what());
    }
}

void KVRHandler::SendLoadcellConfiguration(eSenderId sender, eSenderInstance instance)
{
    std::lock_guard<std::mutex> lock(m_instanceLock);
    if (m_sInstance)
        m_sInstance->ProcessLoadcellConfigRequest(sender, instance);
}

void KVRHandler::SendAnalogueConfiguration(eSenderId sender, eSenderInstance instance)
{
    std::lock_guard<std::mutex> lock(m_instanceLock);
    if (m_sInstance)
        m_sInstance->ProcessAnalogueConfigRequest(sender, instance);
}

// Like the loadcell reply, this runs with m_instanceLock held when it comes through
// SendAnalogueConfiguration, so it must not take that lock.
void KVRHandler::ProcessAnalogueConfigRequest(eSenderId sender, eSenderInstance instance)
{
    try
    {
        AnalogueConfigData record;
        // The reply for a channel without a usable calibration: 5 V reference, range 0 to 1000. It
        // is replaced only when the lookup succeeds and both points exist, which also keeps the
        // indexing of points 0 and 1 in range.
        std::string text = "{DA~1,0.0,1000.0}";
        // A channel without both calibration points gets the default reply too.
        if (Analogue::GetAnalogueConfiguration(AnalogueChannelKey(sender, instance), record) &&
            record.points.size() >= 2)
            text = "{DA~" + std::string(record.use5VReference ? "1" : "2") + "," + Number(record.points[0].value) +
                   "," + Number(record.points[1].value) + "}";
        if (m_requestHandler)
            m_requestHandler->SendReply(sender, instance, text, eBitFieldAmplifierConfig, eMessageService);
    }
    catch (const std::exception& e)
    {
        EventLogger::ErrorRateLimit(cAnalogueReplyLogId, "Exception caught processing KVR analogue configuration %s",
                                    e.what());
    }
}

// The length comes from the message, so it is capped before a byte is read: 300 becomes 256. Null
// data gives an empty string, which the callers then drop because it does not split into two
// parts.
std::string KVRHandler::TakeText(const unsigned char* data, size_t length) const
{
    if (data == nullptr)
        return std::string();
    const size_t count = std::min(length, static_cast<size_t>(m_maxTextLength));
    std::string text(reinterpret_cast<const char*>(data), count);
    // Constructing with a count keeps zero bytes inside the string, so the text has to be cut at
    // the first one by hand.
    const size_t zero = text.find('\0');
    if (zero != std::string::npos)
        text.resize(zero);
    return text;
}

// Sorts a report by the two letters after the opening brace. "{D2~1250,8000,12,2}" splits into
// "{D2" and "1250,8000,12,2}"; the brace is dropped and the rest goes to the loadcell handler.
// Text with another kind, or with more than one '~', is ignored without a log line.
void KVRHandler::HandleKVRConfiguration(eSenderId sender, eSenderInstance instance, const unsigned char* data,
                                        int length)
{
    if (length <= 0)
        return;
    const std::vector<std::string> parts = string_split(TakeText(data, static_cast<size_t>(length)), '~');
    if (parts.size() != 2 || parts[0].empty() || parts[1].empty())
        return;
    std::string payload = parts[1];
    // The check above for an empty second part is what makes pop_back valid here.
    payload.pop_back(); // the closing brace
    if (parts[0].size() < 3)
        return;
    const std::string kind = parts[0].substr(1, 2);
    if (kind == "D2")
        HandleLoadcellConfiguration(sender, instance, payload);
    else if (kind == "DA")
        HandleAnalogueConfiguration(sender, instance, payload);
}

// The load arrives as an integer with its decimals in an optional fourth field: "1250,8000,12,2"
// means 1250 / 10^2 = 12.5. The numbers are all read before anything is stored, so one bad field
// leaves the old calibration untouched.
void KVRHandler::HandleLoadcellConfiguration(eSenderId sender, eSenderInstance instance, std::string payload)
{
    const std::vector<std::string> fields = string_split(payload, ',');
    if (fields.size() < 3)
        return;
    int decimals = cDefaultDecimalPlaces;
    int scaledLoad = 0;
    int raw = 0;
    float zero = 0.0F;
    if ((fields.size() >= 4 && !read_int(fields[3], 10, decimals)) || !read_int(fields[0], 10, scaledLoad) ||
        !read_int(fields[1], 10, raw) || !read_whole_float(fields[2], zero))
    {
        EventLogger::ErrorRateLimit(cLoadcellReportLogId, "KVR Board %d loadcell report dropped: not a number in \"%s\"",
                                    static_cast<int>(instance), payload.c_str());
        return;
    }
    // A reported 9 is treated as 6 and a reported -1 as 0.
    decimals = std::max(0, std::min(decimals, cMaxDecimalPlaces));
    const float load = static_cast<float>(scaledLoad / std::pow(10.0, decimals));

    Loadcell::SetLoadcellConfiguration(static_cast<unsigned short>((sender << 8) | instance), load, raw, zero,
                                       decimals);
    // The stored text holds the load already scaled: the example above is saved as "12.5,8000,12".
    const std::string value = Number(load) + "," + std::to_string(raw) + "," + Number(zero);
    Persist(Section::cLoadcell, "kvr2 board:" + std::to_string(static_cast<int>(instance)), value, true);
}

// Takes type, minimum and maximum, and writes them to the database queue, the configuration and
// the live table. Nothing is written unless the three numbers parse.
void KVRHandler::HandleAnalogueConfiguration(eSenderId sender, eSenderInstance instance, std::string payload)
{
    const std::vector<std::string> fields = string_split(payload, ',');
    if (fields.size() < 3)
        return;
    int type = 0;
    float minimum = 0.0F;
    float maximum = 0.0F;
    if (!read_int(fields[0], 10, type) || !read_whole_float(fields[1], minimum) || !read_whole_float(fields[2], maximum))
    {
        EventLogger::ErrorRateLimit(cAnalogueReportLogId, "KVR Board %d analogue report dropped: not a number in \"%s\"",
                                    static_cast<int>(instance), payload.c_str());
        return;
    }
    const std::string section = "KVR2 Board:" + std::to_string(static_cast<int>(instance)) + ":ch1";
    const bool fiveVolt = type != cTwelveVoltType;
    const std::string reference = fiveVolt ? "5V" : "12V";
    // The texts as received: checked above to be plain numbers.
    const std::string minimumText = trim(fields[1]);
    const std::string maximumText = trim(fields[2]);
    // Without a database the configuration and the live table are still updated, so the
    // calibration applies to the running process.
    if (m_database)
    {
        m_database->QueueDatabaseUpdate(section, Key::cMinimumValue, minimumText);
        m_database->QueueDatabaseUpdate(section, Key::cMaximumValue, maximumText);
        m_database->QueueDatabaseUpdate(section, Key::cReference, reference);
    }
    m_config.InsertValue(section, Key::cMinimumValue, minimumText);
    m_config.InsertValue(section, Key::cMaximumValue, maximumText);
    m_config.InsertValue(section, Key::cReference, reference);

    Analogue::SetAnalogueConfiguration(AnalogueChannelKey(sender, instance), minimum, maximum, fiveVolt);
}

// Records the board and answers "{RE}" only after RecordRegistration has accepted it, so a board
// refused for its serial number, its address or by the display table hears nothing.
void KVRHandler::HandleKVRRegistration(eSenderId sender, eSenderInstance instance, const unsigned char* data,
                                       int length)
{
    if (length <= 0)
        return;
    // The last byte, the closing brace, is never looked at.
    const std::string text = TakeText(data, static_cast<size_t>(length - 1));
    const std::vector<std::string> parts = string_split(text, '~');
    if (parts.size() != 2 || parts[0].empty())
        return;
    if (!RecordRegistration(sender, instance, parts[1], true))
        return;
    if (m_requestHandler)
        m_requestHandler->SendReply(sender, instance, "{RE}", eBitFieldAmplifierConfig, eMessageService);
}

// Differs from the registration above in three ways: the part before '~' has to contain "RE", the
// serial number goes to the database under the board's own section, and no reply is sent from
// here.
void KVRHandler::HandleKVR3Registration(eSenderId sender, eSenderInstance instance, const unsigned char* data,
                                        size_t length)
{
    if (length == 0)
        return;
    const std::vector<std::string> parts = string_split(TakeText(data, length), '~');
    if (parts.size() != 2 || parts[0].find("RE") == std::string::npos)
        return;
    RecordRegistration(sender, instance, parts[1], false);
}

// Expects "serial,address"; further fields are ignored. The display table decides before the
// device register and the database are touched, so a refused board leaves no trace in either.
bool KVRHandler::RecordRegistration(eSenderId sender, eSenderInstance instance, const std::string& details,
                                    bool inConfiguration)
{
    const std::vector<std::string> fields = string_split(details, ',');
    if (fields.size() < 2)
        return false;
    const std::string& serial = fields[0];
    const std::string& address = fields[1];
    if (!NetworkUtils::IsValidSerialNumber(serial) || !NetworkUtils::IsValidIPv4Address(address))
    {
        EventLogger::ErrorRateLimit(cRegistrationRefusedLogId,
                                    "%s %d registration dropped: serial number or IP address not valid",
                                    FieldLookup::GetStringForSenderId(sender).c_str(), static_cast<int>(instance));
        return false;
    }
    if (!m_displays.Record(sender, instance, serial, address, inConfiguration))
        return false;

    // The device register gets the serial number in lower case, while the display table and the
    // database get it as received.
    DeviceDetails device{address, string_tolower(serial)};
    NetworkUtils::AddDisplayDevice(sender, instance, device);

    if (!inConfiguration && m_database)
        m_database->QueueDatabaseUpdate(FieldLookup::GetStringForSenderId(sender) + ":" +
                                            std::to_string(static_cast<int>(instance)),
                                        Key::cSerialNumber, serial);
    return true;
}

// The database is optional and is skipped when null; the configuration row is written when
// inConfiguration is set, with or without a database.
void KVRHandler::Persist(const std::string& section, const std::string& key, const std::string& value,
                         bool inConfiguration)
{
    if (m_database)
        m_database->QueueDatabaseUpdate(section, key, value);
    if (inConfiguration)
        m_config.InsertValue(section, key, value);
}

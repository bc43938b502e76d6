/*
 * Feeds the main interface board with two kinds of message: the pages of its two-line display and
 * contact closures. Each SendLCDUpdate call moves a shared position one step through
 * lcdDisplayFields; NextPage forms title and value for that step, and SendLines sends them as two
 * separate messages. SendContactClosure works apart from this, building one data message and
 * handing it to ResendThreads.
 */
#include "link/InterfaceBoardUtils.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "store/DataStore.h"
#include "core/SenderIds.h"
#include "core/Version.h"
#include "link/MulticastSender.h"
#include "link/OZProtocolCompiler.h"
#include "link/OZProtocolHandler.h"
#include "link/ResendThreads.h"
#include "core/EventLogger.h"
#include "system/NetworkUtils.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

namespace
{
constexpr int cSerialNumberSeconds = 19;
constexpr int cClosureFieldOffset = 0x40; // the outputs of boards without a hardware version
// The sender id sits in the high byte and the low byte is zero.
constexpr unsigned short cMainInterfaceBoardPair = eSenderMainInterfaceBoard << 8;

template <typename... Args>
std::string Format(const char* format, Args... args)
{
    return EventLogger::FormatLogString(format, args...);
}

std::string Cut(const std::string& text)
{
    return text.substr(0, InterfaceBoardUtils::cLineLength);
}
} // namespace

// Shared by both SendLCDUpdate overloads, so a call to either advances the same cycle. It is a
// plain int without a lock: calls must not overlap.
int InterfaceBoardUtils::m_lastLCDData = 0;

// Entry 0 is never shown, because NextPage increments before it reads. The address stands twice so
// that it stays up for two calls. A cycle takes five calls: temperature, uptime or serial number,
// address, address, and the end marker, which shows nothing.
const eFieldId InterfaceBoardUtils::lcdDisplayFields[6] = {
    eFieldNotConfigured, eFieldEnclosureTempDegC, eFieldUptime, eFieldLCDIPAddress, eFieldLCDIPAddress,
    eFieldLCDCycleEnd,
};

bool InterfaceBoardUtils::NextPage(ConfigManager& config, DataStore* dataStore, int uptimeSeconds,
                                   std::string& title, std::string& value)
{
    ++m_lastLCDData;
    // Keeps the index within entries 1 to 5 of the table. A longer table needs this limit changed
    // too.
    if (m_lastLCDData < 1 || m_lastLCDData > 5)
        m_lastLCDData = 1;
    const eFieldId field = lcdDisplayFields[m_lastLCDData];

    double reading = 0.0;
    // A reading that cannot be fetched is shown as 0.0, as it is without a data store; the page is
    // not skipped.
    if (dataStore != nullptr && !dataStore->RetrieveFloatData(field, 0, reading, 0))
        reading = 0.0;

    title.clear();
    value.clear();
    switch (field)
    {
    case eFieldHeelAngleDeg:
        title = "Heel Angle";
        value = Format("  %4.1f Degrees", reading);
        break;
    case eFieldRawBarometerBar:
        title = "Barometer";
        value = Format("   %5.1f mbar", reading * 1000.0);
        break;
    case eFieldCPUTemperatureDegC:
        title = "CPU Temperature";
        value = Format("   %4.1f C", reading);
        break;
    case eFieldEnclosureTempDegC:
        title = "Enclosure Temp";
        value = Format("   %4.1f C", reading);
        break;
    case eFieldUptime:
        // Until 19 seconds after start this step shows the serial number in place of the uptime.
        if (uptimeSeconds <= cSerialNumberSeconds)
        {
            title = "Serial Number";
            value = config.GetStringValue(Section::cSettings, Key::cSerialNumber);
            if (value.empty())
                value = "Error NOT SET";
        }
        else
        {
            title = "OZP Up Time";
            // For example, 93784 seconds give "1d 02:03:04".
            value = Format("%dd %02d:%02d:%02d", uptimeSeconds / 86400, (uptimeSeconds / 3600) % 24,
                           (uptimeSeconds / 60) % 60, uptimeSeconds % 60);
        }
        break;
    case eFieldLCDIPAddress:
        title = "IP Address";
        value = NetworkUtils::GetExternalIPAddress();
        if (value.empty())
            value = " Not Set";
        break;
    case eFieldSoftwareVersion:
        title = "Version";
        value = cSoftwareVersion;
        break;
    case eFieldLCDCycleEnd:
        // Makes the next call start again at entry 1. Both texts stay empty here, so the function
        // returns false and nothing is sent for this step.
        m_lastLCDData = 0;
        break;
    default:
        title = Format("Unknown Value: %4.2f", reading);
        value = Format("   %4.2f", reading);
        break;
    }
    // Cut before SendLines adds its prefix, so the "1;" or "2;" does not count towards the line
    // length.
    title = Cut(title);
    value = Cut(value);
    return !title.empty() && !value.empty();
}

void InterfaceBoardUtils::SendLines(MulticastSenderInterface& sender, const std::string& title,
                                    const std::string& value)
{
    auto builder = std::make_unique<OZProtocolCompiler>();
    std::vector<unsigned char> message;
    // The number before the semicolon tells the title from the value, as in "1;IP Address".
    const std::string lines[2] = {"1;" + title, "2;" + value};
    for (const std::string& line : lines)
    {
        builder->BuildHeader('A', eSenderOZProcessor, eInstanceInternal, eMessageLCD, eBitFieldNone);
        builder->SetRecipient(eSenderMainInterfaceBoard, eInstanceInternal);
        // A line the builder refuses is dropped alone; the other one is still sent.
        if (!builder->AddStringData(line))
            continue;
        builder->GetBuffer(message);
        sender.Send(message);
    }
}

void InterfaceBoardUtils::SendLCDUpdate(ConfigManager& config, DataStore* dataStore, int uptimeSeconds)
{
    std::string title;
    std::string value;
    if (!NextPage(config, dataStore, uptimeSeconds, title, value))
        return;
    // Made only once there is a page to show, so the end step of the cycle creates no sender.
    MulticastSender sender(config, cRequestPort);
    SendLines(sender, title, value);
}

// Takes the same step through the pages but sends through the caller's sender.
void InterfaceBoardUtils::SendLCDUpdate(ConfigManager& config, DataStore* dataStore, int uptimeSeconds,
                                        MulticastSenderInterface& sender)
{
    std::string title;
    std::string value;
    if (NextPage(config, dataStore, uptimeSeconds, title, value))
        SendLines(sender, title, value);
}

void InterfaceBoardUtils::SendContactClosure(DataStore* dataStore, OZProtocolCompiler& builder, eFieldId field,
                                             bool state)
{
    eFieldId closure = field;
    int hardwareVersion = 0;
    // The version's value is not used, only whether the store has one. If it has none, the field
    // id is lowered by 0x40, so an id of 0x150 would go out as 0x110. Without a data store the id
    // stays as given.
    if (dataStore != nullptr &&
        !dataStore->RetrieveIntData(eFieldHardwareVersion, cMainInterfaceBoardPair, hardwareVersion, 0))
        closure = static_cast<eFieldId>(field - cClosureFieldOffset);

    builder.BuildHeader('A', eSenderOZProcessor, eInstanceInternal, eMessageData, eBitFieldNone);
    builder.SetRecipient(eSenderMainInterfaceBoard, eInstanceInternal);
    builder.AddField(closure, state ? 1 : 0, 0);
    std::vector<unsigned char> message;
    builder.GetBuffer(message);

    // The message is moved into the call and must not be read afterwards. The board named as
    // recipient above is also the one whose acknowledgement is awaited, so the two must stay the
    // same.
    ResendThreads::SendUntilAck(cRequestPort, std::move(message), eSenderMainInterfaceBoard, eInstanceInternal,
                                cClosureInterval, cClosureTimeout, "contact closure");
}

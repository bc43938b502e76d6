// WebRequestHandler: the commands that act on the boat's equipment — speed and heel
// calibration, mast motion, compass swing, loadcell zero, the Fastnet test of the main
// interface board, and the VXR and display commands. They hand the work on and answer at
// once; none of them waits for the equipment nor runs an operating-system command.

#include "web/WebRequestHandler.h"

#include "calc/BoatSpeedCalibrate.h"
#include "calc/HeelAngle.h"
#include "core/DataItem.h"
#include "core/MessageQueue.h"
#include "core/StringUtils.h"
#include "displays/RequestHandler.h"
#include "distribution/DistributionThread.h"
#include "link/KVRHandler.h"
#include "navigation/WindData.h"
#include "system/NetworkUtils.h"

#include <cstdio>
#include <exception>
#include <list>
#include <stdexcept>

namespace
{
// Parameter keys arrive lower-cased from ParseQueryString, so each key here must be written in
// lower case; one with a capital would never be found.
const char* const cSpeedCalibrate = "speedcalibrate";
const char* const cHeelSensorCalibrate = "heelsensorcalibrate";
const char* const cMastMotion = "mastmotion";
const char* const cBAndGCompassSwing = "bandgcompassswing";
const char* const cFastnetTest = "fastnettest";
const char* const cVXR = "vxr";
const char* const cSplash = "splash";
const char* const cLighting = "lighting";
const char* const cDisplayChange = "displaychange";
const char* const cSource = "source";
const char* const cAddress = "address";
const char* const cSenderInstanceKey = "senderinstance";
const char* const cDisplay = "display";
const char* const cIPAddress = "ipaddress";
const char* const cSlot = "slot";
const char* const cStart = "start";
const char* const cStop = "stop";

const char* const cBadRequest = "Bad Request";
const char* const cUnknownCommand = "Unknown command";
const char* const cDisplayNotFound = "<br>Display not found.";
// The usage texts may show keys in mixed case because a request's keys and values are lower-cased
// before a handler sees them.
const char* const cCompassSwingUsage =
    "B&G Compass Swing Request<BR>Format is BAndGCompassSwing=[start|stop]&address=[can address]";
const char* const cVXRUsage =
    "VXR Command Request<br>Format is VXR=[UA]&display=[serial number]&ipaddress=[ip address]";
const char* const cSplashUsage = "Toggle Splash Request<br>Format is splash=[true|false]&display=[serial]";
const char* const cLightingUsage = "Lighting Level Request<br>Format is lighting=[level]&display=[serial number]";

// A sender pair holds the sender id in its high byte; the shift leaves the low byte, the instance,
// at 0.
constexpr unsigned short cDisplayChangePair = static_cast<unsigned short>(eSenderConfig << 8);
// Upper limits are inclusive: slot 255 is accepted and 256 throws.
constexpr long long cMaxSlot = 255;
// The levels a display's lighting takes, and the source addresses of NMEA 2000 devices.
constexpr long long cMaxLightingLevel = 255;
constexpr long long cMaxCanAddress = 253;
} // namespace

// The tests run in order and the first that fails decides the text, so the lookup only ever sees a
// serial number that passed the register's rule. sender and instance are meant to be used only
// after true; on false the caller returns at once, as the reply already holds the reason.
bool WebRequestHandler::FindDisplay(const std::string& display, const std::string& value, const char* usage,
                                    std::string& reply, eSenderId& sender, eSenderInstance& instance)
{
    if (display.empty() || value.empty())
        reply += usage;
    else if (!NetworkUtils::IsValidSerialNumber(display))
        reply += cBadRequest;
    else if (!NetworkUtils::GetDeviceFromSerialNumber(display, sender, instance))
        reply += cDisplayNotFound;
    else
        return true;
    return false;
}

// Picks one of three calls on the shared calibration object; any other command, the empty one
// included, changes nothing. The return value is the length of the whole reply, so any text in it
// gives at least 1 and the reply is sent. The other handlers here use the same convention.
int WebRequestHandler::HandleSpeedCalibrate(const ParameterMap& parameters, std::string& reply)
{
    const std::string command = Value(parameters, cSpeedCalibrate);
    if (string_compare(command, cStart))
    {
        reply += "Start Speed Calibration";
        BoatSpeedCalibrate::m_sInstance.Use([](BoatSpeedCalibrate& calibrate) { calibrate._startNewRun(); });
    }
    else if (string_compare(command, cStop))
    {
        reply += "Speed Calibration Stopped";
        BoatSpeedCalibrate::m_sInstance.Use([](BoatSpeedCalibrate& calibrate) { calibrate._endCurrentRun(); });
    }
    else if (string_compare(command, "restart"))
    {
        reply += "Restart Speed Calibration";
        BoatSpeedCalibrate::m_sInstance.Use([](BoatSpeedCalibrate& calibrate) { calibrate._startNewCalibration(); });
    }
    else
        reply += cUnknownCommand;
    return static_cast<int>(reply.size());
}

// The two commands take different paths: "bmicalibrate" sends a request out through the request
// handler, while "ozpcalibrate" starts a calibration in the heel angle object of this process. The
// text confirms the request, not a result.
int WebRequestHandler::HandleHeelSensorCalibrate(const ParameterMap& parameters, std::string& reply)
{
    const std::string command = Value(parameters, cHeelSensorCalibrate);
    if (string_compare(command, "bmicalibrate"))
    {
        reply += "Send Calibrate Request to Main Interface Board";
        if (m_requestHandler != nullptr)
            m_requestHandler->SendCalibrateAccelerometer();
    }
    else if (string_compare(command, "ozpcalibrate"))
    {
        if (m_heelAngle != nullptr)
            m_heelAngle->StartCalibration();
        reply += "OZP Calibration Started";
    }
    else
        reply += cUnknownCommand;
    return static_cast<int>(reply.size());
}

int WebRequestHandler::HandleMastMotionRequest(const ParameterMap& parameters, std::string& reply)
{
    const std::string name = Value(parameters, cMastMotion);
    // Without a name nothing is appended, so a reply that was empty returns 0 and nothing is sent.
    if (name.empty())
        return static_cast<int>(reply.size());
    // A wind source by its number, or -1 (as no source at all) for the current one; a source
    // that is not configured means the current one too.
    const std::string sourceText = Value(parameters, cSource);
    const int source = sourceText.empty()
                           ? -1
                           : static_cast<int>(ReadWholeNumber(sourceText, cSource, -1, WindData::cMaxWindInputs - 1));
    std::list<double> values;
    // The result selects the answer: -1 gives the usage text, -2 says motion is not enabled for
    // the source, and anything else means the values are to be listed.
    const int result = WindData::GetMastMotionData(name, values, source);
    if (result == -1)
    {
        reply += "Bad Request for Mast Motion Data<BR>";
        reply += "usage: <br>MastMotion=CorrectedAWA or CorrectedAWS or MeasuredAWA or MeasuredAWS<BR>";
        reply += "MastMotion=PitchRate or PitchAngle or HeelRate or HeelAngle";
    }
    else if (result == -2)
    {
        reply += "Mast Motion not Enabled for Source ";
        reply += source == -1 ? std::string("Default Source") : std::to_string(source);
    }
    else
    {
        // The name comes from the request, so it is escaped before it goes into the reply. Values
        // 1.5 and 2 for "pitchrate" give "pitchrate=1.50,2.00"; an empty list leaves just
        // "pitchrate=".
        reply += html_escape(name) + "=";
        // Empty for the first value and a comma from then on, so no comma leads or trails the
        // list.
        const char* separator = "";
        for (const double value : values)
        {
            char text[64];
            // snprintf cuts the text at 63 characters, so a huge value is shortened and cannot run
            // past the buffer.
            std::snprintf(text, sizeof text, "%s%.2f", separator, value);
            reply += text;
            separator = ",";
        }
    }
    return static_cast<int>(reply.size());
}

int WebRequestHandler::HandleBAndGCompassSwing(const ParameterMap& parameters, std::string& reply)
{
    const std::string mode = Value(parameters, cBAndGCompassSwing);
    const std::string address = Value(parameters, cAddress);
    // Only the two modes the NMEA 2000 side knows are passed on.
    if (address.empty() || (mode != cStart && mode != cStop))
        return Append(reply, cCompassSwingUsage);
    // The compass's source address on the NMEA 2000 bus; anything else throws: 400.
    const long long canAddress = ReadWholeNumber(address, cAddress, 0, cMaxCanAddress);
    // The mode can be echoed unescaped because only "start" or "stop" gets this far.
    reply += "B&G Compass Swing Request Mode=" + mode;
    // The range check above keeps the address within 0 to 253, so the cast to one byte loses
    // nothing.
    DistributionThread::SendCalibrationRequest(eCalibrationCompassSwing, mode, static_cast<uint8_t>(canAddress));
    return static_cast<int>(reply.size());
}

int WebRequestHandler::HandleLoadcellZero(const ParameterMap& parameters, std::string& reply)
{
    // One amplifier board by its instance; anything else throws before anything is sent: 400.
    const long long instance =
        ReadWholeNumber(Value(parameters, cSenderInstanceKey), cSenderInstanceKey, 0, cMaxBoardInstance);
    // The instance is read before this block on purpose: the catch takes every std::exception, and
    // inside it a bad number would become a "Bad Request" text instead of reaching the server as a
    // 400.
    try
    {
        KVRHandler::ProcessLoadcellZeroRequest(static_cast<eSenderInstance>(instance));
        // Appended only once the call has returned, so a throw leaves "Bad Request" without a
        // success text before it.
        reply += "KVR set zero command sent. Zero calibration should take a few seconds.";
    }
    catch (const std::exception&)
    {
        reply += cBadRequest;
    }
    return static_cast<int>(reply.size());
}

int WebRequestHandler::HandleFastnetBoardTest(const ParameterMap& parameters, std::string& reply)
{
    const std::string command = Value(parameters, cFastnetTest);
    // From here on, not start means stop, since any other command returns just below.
    const bool start = string_compare(command, cStart);
    if (!start && !string_compare(command, cStop))
        return Append(reply, cUnknownCommand);
    reply += start ? "Test Start Request Sent" : "Test Stop Request Sent";
    if (m_requestHandler != nullptr)
        m_requestHandler->SendFastnetBoardTest(start);
    return static_cast<int>(reply.size());
}

// Makes its own checks instead of calling FindDisplay, because it also requires an ipaddress and
// echoes the command before the lookup. An unregistered display therefore answers "VXR Command:
// U<br>Display not found." for the command "u".
int WebRequestHandler::HandleVXRCommand(const ParameterMap& parameters, std::string& reply)
{
    const std::string display = Value(parameters, cDisplay);
    std::string command = Value(parameters, cVXR);
    if (command.empty() || display.empty() || Value(parameters, cIPAddress).empty())
        return Append(reply, cVXRUsage);
    if (!NetworkUtils::IsValidSerialNumber(display))
        return Append(reply, cBadRequest);
    // The parser lower-cased the value, so it is raised again to the upper-case form that the
    // usage text shows.
    command = string_toupper(command);
    reply += "VXR Command: " + html_escape(command);
    eSenderId sender = eSenderNone;
    eSenderInstance instance = eInstanceAll;
    if (!NetworkUtils::GetDeviceFromSerialNumber(display, sender, instance))
        return Append(reply, cDisplayNotFound);
    if (m_requestHandler != nullptr)
        m_requestHandler->SendVXRCommand(sender, instance, command);
    return static_cast<int>(reply.size());
}

int WebRequestHandler::HandleToggleSplash(const ParameterMap& parameters, std::string& reply)
{
    const std::string value = Value(parameters, cSplash);
    eSenderId sender = eSenderNone;
    eSenderInstance instance = eInstanceAll;
    if (!FindDisplay(Value(parameters, cDisplay), value, cSplashUsage, reply, sender, instance))
        return static_cast<int>(reply.size());
    // Any other value switches the splash off, "yes" included; an empty one never gets here
    // because FindDisplay answers it with the usage text.
    const bool on = value == "true" || value == "on" || value == "enable" || value == "enabled" || value == "1";
    if (m_requestHandler != nullptr)
        m_requestHandler->ToggleSplash(sender, instance, on);
    // Success adds no text, so a reply that was empty returns 0 and nothing is sent.
    return static_cast<int>(reply.size());
}

int WebRequestHandler::HandleLighting(const ParameterMap& parameters, std::string& reply)
{
    const std::string value = Value(parameters, cLighting);
    eSenderId sender = eSenderNone;
    eSenderInstance instance = eInstanceAll;
    if (!FindDisplay(Value(parameters, cDisplay), value, cLightingUsage, reply, sender, instance))
        return static_cast<int>(reply.size());
    // Read only after the display is found: level 300 for an unknown display gives the not-found
    // text, and for a known one it throws before anything is sent. The range also makes the cast
    // to unsigned char exact.
    const long long level = ReadWholeNumber(value, cLighting, 0, cMaxLightingLevel);
    if (m_requestHandler != nullptr)
        m_requestHandler->SetLightingLevel(sender, instance, static_cast<unsigned char>(level));
    return static_cast<int>(reply.size());
}

int WebRequestHandler::HandleDisplayChange(const ParameterMap& parameters, std::string& reply)
{
    // Looked up with find because a missing display and an empty one differ here: missing is
    // refused, empty addresses every display.
    const auto displayParameter = parameters.find(cDisplay);
    if (displayParameter == parameters.end())
        return Append(reply, "Display Not Sent");
    const std::string change = Value(parameters, cDisplayChange);
    const auto slotParameter = parameters.find(cSlot);
    // "setslot" without a slot parameter does not count as a slot change and goes out as a
    // page-definition notice.
    const bool setSlot = change == "setslot" && slotParameter != parameters.end();
    // A slot that is no whole decimal number of the slots throws before anything is
    // published: 400.
    const long long slot = setSlot ? ReadWholeNumber(slotParameter->second, cSlot, 0, cMaxSlot) : 0;
    try
    {
        const std::string& display = displayParameter->second;
        // An empty display is the page-definition reload of every display.
        if (!display.empty() && !NetworkUtils::IsValidSerialNumber(display))
            return Append(reply, cBadRequest);
        // The default for every change text not matched below, the empty one included.
        eConfigId id = eConfigPageDefs;
        if (setSlot)
            id = eConfigSetSlot;
        else if (change == "slotdef")
            id = eConfigSlotDefs;
        if (m_messageQueue == nullptr)
            return Append(reply, cBadRequest);
        DataItem notice(cDisplayChangePair, id, nullptr);
        // The serial number travels even when empty, which marks the notice as meant for all
        // displays.
        notice.AddMetaDataElement(eFieldDisplaySerialNumber, display, true);
        if (id == eConfigSetSlot)
            notice.AddIntegerDataElement(eFieldDisplaySlot, static_cast<long>(slot), true);
        // The notice is moved from here, so it must not be used afterwards. "OK" follows the
        // publishing, so a throw on the way answers "Bad Request" alone.
        m_messageQueue->PublishData(std::move(notice));
        reply += "OK";
    }
    catch (const std::exception&)
    {
        reply += cBadRequest;
    }
    return static_cast<int>(reply.size());
}

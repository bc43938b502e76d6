/*
 * Turns CAN frames from the message queue into decoded values, and keeps track of which device on
 * the bus delivers which kind of data. Update passes frame items to PushFrames, which rebuilds the
 * frames and lets the node parse them; each message comes back through the static
 * HandleNMEA2000Msg to Dispatch, which finds the PGN's handler and publishes the item that the
 * handler filled. Handlers report accepted messages to UpdateSourceType, whose tables are guarded
 * by m_mutex. Static entry points reach the one live handler through m_sInstance; where both locks
 * are needed, m_instanceMutex is taken before m_mutex.
 */
#include "n2k/N2KHandler.h"

#include "calc/DepthData.h"
#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "config/DatabaseAccess.h"
#include "core/Angle.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/FieldIds.h"
#include "core/SenderIds.h"
#include "core/StringUtils.h"
#include "core/TimeUtility.h"
#include "fastnet/FastNetData.h"
#include "link/MulticastSenderInterface.h"
#include "n2k/BAndGCompassCalibration.h"
#include "n2k/BAndGMessages.h"
#include "n2k/N2KMsg.h"
#include "n2k/N2kMessages.h"
#include "n2k/NMEA2000.h"
#include "n2k/NMEA2000_OZProcessor.h"
#include "n2k/ProductInfo.h"
#include "navigation/GPSData.h"
#include "navigation/MagneticVariation.h"
#include "nmea0183/NmeaRange.h"
#include "sensors/ManOverboard.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

// The handler that the static functions work on: the one constructed last, or null. It is atomic
// because the receive path reads it without m_instanceMutex.
std::atomic<N2KHandler*> N2KHandler::m_sInstance{nullptr};
// Held by CheckCanSources, DeviceReplaced and the table queries for their whole run. The
// destructor takes it too, so the handler cannot go away under a caller on another thread.
std::mutex N2KHandler::m_instanceMutex;
// Raised before each source-list notice, so the first notice carries 1 and two notices in a row
// never carry the same number.
std::atomic<uint32_t> N2KHandler::configUpdateId{0};

namespace
{
// Event-log id of the refused frames (at most one line a minute).
constexpr int cFrameRefusedLogId = 0x6000;

// The parsers' marker for a field without data. It is compared exactly, so test for it before any
// arithmetic is done on the value.
constexpr double cNotAvailable = N2kDoubleNA;
constexpr double cNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double cKnotsPerMetrePerSecond = 1.943784;
constexpr double cNauticalMilesPerMetre = 1.0 / 1852.0;
constexpr double cBarPerPascal = 1.0 / 100000.0;
constexpr double cKelvinOffset = 273.15;
constexpr double cPascalPerBar = 100000.0;
constexpr double cMaxLoadcellValue = 1000.0;
constexpr double cNoDepth = -999.9;
constexpr uint8_t cTimeSourceRadioStation = 2;
// The commands of PGN 130850 that are acted on; PGN130850 ignores other codes.
constexpr uint8_t cCommandSwingResult = 2;
constexpr uint8_t cCommandMOB = 107;
constexpr uint8_t cCommandMOBCleared = 108;
// The GNSS position's 13 values are the most one message gives.
constexpr size_t cMaxValuesPerMessage = 13;

// The node's identity.
const char* const cModelId = "O+Z Processor";
const char* const cSoftwareCode = "V2_14_4";
const char* const cModelVersion = "OZP 1";
constexpr uint8_t cDeviceFunction = 190;
constexpr uint8_t cDeviceClass = 60;
constexpr uint16_t cManufacturerCode = 65535;
constexpr uint8_t cIndustryGroup = 4;
constexpr uint8_t cNodeMode = 4;
constexpr uint8_t cNodeAddress = 15;

bool Available(double value)
{
    // NaN counts as available here, because NaN differs from every number. The test therefore
    // belongs on a value fresh from the parser, not on one that Take has already turned into NaN.
    return value != cNotAvailable;
}

// The value as the range table takes it: not available is NaN.
double Known(double value)
{
    return Available(value) ? value : cNaN;
}

// A value of a message within the range of its quantity (factor converts it to the row's
// unit). Not available, or out of range (with the range's rate-limited line), it becomes
// NaN and false is returned.
bool Take(double& value, NmeaQuantity quantity, double factor = 1.0)
{
    value = Known(value);
    return NmeaRange::Take(value, quantity, factor, RangeInput::eNmea2000);
}

// The angle fields of 0 to 2 pi (heading, course, bearings, wind angle) have a step of
// 0.0001 rad. A device that rounds an angle just below 360 degrees to the field sends the
// step above 2 pi (62832, 360.0008 degrees): that is 360 degrees, 0. Beyond it the angle is out
// of range.
bool TakeDirection(double& radians)
{
    if (radians > cN2kTurnRadians && radians <= cN2kTurnRadians + cN2kAngleStep)
        radians = 0.0;
    return Take(radians, NmeaQuantity::eDirection, Angle::cDegreesPerRadian);
}

// The same for a signed value whose row gives the range of its size (variation,
// deviation, cross-track error).
bool TakeSize(double& value, NmeaQuantity quantity, double factor = 1.0)
{
    // The range is checked on a copy without the sign, so an accepted value keeps its sign and
    // unit: a variation of -0.2 rad is checked as 11.46 degrees and stays -0.2. On failure the
    // caller's value becomes NaN, which later tests with isnan rely on.
    double size = std::fabs(Known(value));
    if (NmeaRange::Take(size, quantity, factor, RangeInput::eNmea2000))
        return true;
    value = cNaN;
    return false;
}

// A temperature in kelvin as degrees Celsius within the range of its quantity; NaN when
// not available or out of range.
double TakeCelsius(double kelvin, NmeaQuantity quantity)
{
    // Converted before the check, since the range is in degrees Celsius: 293.15 K is checked as
    // 20. A missing value is NaN by then and stays NaN through the subtraction, so the result of
    // Take can be ignored and callers test the returned number.
    double celsius = Known(kelvin) - cKelvinOffset;
    Take(celsius, quantity);
    return celsius;
}

// A position within the earth's range; both NaN (with the range's line) otherwise.
bool TakePosition(double& latitude, double& longitude)
{
    latitude = Known(latitude);
    longitude = Known(longitude);
    return NmeaRange::TakeDegrees(latitude, longitude, RangeInput::eNmea2000);
}

// An enumeration of 4 bits whose top three values are markers (GNSS type and method).
bool KnownCode(unsigned code)
{
    return !N2kFieldUnknown(code, 4, false);
}

double Degrees(double radians)
{
    return radians * Angle::cDegreesPerRadian;
}

eSenderInstance InstanceOf(const N2KMsg& msg)
{
    // The instance of a CAN value is the bus address it came from. It changes when the device
    // claims another address; what lasts is the unique id kept in m_sourceKeys.
    return static_cast<eSenderInstance>(msg.Source);
}

// The dispatch item carries the device's address from here on.
void SetInstance(const N2KMsg& msg, DataItem& item)
{
    item.m_instance = InstanceOf(msg);
}

void AddAngle(DataItem& item, eFieldId field, const Angle& angle)
{
    // An angle that was never set is left out rather than published as 0.
    if (std::isfinite(angle.Degrees()))
        item.AddAngleDataElement(field, angle, true);
}

// True and magnetic forms of a bearing given with its reference; a reference that is
// neither leaves both unset.
void TrueAndMagnetic(double degrees, uint8_t reference, Angle& trueAngle, Angle& magneticAngle)
{
    // The side that was not sent depends on a known variation. If the conversion gives no finite
    // angle, AddAngle later leaves that field out and the side that was sent is still published.
    if (reference == N2khr_true)
    {
        trueAngle = Angle(degrees);
        magneticAngle = MagneticVariation::ConvertTrueToMagnetic(trueAngle);
    }
    else if (reference == N2khr_magnetic)
    {
        magneticAngle = Angle(degrees);
        trueAngle = MagneticVariation::ConvertMagneticToTrue(magneticAngle);
    }
}

// The second of the day at which the item's values arrived.
int SecondOfDay(const DataItem& item)
{
    // The timestamp is in milliseconds: 90,061,000 ms is second 90,061, which is second 3,661 of
    // its day, or 01:01:01.
    return static_cast<int>(item.m_timestamp / 1000 % TimeUtility::cSecondsPerDay);
}

// Whether the item holds parts of a CAN frame (the board's frames hold nothing else).
bool CarriesFrames(const DataItem& item)
{
    for (const auto& element : item.m_elements)
        if (IsCanFramePart(element->m_fieldId))
            return true;
    return false;
}

void SendLighting(uint8_t level)
{
    // Both lighting PGNs, 61184 and 130845, end here. Their handlers add nothing to the dispatch
    // item, so Dispatch publishes no value for them.
    FastNetData::s_Instance.Use([level](FastNetData& fastnet) { fastnet.SendLighting(level); });
}
} // namespace

// To support another PGN, add its row before the last one: the row with PGN 0 ends the loop that
// fills s_dispatch. The table must stay well below 64 rows, because the search for an unknown PGN
// ends only at a free slot. If a PGN stood here twice, the first row would win.
const N2KHandler::HandlerRow N2KHandler::NMEA2000Handlers[] = {
    {60928, &N2KHandler::ISOAddressClaim},  {61184, &N2KHandler::ProprietaryLighting},
    {65293, &N2KHandler::PGN65293},         {126992, &N2KHandler::SystemTime},
    {127245, &N2KHandler::Rudder},          {127250, &N2KHandler::Heading},
    {127251, &N2KHandler::RateOfTurn},      {127257, &N2KHandler::HeelTrim},
    {127505, &N2KHandler::FluidLevel},      {128259, &N2KHandler::SpeedThroughWater},
    {128267, &N2KHandler::WaterDepth},      {129025, &N2KHandler::Position},
    {129026, &N2KHandler::GPSData},         {129029, &N2KHandler::GNSSPosition},
    {129283, &N2KHandler::CrossTrackError}, {129284, &N2KHandler::NavigationData},
    {130306, &N2KHandler::WindData},        {130310, &N2KHandler::WaterTemp130310},
    {130311, &N2KHandler::WaterTemp130311}, {130312, &N2KHandler::Temperature},
    {130314, &N2KHandler::ActualPressure},  {130845, &N2KHandler::PGN130845},
    {130850, &N2KHandler::PGN130850},       {130851, &N2KHandler::PGN130851},
    {0, nullptr},
};

namespace
{
size_t DispatchHome(uint64_t pgn)
{
    // Multiplies in 32 bits with wrap-around and keeps the top six bits; PGN 60928 gives slot 36.
    // The multiplier spreads neighbours: two PGNs that differ by one land about 40 slots apart,
    // although many rows here have nearly consecutive numbers.
    return static_cast<size_t>((static_cast<uint32_t>(pgn) * 2654435761u) >> 26); // 6 bits: 64 slots
}
} // namespace

// An open-addressing hash table built once from NMEA2000Handlers during static initialisation and
// constant afterwards, which is why FindHandler reads it without a lock.
const std::array<N2KHandler::HandlerRow, 64> N2KHandler::s_dispatch = [] {
    std::array<HandlerRow, 64> slots{};
    for (const HandlerRow* row = NMEA2000Handlers; row->pgn != 0; ++row)
    {
        size_t at = DispatchHome(row->pgn);
        // A taken slot sends the row on to the next free one, from 63 back to 0. FindHandler walks
        // the same way, so the two loops must step alike.
        while (slots[at].pgn != 0)
            at = (at + 1) % slots.size();
        slots[at] = *row;
    }
    return slots;
}();

const N2KHandler::HandlerRow* N2KHandler::FindHandler(uint32_t pgn)
{
    // PGN 0 marks a free slot. Without this test a search for it would match such a slot and
    // return a row whose handler is null.
    if (pgn == 0)
        return nullptr;
    // Ends at the PGN or at the first free slot. Rows are never removed, so a free slot proves
    // that the PGN has no handler, and with 24 rows in 64 slots there is always one to stop at.
    for (size_t at = DispatchHome(pgn);; at = (at + 1) % s_dispatch.size())
    {
        const HandlerRow& row = s_dispatch[at];
        if (row.pgn == pgn)
            return &row;
        if (row.pgn == 0)
            return nullptr;
    }
}

// Passes a null sender, with which the other constructor creates the node without one.
N2KHandler::N2KHandler(BAndGCompassCalibration* compassCalibration, ConfigManager& config, DatabaseAccess* database,
                       ManOverboard* manOverboard, MessageQueue<DataItem>* messageQueue, N2kLogger& logger)
    : N2KHandler(compassCalibration, config, database, manOverboard, messageQueue, logger, nullptr)
{
}

N2KHandler::N2KHandler(BAndGCompassCalibration* compassCalibration, ConfigManager& config, DatabaseAccess* database,
                       ManOverboard* manOverboard, MessageQueue<DataItem>* messageQueue, N2kLogger& logger,
                       std::unique_ptr<MulticastSenderInterface> sender)
    : IDataItemObserver(messageQueue), m_compassCalibration(compassCalibration), m_config(config),
      m_database(database), m_manOverboard(manOverboard)
{
    // The device lists are rebuilt as devices are heard; the output reads the full list
    // of transmit groups.
    if (m_database != nullptr)
    {
        m_database->DeleteSection(Section::cCanDevices);
        m_database->DeleteSection(Section::cCanSource);
        m_database->QueueDatabaseUpdate(Section::cDistribution, Key::cCanTxList, N2KSources::cCanTxHeadings);
    }

    {
        std::lock_guard<std::mutex> lock(m_instanceMutex);
        // Set before the node is opened: messages reach this object only through this pointer, and
        // HandleNMEA2000Msg drops them while it is null.
        m_sInstance = this;
    }

    m_node = sender != nullptr
                 ? std::make_unique<NMEA2000_OZProcessor>(config, database, messageQueue, logger, std::move(sender))
                 : std::make_unique<NMEA2000_OZProcessor>(config, database, messageQueue, logger);

    const std::string serialNumber = config.GetStringValue(Section::cSettings, Key::cSerialNumber);
    m_node->SetProductInformation(serialNumber.c_str(), 0, cModelId, cSoftwareCode, cModelVersion, 255, 65535, 255,
                                  0);
    // The unique number is derived from the serial number, so a unit presents the same one after
    // each restart. A serial number of ten characters or fewer gives the fixed number 1234.
    m_node->SetDeviceInformation(UniqueNumberFromSerialNumber(serialNumber), cDeviceFunction, cDeviceClass,
                                 cManufacturerCode, cIndustryGroup, 0);
    m_node->SetMsgHandler(&N2KHandler::HandleNMEA2000Msg);
    m_node->SetMode(static_cast<tN2kMode>(cNodeMode), cNodeAddress);
    // Comes after the product and device information, the message handler and the mode, so that
    // the node starts on the bus with all of them in place.
    m_node->Open();

    if (m_messageQueue != nullptr)
    {
        // Subscribed last, because a delivery may arrive at once and PushFrames uses m_node
        // without testing it. The third subscription brings the interface board's items, from
        // which Update only logs bus errors.
        m_messageQueue->Subscribe(eSenderCanBus, this);
        m_messageQueue->Subscribe(eSenderConfig, this);
        m_messageQueue->Subscribe(eFieldInterface4Rxd, this);
    }
}

N2KHandler::~N2KHandler()
{
    // No delivery may reach the handler while it goes.
    LeaveBus();
    {
        // Waits for a check, replacement or query that is still running on another thread. The
        // pointer is cleared only if it is still this object, since a handler constructed later
        // may have taken its place.
        std::lock_guard<std::mutex> lock(m_instanceMutex);
        if (m_sInstance.load() == this)
            m_sInstance = nullptr;
    }
    // The node goes while the other members still exist, and only after the pointer to this
    // handler has been cleared.
    m_node.reset();
}

void N2KHandler::Close()
{
    // Stops the intake of frames in Update and the silence checks in CheckCanSources. The object
    // and its tables stay, so the static queries go on answering until the destructor runs.
    m_closed = true;
    if (m_node != nullptr)
        m_node->SetClosing();
}

void N2KHandler::Update(const DataItem& item)
{
    try
    {
        if (item.m_sender == eSenderCanBus)
        {
            // Only the board's frames are taken in: the CAN bus sender's other items are
            // values from this side (the compass swing's, for one), and the receive loop
            // must not run for them on whatever thread delivers them.
            if (!m_closed.load() && CarriesFrames(item))
                PushFrames(item);
        }
        else if (item.m_sender == eSenderMainInterfaceBoard)
        {
            for (const auto& element : item.m_elements)
                if (element->m_fieldId == eFieldInterface4Rxd && element->m_raw > 0)
                    EventLogger::LogEventRateLimit(cCanErrorLogId, "Error: CANbus Error Detected");
        }
    }
    catch (const std::exception& e)
    {
        // Keeps a std::exception from a parser, a handler or a publication from reaching the
        // thread that delivers the item. The rest of that item's messages is given up; the next
        // item starts afresh.
        EventLogger::ErrorRateLimit(cReceiveExceptionLogId, "Exception caught in NMEA 2000 receive %s", e.what());
    }
}

void N2KHandler::PushFrames(const DataItem& item)
{
    uint32_t id = 0;
    uint32_t length = 0; // the whole field: a length above 8 is refused, never cut down
    uint32_t word0 = 0;
    uint32_t word1 = 0;
    // One bit for each of the four parts of a frame. The parts may come in any order, and a part
    // that comes twice before the frame is complete replaces the earlier one. The mask is local,
    // so a frame left incomplete at the end of the item is dropped rather than joined to the next
    // item.
    unsigned mask = 0;
    for (const auto& element : item.m_elements)
    {
        const uint32_t raw = static_cast<uint32_t>(element->m_raw);
        switch (static_cast<int>(element->m_fieldId))
        {
        case eFieldCanFrameId:
            id = raw;
            mask |= 1;
            break;
        case eFieldCanFrameLength:
            length = raw;
            mask |= 2;
            break;
        case eFieldCanFrameData0:
            word0 = raw;
            mask |= 4;
            break;
        case eFieldCanFrameData4:
            word1 = raw;
            mask |= 8;
            break;
        default:
            // Continues the loop over the elements: a field that is no frame part leaves the
            // collected parts as they are.
            continue;
        }
        // 15 is 1 + 2 + 4 + 8, all four parts. Until then the loop goes on collecting.
        if (mask != 15)
            continue;
        // Cleared before the length tests, so that an empty or refused frame does not leave its
        // parts behind to complete the next one. One item can thus carry several frames in a row.
        mask = 0;
        if (length == 0)
            continue;
        // The first data byte is the highest byte of its word: 0x11223344 gives 11, 22, 33, 44.
        // All eight bytes are always filled; the length passed with them says how many count.
        const uint8_t bytes[8] = {static_cast<uint8_t>(word0 >> 24), static_cast<uint8_t>(word0 >> 16),
                                  static_cast<uint8_t>(word0 >> 8),  static_cast<uint8_t>(word0),
                                  static_cast<uint8_t>(word1 >> 24), static_cast<uint8_t>(word1 >> 16),
                                  static_cast<uint8_t>(word1 >> 8),  static_cast<uint8_t>(word1)};
        if (length > 8)
        {
            EventLogger::ErrorRateLimit(cFrameRefusedLogId, "CANbus frame refused: length %u",
                                        static_cast<unsigned>(length));
            continue;
        }
        m_node->CANPushFrame(id, static_cast<uint8_t>(length), bytes);
    }
    // The frames arrived when the item was made.
    m_frameTime = item.m_timestamp;
    // Called once, after all frames of the item are in the node. Messages completed here run
    // through Dispatch, which stamps their values with m_frameTime, so that member has to be set
    // first. The node gets the time as milliseconds of the day, the form in which _checkCanSources
    // compares times.
    m_node->ParseMessages(static_cast<uint32_t>(item.m_timestamp % TimeUtility::cMillisecondsPerDay));
}

void N2KHandler::HandleNMEA2000Msg(const N2KMsg& msg)
{
    // The node takes a plain function, so the object is found through the static pointer. The
    // instance mutex is not needed on this path, because the destructor leaves the message queue
    // before it clears the pointer.
    N2KHandler* handler = m_sInstance.load();
    if (handler != nullptr)
        handler->Dispatch(msg);
}

void N2KHandler::Dispatch(const N2KMsg& msg)
{
    const HandlerRow* row = FindHandler(msg.PGN);

    {
        // The lock ends with this block, before the handler runs: the handler calls
        // UpdateSourceType, which locks the same non-recursive mutex and would otherwise block for
        // good.
        std::lock_guard<std::mutex> lock(m_mutex);
        // A marked PGN has been processed before and is already in the map, so the usual message
        // skips the map search.
        if (!PgnMarked(msg.Source, msg.PGN))
        {
            std::map<uint32_t, bool>& pgns = m_addressPGNs[msg.Source];
            if (pgns.find(msg.PGN) == pgns.end() && pgns.size() < cMaxPGNsPerAddress)
            {
                if (EventLogger::DebugLineDue(cNewPgnLogId))
                    EventLogger::Debug("PGN: %u", static_cast<unsigned>(msg.PGN));
                // Entered as false, meaning heard but not processed. The entry turns true when a
                // handler accepts the message and calls UpdateSourceType. The limit per address
                // keeps a device that sends ever new PGNs from growing the map without end.
                pgns.emplace(msg.PGN, false);
            }
        }
    }

    // A PGN without a handler ends here, but it has been entered in the address's list above, so
    // GetPGNSourceList shows it as unprocessed.
    if (row == nullptr)
        return;
    // The values carry the time the message's last frame arrived.
    DataItem& item = m_decoded;
    // All messages share this one item, so it must be made new before each handler runs. Instance
    // 255 stays until a handler accepts the message and calls SetInstance. A frame time of 0 means
    // that no item has set it, and the present time is used.
    item.Renew(eSenderCanBus, static_cast<eSenderInstance>(255), this, 'A',
               m_frameTime != 0 ? m_frameTime : TimeUtility::CurrentTimestampMilliseconds());
    // Room for the values of the largest handler: no reallocation per value.
    item.m_elements.reserve(cMaxValuesPerMessage);
    row->handler(msg, item);
    // Handlers that refuse the message, or pass their data on by another route, leave the item
    // empty, and nothing is published for them.
    if (!item.m_elements.empty() && m_messageQueue != nullptr)
        m_messageQueue->PublishData(std::move(item));
}

// --- Source tracking -----------------------------------------------------------------------

void N2KHandler::UpdateSourceType(eSourceType type, const N2KMsg& msg)
{
    if (N2KHandler* handler = m_sInstance.load())
        handler->_updateSourceType(type, msg);
}

void N2KHandler::_updateSourceType(eSourceType type, const N2KMsg& msg)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint8_t address = msg.Source;
    // The type is the high byte and the address the low one: type 3 at address 35 gives 0x0323, or
    // 803. The same key serves m_sourceKeys and the two flag tables.
    const uint16_t key = static_cast<uint16_t>((static_cast<uint32_t>(type) << 8) | address);
    // The flag is true exactly while m_sourceKeys has an entry for the key. Testing it first
    // spares a map search for each message of a device that is already listed.
    if (!m_sourceKeyListed[key])
    {
        unsigned long uniqueId = 0;
        // A device may send data before its unique id is known. It is not listed then, and the
        // next message of this type asks again, so the device appears as soon as the registry can
        // name it.
        if (ProductInfo::GetUniqueIdFromAddress(address, uniqueId))
        {
            m_sourceKeys.emplace(key, uniqueId);
            m_sourceKeyListed[key] = true;
            m_sourceUniqueIds[type].push_back(uniqueId);
            // Called with m_mutex held, so the stored list cannot differ from the table it is made
            // from.
            UpdateCanSources(type);
        }
        if (!m_sourceTypeNoted[key])
        {
            // Noted even when the id is still unknown, and kept when the source is later dropped
            // for silence. _checkCanSources and _deviceReplaced use this set to find which keys an
            // address can have.
            m_addressSourceTypes[address].insert(type);
            m_sourceTypeNoted[key] = true;
        }
    }
    if (!PgnMarked(address, msg.PGN))
    {
        std::map<uint32_t, bool>& pgns = m_addressPGNs[address];
        auto pgn = pgns.find(msg.PGN);
        // Dispatch has normally entered the PGN as false already, and it becomes true here. The
        // insertion below serves a PGN that is missing although the list still has room.
        if (pgn != pgns.end())
            pgn->second = true;
        else if (pgns.size() < cMaxPGNsPerAddress)
            pgn = pgns.emplace(msg.PGN, true).first;
        // Marked only when the map really holds the PGN. With a full list nothing is marked, and
        // later messages take the slower way through the map again.
        if (pgn != pgns.end())
            NotePgnMarked(address, msg.PGN);
    }
    // Restarts the silence clock for all source types of this address at once: as long as one kind
    // of accepted data arrives, none of the others is dropped.
    m_lastUpdateTime[address] = msg.MsgTime;
}

namespace
{
uint32_t PgnKey(uint8_t address, uint32_t pgn)
{
    // The 1 keeps the key from ever being 0, the value of an entry that was never written: PGN 0
    // from address 0 gives 1. PGN 127250 from address 3 gives 127250 * 256 + 3 + 1 = 32,576,004.
    return ((pgn << 8) | address) + 1;
}

size_t PgnSlot(uint32_t key)
{
    return static_cast<size_t>((key * 2654435761u) >> 24); // 8 bits: 256 entries
}
} // namespace

bool N2KHandler::PgnMarked(uint8_t address, uint32_t pgn) const
{
    const uint32_t key = PgnKey(address, pgn);
    // The whole key is compared, so a hit is certain. A miss proves nothing, since another key may
    // have taken the entry; callers then look in m_addressPGNs, which holds the real state.
    return m_markedPgns[PgnSlot(key)] == key;
}

void N2KHandler::NotePgnMarked(uint8_t address, uint32_t pgn)
{
    const uint32_t key = PgnKey(address, pgn);
    // Overwrites whatever key had this entry. The displaced PGN loses only its shortcut, not its
    // mark in m_addressPGNs.
    m_markedPgns[PgnSlot(key)] = key;
}

// Stores the complete list of one source type and announces the change. It expects m_mutex to be
// held and must be called after m_sourceUniqueIds has been changed.
void N2KHandler::UpdateCanSources(eSourceType type)
{
    const std::list<uint64_t> ids = m_sourceUniqueIds[type];
    std::string value;
    for (uint64_t id : ids)
    {
        if (!value.empty())
            value += ';';
        // Ids are joined in the order they were listed: 12 and 7 give "12;7". An id stands twice
        // while a device that moved still has the entry of its old address. When the last source
        // is gone an empty text is written, so the old list does not remain.
        value += std::to_string(id);
    }
    if (m_database != nullptr)
        m_database->QueueDatabaseUpdate(Section::cCanSource, GetSourceString(type), value);

    DataItem item(eSenderCanBus, static_cast<eSenderInstance>(0), this, 'A');
    // Carries only the running number, not the list: receivers learn that something changed.
    item.AddIntegerDataElement(eFieldCanUpdateId, static_cast<long>(++configUpdateId), false);
    if (m_messageQueue != nullptr)
        m_messageQueue->PublishData(std::move(item));
}

void N2KHandler::CheckCanSources()
{
    // Held until the check is done, so the destructor cannot remove the handler in the middle of
    // it. After Close nothing is checked, since no frames are taken in and every device would look
    // silent.
    std::lock_guard<std::mutex> lock(m_instanceMutex);
    N2KHandler* handler = m_sInstance.load();
    if (handler != nullptr && !handler->m_closed.load())
        handler->_checkCanSources();
}

void N2KHandler::_checkCanSources()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint32_t now = static_cast<uint32_t>(TimeUtility::CurrentTimestampSinceMidnightMilliseconds());
    const uint32_t day = static_cast<uint32_t>(TimeUtility::cMillisecondsPerDay);
    for (size_t address = 0; address < m_lastUpdateTime.size(); ++address)
    {
        // Last heard at 86,399,000 ms, one second before midnight, and now 2,000 ms after it:
        // (2,000 + 86,400,000 - 86,399,000) % 86,400,000 = 3,000 ms. A plain difference would be
        // negative and wrap to a huge unsigned number, dropping the source at midnight.
        const uint32_t lastTime = m_lastUpdateTime[address];
        // Ages run over midnight: both times are milliseconds of the day.
        const uint32_t silence = (now + day - lastTime % day) % day;
        // A time of 0 stands for an address that was never heard. The time is not cleared when a
        // source is dropped, so a silent address passes here again on later checks, finds no entry
        // in m_sourceKeys and changes nothing.
        if (lastTime == 0 || silence <= cSilenceMs)
            continue;
        const auto types = m_addressSourceTypes.find(static_cast<uint8_t>(address));
        if (types == m_addressSourceTypes.end())
            continue;
        for (eSourceType type : types->second)
        {
            const uint16_t key = static_cast<uint16_t>((static_cast<uint32_t>(type) << 8) | address);
            auto entry = m_sourceKeys.find(key);
            if (entry == m_sourceKeys.end())
                continue;
            // Only the entry made for this address goes: the same device heard since
            // at a new address stays listed there.
            std::list<uint64_t>& ids = m_sourceUniqueIds[type];
            auto id = std::find(ids.begin(), ids.end(), entry->second);
            if (id != ids.end())
                ids.erase(id);
            // Erased only after its id has been removed from the list, because the search above
            // reads it.
            m_sourceKeys.erase(entry);
            // Without this the device could never return: _updateSourceType lists a source only
            // while its flag is false.
            m_sourceKeyListed[key] = false;
            UpdateCanSources(type);
        }
    }
}

// Tells the handler that the device with id departed has lost its address to the one with
// uniqueId. As in CheckCanSources, the instance mutex keeps the handler alive during the call.
void N2KHandler::DeviceReplaced(unsigned char address, unsigned long departed, unsigned long uniqueId)
{
    std::lock_guard<std::mutex> lock(m_instanceMutex);
    N2KHandler* handler = m_sInstance.load();
    if (handler != nullptr)
        handler->_deviceReplaced(address, departed, uniqueId);
}

// The key of a listed source stays flagged, so _updateSourceType would not ask for the id again
// and the list would go on naming the departed device. This puts the new id into the existing
// entries instead.
void N2KHandler::_deviceReplaced(unsigned char address, unsigned long departed, unsigned long uniqueId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto types = m_addressSourceTypes.find(address);
    if (types == m_addressSourceTypes.end())
        return;
    for (eSourceType type : types->second)
    {
        const uint16_t key = static_cast<uint16_t>((static_cast<uint32_t>(type) << 8) | address);
        auto entry = m_sourceKeys.find(key);
        // Only entries that still name the departed device are changed. One that was dropped for
        // silence, or that already names another device, stays as it is, so a repeated report does
        // no harm.
        if (entry == m_sourceKeys.end() || entry->second != departed)
            continue;
        // The entry keeps its place in the list and names the device there now.
        std::list<uint64_t>& ids = m_sourceUniqueIds[type];
        auto id = std::find(ids.begin(), ids.end(), entry->second);
        if (id != ids.end())
            *id = uniqueId;
        entry->second = uniqueId;
        // Once for each type that changed, since every type has its own stored list.
        UpdateCanSources(type);
    }
}

// Shared by the queries on the two per-address maps; the member pointer selects the map. The
// result is a copy made under both locks, so the caller can go through it while messages keep
// arriving.
template <typename Table>
typename Table::mapped_type N2KHandler::ReadEntry(Table N2KHandler::*table, unsigned char address)
{
    std::lock_guard<std::mutex> instanceLock(m_instanceMutex);
    N2KHandler* handler = m_sInstance.load();
    if (handler == nullptr)
        return {};
    std::lock_guard<std::mutex> lock(handler->m_mutex);
    const Table& entries = handler->*table;
    // Uses find rather than the index operator, so that asking about an unknown address does not
    // create an entry for it. Such an address gives an empty result, as does a time without a
    // handler.
    auto entry = entries.find(address);
    return entry == entries.end() ? typename Table::mapped_type() : entry->second;
}

uint32_t N2KHandler::GetLastUpdateTime(unsigned char address)
{
    // Same locking as ReadEntry, which works on maps only, while the times are held in an array
    // indexed by address. The result is in milliseconds of the day; 0 means never heard, or no
    // handler.
    std::lock_guard<std::mutex> instanceLock(m_instanceMutex);
    N2KHandler* handler = m_sInstance.load();
    if (handler == nullptr)
        return 0;
    std::lock_guard<std::mutex> lock(handler->m_mutex);
    return handler->m_lastUpdateTime[address];
}

std::map<uint32_t, bool> N2KHandler::GetPGNSourceList(unsigned char address)
{
    // The flag of each PGN tells whether a handler has accepted it from this address (true) or it
    // was only heard (false).
    return ReadEntry(&N2KHandler::m_addressPGNs, address);
}

std::set<eSourceType> N2KHandler::GetSourceTypes(unsigned char address)
{
    return ReadEntry(&N2KHandler::m_addressSourceTypes, address);
}

std::string N2KHandler::GetSourceString(eSourceType type)
{
    if (m_sInstance.load() == nullptr || type >= eSourceNone)
        return "Unknown";
    // The type is used directly as index, so the rows of SourceTypeStr must stand in the order of
    // the enumeration. UpdateCanSources stores each list under this name: renaming a row moves the
    // list to another key.
    return N2KSources::SourceTypeStr[type].name;
}

// The reverse of GetSourceString. The row of eSourceNone is passed over, so its name is treated
// like any unknown one; both give eSourceNone.
eSourceType N2KHandler::GetSourceTypeFromString(const std::string& name)
{
    for (const N2KSources::SourceTypeName& entry : N2KSources::SourceTypeStr)
        if (entry.type != eSourceNone && string_compare(name, entry.name))
            return entry.type;
    return eSourceNone;
}

uint32_t N2KHandler::UniqueNumberFromSerialNumber(const std::string& serialNumber)
{
    if (serialNumber.size() <= 10)
        return 1234;
    // The step through int8_t makes the result the same on platforms where char is signed and
    // where it is not.
    auto c = [&](size_t i) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(serialNumber[i]))); };
    // Packs characters 5 to 10, with 6, 9 and 10 taken as decimal digits and only the low four
    // bits of character 5 kept. For "AAAAAB1CD23" the parts are 2, 1, 0x43, 0x44, 2 and 3, which
    // gives 0x21434423.
    return (c(5) << 28) | ((c(6) - '0') << 24) | (c(7) << 16) | (c(8) << 8) | ((c(9) - '0') << 4) | (c(10) - '0');
}

// --- Message handlers ------------------------------------------------------------------------

void N2KHandler::ISOAddressClaim(const N2KMsg& msg, DataItem&)
{
    // A claim brings no values to publish. It only lists the device under a source type of its own
    // and restarts its silence clock.
    UpdateSourceType(eSourceAddressClaim, msg);
}

void N2KHandler::ProprietaryLighting(const N2KMsg& msg, DataItem&)
{
    uint8_t level = 0;
    if (BAndGMessages::ParseN2kPGN61184(msg, level))
        SendLighting(level);
}

void N2KHandler::PGN65293(const N2KMsg& msg, DataItem&)
{
    BandG::BAndGLoadcellStation station = BandG::eStationForestay;
    double value = 0.0;
    // Written as a negation so that NaN is refused as well: a comparison with NaN is false.
    // Exactly 1000 is still accepted. A refused message does not list its device as a load cell
    // source.
    if (!BAndGMessages::ParseN2kPGN65293(msg, station, value) || !(value <= cMaxLoadcellValue))
        return;
    UpdateSourceType(eSourceLoadCell, msg);
    N2KHandler* handler = m_sInstance.load();
    if (handler == nullptr || handler->m_messageQueue == nullptr)
        return;
    // Published as an item of its own, because load cell values go by sender and station rather
    // than by bus address. The dispatch item stays empty, so nothing is published a second time.
    DataItem loadcell(eSenderLoadcell, static_cast<eSenderInstance>(station), nullptr, 'A');
    loadcell.AddFloatDataElement(eFieldLoadcellCh1, value, true);
    handler->m_messageQueue->PublishData(std::move(loadcell));
}

void N2KHandler::SystemTime(const N2KMsg& msg, DataItem& item)
{
    uint8_t sid = 0;
    uint16_t days = 0;
    double seconds = 0.0;
    tN2kTimeSource source = N2ktimes_GPS;
    if (!ParseN2kPGN126992(msg, sid, days, seconds, source) || !Available(seconds))
        return;
    // A time of day is below one day; another would move the date.
    if (!(seconds < static_cast<double>(TimeUtility::cSecondsPerDay)))
    {
        EventLogger::ErrorRateLimit(cTimeOfDayLogId,
                                    "NMEA 2000 time of day out of range (0 to below 86400 s), message dropped: %g",
                                    seconds);
        return;
    }
    // Comes before the next test, so a device whose time is not used, for its source or a missing
    // date, is still listed as a source of system time.
    UpdateSourceType(eSourceSystemTime, msg);
    // Without its date the time would read as a day in 2149 and could set the clock.
    if (source == cTimeSourceRadioStation || days == N2kUInt16NA)
        return;
    SetInstance(msg, item);
    // The date counts days since 1970, so the sum is in seconds since then: day 19,723 at 01:00
    // gives 19,723 * 86,400 + 3,600 = 1,704,070,800. Both fields carry this same number.
    const double time = static_cast<double>(days) * TimeUtility::cSecondsPerDay + seconds;
    item.AddFloatDataElement(eFieldExternalTime, time, false);
    item.AddFloatDataElement(eFieldExternalDate, time, false);
}

void N2KHandler::Rudder(const N2KMsg& msg, DataItem& item)
{
    double position = 0.0;
    uint8_t instance = 0;
    tN2kRudderDirectionOrder order{};
    double angleOrder = 0.0;
    if (!ParseN2kPGN127245(msg, position, instance, order, angleOrder) ||
        !Take(position, NmeaQuantity::eRudder, Angle::cDegreesPerRadian))
        return;
    // Reached only with a usable position, so a device that sends nothing but rudder orders is not
    // listed as a rudder source.
    UpdateSourceType(eSourceRudder, msg);
    SetInstance(msg, item);
    item.AddFloatDataElement(eFieldRudderAngleDeg, Degrees(position), true);
}

void N2KHandler::Heading(const N2KMsg& msg, DataItem& item)
{
    uint8_t sid = 0;
    double heading = 0.0;
    double deviation = 0.0;
    double variation = 0.0;
    tN2kHeadingReference reference = N2khr_true;
    if (!ParseN2kPGN127250(msg, sid, heading, deviation, variation, reference) ||
        !TakeDirection(heading))
        return;
    // A deviation or variation unknown or out of range is neither applied nor published.
    TakeSize(deviation, NmeaQuantity::eVariation, Angle::cDegreesPerRadian);
    TakeSize(variation, NmeaQuantity::eVariation, Angle::cDegreesPerRadian);
    UpdateSourceType(eSourceHeading, msg);
    SetInstance(msg, item);

    Angle angle(Degrees(heading));
    N2KHandler* handler = m_sInstance.load();
    if (handler != nullptr && handler->m_compassCalibration != nullptr)
    {
        const double degrees = angle.Degrees();
        // The calibration gets the heading as the compass sent it, before the deviation is added
        // below. It also gets the sender's address, to tell the compasses apart.
        handler->m_compassCalibration->UpdateHeading(msg.Source, std::isfinite(degrees) ? degrees : 0.0);
    }
    const bool knownDeviation = !std::isnan(deviation);
    const bool knownVariation = !std::isnan(variation);
    // The deviation has to go in before the two forms are made, because both start from this
    // angle. A magnetic heading of 90 with deviation 2 and variation -5 is published as 92
    // magnetic and 87 true.
    if (knownDeviation)
        angle = angle + Degrees(deviation);
    if (knownVariation)
        item.AddFloatDataElement(eFieldMagneticVariationDeg, Degrees(variation), true);
    if (knownDeviation)
        item.AddFloatDataElement(eFieldHeadingDeviationDeg, Degrees(deviation), true);

    if (reference == N2khr_magnetic)
    {
        item.AddAngleDataElement(eFieldHeadingDegM_0501, angle, true);
        // The message's own variation is the one its sender applies now: the true heading
        // is made with it rather than with the variation of the model.
        AddAngle(item, eFieldHeadingDegT_0500,
                 knownVariation ? angle + Degrees(variation) : MagneticVariation::ConvertMagneticToTrue(angle));
    }
    else if (reference == N2khr_true)
    {
        item.AddAngleDataElement(eFieldHeadingDegT_0500, angle, true);
        // The magnetic form depends on the variation of the model; AddAngle leaves it out when the
        // conversion gives no finite angle, and the true heading is published alone.
        AddAngle(item, eFieldHeadingDegM_0501, MagneticVariation::ConvertTrueToMagnetic(angle));
    }
}

void N2KHandler::RateOfTurn(const N2KMsg& msg, DataItem& item)
{
    uint8_t sid = 0;
    double rate = 0.0;
    if (!ParseN2kPGN127251(msg, sid, rate))
        return;
    // The rate has no source type of its own: a gyro is listed as a heading source, like a sender
    // of PGN 127250. It is listed even if the rate itself is then refused.
    UpdateSourceType(eSourceHeading, msg);
    SetInstance(msg, item);
    if (Take(rate, NmeaQuantity::eGyroRate, Angle::cDegreesPerRadian))
        item.AddFloatDataElement(eFieldYawGyroRate, Degrees(rate), true);
}

void N2KHandler::HeelTrim(const N2KMsg& msg, DataItem& item)
{
    uint8_t sid = 0;
    double yaw = 0.0;
    double pitch = 0.0;
    double roll = 0.0;
    if (!ParseN2kPGN127257(msg, sid, yaw, pitch, roll))
        return;
    // Each of the three angles is checked and published by itself, so a sensor without yaw still
    // gives heel and trim. With none usable the device is listed but the item stays empty.
    UpdateSourceType(eSourceSensor, msg);
    SetInstance(msg, item);
    // The yaw, an angle off the bow to either side, has the range of the heel: +-180 degrees.
    if (Take(yaw, NmeaQuantity::eHeel, Angle::cDegreesPerRadian))
        item.AddFloatDataElement(eFieldRawYawAngle, Degrees(yaw), true);
    if (Take(pitch, NmeaQuantity::eTrim, Angle::cDegreesPerRadian))
        item.AddFloatDataElement(eFieldTrimAngle, Degrees(pitch), true);
    if (Take(roll, NmeaQuantity::eHeel, Angle::cDegreesPerRadian))
        item.AddFloatDataElement(eFieldHeelAngleDeg, Degrees(roll), true);
}

void N2KHandler::FluidLevel(const N2KMsg&, DataItem&)
{
    // Tank levels are not used: the PGN stays unprocessed in the device table.
}

void N2KHandler::SpeedThroughWater(const N2KMsg& msg, DataItem& item)
{
    uint8_t sid = 0;
    double water = 0.0;
    double ground = 0.0;
    tN2kSpeedWaterReferenceType type = N2kSWRT_Paddle_wheel;
    if (!ParseN2kPGN128259(msg, sid, water, ground, type))
        return;
    UpdateSourceType(eSourceSpeed, msg);
    SetInstance(msg, item);
    // Reference type 0 and codes above 4 are taken; with types 1 to 4 the device is listed but its
    // speed is not used. The range is checked in knots while water stays in metres per second, so
    // both fields come from one value: 5 m/s is also published as 9.72 knots.
    if ((type == 0 || type > 4) && Take(water, NmeaQuantity::eWaterSpeed, cKnotsPerMetrePerSecond))
    {
        item.AddFloatDataElement(eFieldBoatSpeedMS_0203, water, true);
        item.AddFloatDataElement(eFieldBoatSpeedKts_0202, water * cKnotsPerMetrePerSecond, true);
    }
}

void N2KHandler::WaterDepth(const N2KMsg& msg, DataItem&)
{
    UpdateSourceType(eSourceDepth, msg);
    uint8_t sid = 0;
    double depth = 0.0;
    double offset = 0.0;
    if (!ParseN2kPGN128267(msg, sid, depth, offset))
        return;
    // Not available is no depth, as the sounder sends it without a bottom; a depth out of
    // range drops the message. An offset unknown or out of range is left unknown.
    if (!Available(depth))
        depth = cNoDepth;
    else if (!Take(depth, NmeaQuantity::eDepth))
        return;
    Take(offset, NmeaQuantity::eDepthOffset);
    // The depth goes to DepthData together with its sender and address. The dispatch item stays
    // empty, so Dispatch publishes nothing for this PGN.
    DepthData::StoreDepthData(depth, offset, eSenderCanBus, InstanceOf(msg));
}

void N2KHandler::Position(const N2KMsg& msg, DataItem& item)
{
    double latitude = 0.0;
    double longitude = 0.0;
    if (!ParseN2kPGN129025(msg, latitude, longitude) || !TakePosition(latitude, longitude))
        return;
    UpdateSourceType(eSourcePosition, msg);
    SetInstance(msg, item);
    item.AddFloatDataElement(eFieldGNSSLatitude, latitude, true);
    item.AddFloatDataElement(eFieldGNSSLongitude, longitude, true);
    // The position is stored as well as published. This PGN carries no time, so the second of the
    // day at which its last frame arrived goes with it.
    GPSData::StoreGPSPosition(latitude, longitude, eSenderCanBus, InstanceOf(msg), SecondOfDay(item));
}

void N2KHandler::GPSData(const N2KMsg& msg, DataItem& item)
{
    uint8_t sid = 0;
    tN2kHeadingReference reference = N2khr_true;
    double cog = 0.0;
    double sog = 0.0;
    if (!ParseN2kPGN129026(msg, sid, reference, cog, sog))
        return;
    UpdateSourceType(eSourcePosition, msg);
    SetInstance(msg, item);
    // Both start unset and stay so when the course is missing or out of range; AddAngle would
    // leave out an unset angle.
    Angle courseTrue;
    Angle courseMagnetic;
    if (TakeDirection(cog))
    {
        TrueAndMagnetic(Degrees(cog), reference, courseTrue, courseMagnetic);
        AddAngle(item, eFieldGNSSCOGM, courseMagnetic);
        AddAngle(item, eFieldGNSSCOGT, courseTrue);
    }
    // Course and speed are checked separately, but GPSData is told only when the speed is usable.
    // A course that was refused goes along as two unset angles, while a course without a speed is
    // published and not stored.
    if (Take(sog, NmeaQuantity::eGroundSpeed, cKnotsPerMetrePerSecond))
    {
        const double knots = sog * cKnotsPerMetrePerSecond;
        item.AddFloatDataElement(eFieldGNSSSOGKts, knots, true);
        ::GPSData::StoreGPSData(courseTrue, courseMagnetic, knots, eSenderCanBus, InstanceOf(msg));
    }
}

void N2KHandler::GNSSPosition(const N2KMsg& msg, DataItem& item)
{
    uint8_t sid = 0;
    uint16_t days = 0;
    double seconds = 0.0;
    double latitude = 0.0;
    double longitude = 0.0;
    double altitude = 0.0;
    tN2kGNSStype gnssType = N2kGNSSt_GPS;
    tN2kGNSSmethod method = N2kGNSSm_noGNSS;
    uint8_t integrity = 0;
    uint8_t satellites = 0;
    double hdop = 0.0;
    double pdop = 0.0;
    double separation = 0.0;
    uint8_t stations = 0;
    tN2kGNSStype stationType = N2kGNSSt_GPS;
    uint16_t stationId = 0;
    double age = 0.0;
    if (!ParseN2kPGN129029(msg, sid, days, seconds, latitude, longitude, altitude, gnssType, method, integrity,
                           satellites, hdop, pdop, separation, stations, stationType, stationId, age) ||
        integrity > 1 || !TakePosition(latitude, longitude))
        return;
    // Listed before the test for a fix, so a receiver that is still searching counts as a position
    // source and is not dropped for silence. An integrity code above 1 or an unusable position has
    // already ended the call, without listing it.
    UpdateSourceType(eSourcePosition, msg);
    // 13 to 15 are the markers of the method (reserved, error, not available): no fix.
    if (method == 0 || !KnownCode(method))
    {
        if (EventLogger::DebugLineDue(cIgnoredGnssLogId))
            EventLogger::Debug("Ignored GNSS Position with method %u", static_cast<unsigned>(method));
        return;
    }
    SetInstance(msg, item);
    // A field the receiver marks not available is left out rather than published as
    // -1e9 or 255.
    const auto addIfAvailable = [&](eFieldId field, double value) {
        if (Available(value))
            item.AddFloatDataElement(field, value, true);
    };
    const auto addCountIfAvailable = [&](eFieldId field, uint8_t count) {
        if (count != N2kUInt8NA)
            item.AddFloatDataElement(field, count, true);
    };
    // From here on at most 13 values are added, the number that cMaxValuesPerMessage reserves room
    // for. Raise that constant when adding a field, or the item's storage may have to grow in the
    // middle of a message.
    item.AddFloatDataElement(eFieldGNSSLatitude, latitude, true);
    item.AddFloatDataElement(eFieldGNSSLongitude, longitude, true);
    addIfAvailable(eFieldGNSSAltitude, altitude);
    if (KnownCode(gnssType))
        item.AddFloatDataElement(eFieldGNSSSystemType, gnssType, true);
    item.AddFloatDataElement(eFieldGNSSMethod, method, true);
    item.AddFloatDataElement(eFieldGNSSIntegrity, integrity, true);
    addCountIfAvailable(eFieldNumberOfSatellites, satellites);
    addIfAvailable(eFieldDilutionOfPrecision, pdop);
    addIfAvailable(eFieldGNSSHDOP, hdop);
    addIfAvailable(eFieldGeoidalSeparation, separation);
    addCountIfAvailable(eFieldNumReferenceStations, stations);
    // The first station's type and id only when the message has one and marks neither unknown.
    if (stations > 0 && stations != N2kUInt8NA)
    {
        if (KnownCode(stationType))
            item.AddFloatDataElement(eFieldRefStationType, stationType, true);
        if (stationId != N2kUInt16NA)
            item.AddFloatDataElement(eFieldRefStationId, stationId, true);
    }
    ::GPSData::StoreGPSPosition(latitude, longitude, eSenderCanBus, InstanceOf(msg), SecondOfDay(item));
}

void N2KHandler::CrossTrackError(const N2KMsg& msg, DataItem& item)
{
    uint8_t sid = 0;
    tN2kXTEMode mode{};
    bool terminated = false;
    double xte = 0.0;
    if (!ParseN2kPGN129283(msg, sid, mode, terminated, xte))
        return;
    UpdateSourceType(eSourceNavigation, msg);
    SetInstance(msg, item);
    // Checked by size in nautical miles, published in metres with its sign: -185.2 m is checked as
    // 0.1 and goes out as -185.2.
    if (TakeSize(xte, NmeaQuantity::eDistance, cNauticalMilesPerMetre))
        item.AddFloatDataElement(eFieldGNSSXTE, xte, true);
}

void N2KHandler::NavigationData(const N2KMsg& msg, DataItem& item)
{
    uint8_t sid = 0;
    double distance = 0.0;
    tN2kHeadingReference reference = N2khr_true;
    bool perpendicular = false;
    bool arrival = false;
    tN2kDistanceCalculationType calculation = N2kdct_GreatCircle;
    double etaTime = 0.0;
    int16_t etaDate = 0;
    double originBearing = 0.0;
    double positionBearing = 0.0;
    uint8_t originNumber = 0;
    uint8_t destinationNumber = 0;
    double latitude = 0.0;
    double longitude = 0.0;
    double closing = 0.0;
    if (!ParseN2kPGN129284(msg, sid, distance, reference, perpendicular, arrival, calculation, etaTime, etaDate,
                           originBearing, positionBearing, originNumber, destinationNumber, latitude, longitude,
                           closing))
        return;
    UpdateSourceType(eSourceNavigation, msg);
    SetInstance(msg, item);

    // Pairs each value with its field for one kind of calculation, so the same code below fills
    // either the rhumb line or the great circle fields.
    struct Fields
    {
        eFieldId distance, positionTrue, positionMagnetic, originTrue, originMagnetic;
    };
    const Fields rhumbLine{eFieldDistToWptNm, eFieldBearingToWptTRL, eFieldBearingToWptMRL, eFieldOriginToWptTRL,
                           eFieldOriginToWptMRL};
    const Fields greatCircle{eFieldDistToWaypointGC, eFieldBearingToWptTGC, eFieldBearingToWptMGC,
                             eFieldOriginToWptTGC, eFieldOriginToWptMGC};
    // Declared outside the branch because the time to the waypoint at the end needs it. An unknown
    // kind of calculation leaves it false, and then neither distance, bearings nor time are
    // published.
    bool knownDistance = false;
    if (calculation == N2kdct_RhumbLine || calculation == N2kdct_GreatCircle)
    {
        const Fields& fields = calculation == N2kdct_RhumbLine ? rhumbLine : greatCircle;
        // The factor serves the check only. The distance itself stays in metres, as the division
        // by the closing velocity needs it.
        knownDistance = Take(distance, NmeaQuantity::eDistance, cNauticalMilesPerMetre);
        if (knownDistance)
            item.AddFloatDataElement(fields.distance, distance, true);
        // Takes the angle by value, since TakeDirection may change it. A refused bearing leaves
        // out just its own two fields; an accepted one gives both forms, using the message's
        // single reference for either bearing.
        const auto bearing = [&](double radians, eFieldId trueField, eFieldId magneticField) {
            if (!TakeDirection(radians))
                return;
            Angle trueAngle;
            Angle magneticAngle;
            TrueAndMagnetic(Degrees(radians), reference, trueAngle, magneticAngle);
            AddAngle(item, trueField, trueAngle);
            AddAngle(item, magneticField, magneticAngle);
        };
        bearing(positionBearing, fields.positionTrue, fields.positionMagnetic);
        bearing(originBearing, fields.originTrue, fields.originMagnetic);
    }
    // The ETA's time of day is not the time to the waypoint, nor read as one: plotters write
    // it in local time as well as in UT. The time to go comes from the distance and the
    // closing velocity below. Its date is unsigned: N2kUInt16NA when unknown.
    const uint16_t date = static_cast<uint16_t>(etaDate);
    if (date > 0 && date != N2kUInt16NA)
        item.AddIntegerDataElement(eFieldWaypointEtaDate, static_cast<long>(date), true);
    // The waypoint's position is taken as a pair: with either unknown or out of range, neither.
    if (TakePosition(latitude, longitude))
    {
        item.AddFloatDataElement(eFieldWaypointLatitude, latitude, true);
        item.AddFloatDataElement(eFieldWaypointLongitude, longitude, true);
    }
    // The closing velocity in knots, as every other input and output holds VMC.
    if (!Take(closing, NmeaQuantity::eGroundSpeedSigned, cKnotsPerMetrePerSecond))
        return;
    // Only the published value is in knots. closing stays in metres per second for the division
    // below: 1,852 m at 2.5 m/s gives 740.8, cut to 740 seconds.
    item.AddFloatDataElement(eFieldGNSSVMC, closing * cKnotsPerMetrePerSecond, true);
    // The time to the waypoint in whole seconds, as RMB gives it: the distance over the closing
    // velocity, none while the boat does not close on the waypoint. Within the ranges taken
    // (10,800 NM, steps of 0.01 m/s) it stays below 2^31 s.
    if (knownDistance && closing > 0.0)
        item.AddIntegerDataElement(eFieldTimeToWaypoint, static_cast<long>(distance / closing), true);
}

void N2KHandler::WindData(const N2KMsg& msg, DataItem& item)
{
    uint8_t sid = 0;
    double speed = 0.0;
    double angle = 0.0;
    tN2kWindReference reference = N2kWind_Apparent;
    if (!ParseN2kPGN130306(msg, sid, speed, angle, reference) ||
        !TakeDirection(angle) ||
        !Take(speed, NmeaQuantity::eWindSpeed, cKnotsPerMetrePerSecond))
        return;
    // Reached only when angle and speed are both usable; wind with either one missing is dropped
    // as a whole and does not list the device.
    UpdateSourceType(eSourceWind, msg);
    SetInstance(msg, item);
    const double degrees = Degrees(angle);
    const double knots = speed * cKnotsPerMetrePerSecond;
    switch (reference)
    {
    // Both references end in the same true-direction field. When the variation for a magnetic
    // direction is not known, the direction is left out and the speed is still published.
    case N2kWind_True_North:
    case N2kWind_Magnetic:
        // A ground-referenced direction: its speed is the true wind speed. A magnetic
        // direction is true only with a variation.
        AddAngle(item, eFieldTrueWindDirDegT,
                 reference == N2kWind_Magnetic ? MagneticVariation::ConvertMagneticToTrue(Angle(degrees))
                                               : Angle(degrees));
        item.AddFloatDataElement(eFieldTrueWindSpeedKts, knots, true);
        item.AddFloatDataElement(eFieldCalcWaterTWSMS, speed, true);
        break;
    case N2kWind_Apparent:
    {
        Angle apparent(degrees);
        apparent.NormaliseDegrees(true);
        item.AddAngleDataElement(eFieldRawMAWADeg, apparent, true);
        item.AddFloatDataElement(eFieldRawMAWSKts, knots, true);
        item.AddFloatDataElement(eFieldMAWSMS, speed, true);
        break;
    }
    case N2kWind_True_boat:
    {
        Angle trueAngle(degrees);
        trueAngle.NormaliseDegrees(false);
        item.AddAngleDataElement(eFieldTrueWindAngle, trueAngle, true);
        item.AddFloatDataElement(eFieldTrueWindSpeedKts, knots, true);
        item.AddFloatDataElement(eFieldCalcWaterTWSMS, speed, true);
        break;
    }
    default:
        // Any other reference publishes nothing, although the device has been listed as a wind
        // source above.
        break;
    }
}

void N2KHandler::WaterTemp130310(const N2KMsg& msg, DataItem& item)
{
    uint8_t sid = 0;
    double water = 0.0;
    double air = 0.0;
    double pressure = 0.0;
    if (!ParseN2kPGN130310(msg, sid, water, air, pressure))
        return;
    UpdateSourceType(eSourceEnvironment, msg);
    SetInstance(msg, item);
    // Water, air and pressure are independent: one that is missing or out of range leaves the
    // others to be published. One water temperature fills two fields.
    const double waterCelsius = TakeCelsius(water, NmeaQuantity::eWaterTemperature);
    if (!std::isnan(waterCelsius))
    {
        item.AddFloatDataElement(eFieldTemperatureSpeedLogC, waterCelsius, true);
        item.AddFloatDataElement(eFieldSeaTempDegC, waterCelsius, true);
    }
    const double airCelsius = TakeCelsius(air, NmeaQuantity::eAirTemperature);
    if (!std::isnan(airCelsius))
        item.AddFloatDataElement(eFieldAirTempDegC_0700, airCelsius, true);
    // Checked and published in bar: 101,325 Pa becomes 1.01325.
    if (Take(pressure, NmeaQuantity::ePressure, cBarPerPascal))
        item.AddFloatDataElement(eFieldRawBarometerBar, pressure / cPascalPerBar, true);
}

void N2KHandler::WaterTemp130311(const N2KMsg& msg, DataItem& item)
{
    uint8_t sid = 0;
    tN2kTempSource source = N2kts_SeaTemperature;
    double temperature = 0.0;
    tN2kHumiditySource humiditySource{};
    double humidity = 0.0;
    double pressure = 0.0;
    if (!ParseN2kPGN130311(msg, sid, source, temperature, humiditySource, humidity, pressure))
        return;
    UpdateSourceType(eSourceEnvironment, msg);
    SetInstance(msg, item);
    // The source decides both the range that applies and the field that is filled. Outside and
    // inside temperatures share the air field; other sources give no temperature, but the pressure
    // below is still taken.
    if (source == N2kts_SeaTemperature)
    {
        const double celsius = TakeCelsius(temperature, NmeaQuantity::eWaterTemperature);
        if (!std::isnan(celsius))
        {
            item.AddFloatDataElement(eFieldTemperatureSpeedLogC, celsius, true);
            item.AddFloatDataElement(eFieldSeaTempDegC, celsius, true);
        }
    }
    else if (source == N2kts_OutsideTemperature || source == N2kts_InsideTemperature)
    {
        const double celsius = TakeCelsius(temperature, NmeaQuantity::eAirTemperature);
        if (!std::isnan(celsius))
            item.AddFloatDataElement(eFieldAirTempDegC_0700, celsius, true);
    }
    if (Take(pressure, NmeaQuantity::ePressure, cBarPerPascal))
        item.AddFloatDataElement(eFieldRawBarometerBar, pressure / cPascalPerBar, true);
}

void N2KHandler::Temperature(const N2KMsg& msg, DataItem& item)
{
    uint8_t sid = 0;
    uint8_t instance = 0;
    tN2kTempSource source = N2kts_SeaTemperature;
    double actual = 0.0;
    double set = 0.0;
    if (!ParseN2kPGN130312(msg, sid, instance, source, actual, set))
        return;
    UpdateSourceType(eSourceEnvironment, msg);
    SetInstance(msg, item);
    // Fills the sea temperature field alone, not the speed log field that PGNs 130310 and 130311
    // also write. The set temperature and the instance are parsed but not used.
    if (source == N2kts_SeaTemperature)
    {
        const double celsius = TakeCelsius(actual, NmeaQuantity::eWaterTemperature);
        if (!std::isnan(celsius))
            item.AddFloatDataElement(eFieldSeaTempDegC, celsius, true);
    }
    else if (source == N2kts_OutsideTemperature || source == N2kts_InsideTemperature)
    {
        const double celsius = TakeCelsius(actual, NmeaQuantity::eAirTemperature);
        if (!std::isnan(celsius))
            item.AddFloatDataElement(eFieldAirTempDegC_0700, celsius, true);
    }
}

void N2KHandler::ActualPressure(const N2KMsg& msg, DataItem& item)
{
    uint8_t sid = 0;
    uint8_t instance = 0;
    tN2kPressureSource source = N2kps_Atmospheric;
    double pressure = 0.0;
    if (!ParseN2kPGN130314(msg, sid, instance, source, pressure))
        return;
    UpdateSourceType(eSourceEnvironment, msg);
    SetInstance(msg, item);
    // Only atmospheric pressure may reach the barometer field. A device that measures another
    // pressure is listed as an environment source, but its value is not published.
    if (source == N2kps_Atmospheric && Take(pressure, NmeaQuantity::ePressure, cBarPerPascal))
        item.AddFloatDataElement(eFieldRawBarometerBar, pressure / cPascalPerBar, true);
}

void N2KHandler::PGN130845(const N2KMsg& msg, DataItem&)
{
    uint8_t level = 0;
    if (BAndGMessages::ParseN2kPGN130845(msg, level))
        SendLighting(level);
}

// Acts on a command instead of decoding a value. Like the lighting PGNs and 130851 it does not
// call UpdateSourceType, so its sender is not listed as a source and the PGN stays unprocessed in
// the device table.
void N2KHandler::PGN130850(const N2KMsg& msg, DataItem&)
{
    uint8_t command = 0;
    uint8_t parameter3 = 0;
    uint8_t parameter4 = 0;
    uint16_t parameter5 = 0;
    uint8_t parameter6 = 0;
    if (!BAndGMessages::ParseN2kPGN130850(msg, command, parameter3, parameter4, parameter5, parameter6))
        return;
    N2KHandler* handler = m_sInstance.load();
    if (handler == nullptr)
        return;
    // Only here is it decided which parameter matters: the swing result is in parameter4, and the
    // two man-overboard commands use none of them. The calibration and man-overboard objects may
    // be absent, hence the null tests.
    switch (command)
    {
    case cCommandSwingResult:
        if (handler->m_compassCalibration != nullptr)
            handler->m_compassCalibration->SwingResult(msg.Source, parameter4);
        break;
    case cCommandMOB:
        if (handler->m_manOverboard != nullptr)
            handler->m_manOverboard->TriggerMOB(eMOBSourceCANbus);
        break;
    case cCommandMOBCleared:
        // Logged even when there is no man-overboard object to cancel.
        EventLogger::LogEventRateLimit(cMobClearedLogId, "MOB cleared by CANbus");
        if (handler->m_manOverboard != nullptr)
            handler->m_manOverboard->CancelMOB();
        break;
    default:
        break;
    }
}

void N2KHandler::PGN130851(const N2KMsg& msg, DataItem&)
{
    uint8_t status = 0;
    uint8_t parameter3 = 0;
    uint8_t parameter4 = 0;
    uint16_t parameter5 = 0;
    uint8_t parameter6 = 0;
    if (!BAndGMessages::ParseN2kPGN130851(msg, status, parameter3, parameter4, parameter5, parameter6))
        return;
    // The handlers are static, so the calibration is reached through the current instance. The
    // sender's address goes with the status, as it does with headings and swing results, so that
    // all three can be matched to one compass.
    N2KHandler* handler = m_sInstance.load();
    if (handler != nullptr && handler->m_compassCalibration != nullptr)
        handler->m_compassCalibration->StatusUpdate(msg.Source, status);
}

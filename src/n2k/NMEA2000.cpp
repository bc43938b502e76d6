/*
 * Runs one or more devices on an NMEA 2000 bus: it joins CAN frames into messages, answers system
 * requests, defends source addresses and splits outgoing messages into frames. ParseMessages()
 * drives reception: SetN2kCANBufMsg() puts a frame into a slot, and a completed slot goes to the
 * system handlers or the message handler, then to the logger and product registry, and is
 * released. SendMsg() is the checked way out and holds a device's messages back while its address
 * claim runs. Device state sits under a recursive mutex, because opening, claiming and sending
 * call one another.
 */
#include "n2k/NMEA2000.h"

#include "core/EventLogger.h"
#include "core/TimeUtility.h"
#include "logging/N2kLogger.h"
#include "n2k/N2KUtils.h"
#include "n2k/N2kGroupFunctionHandler.h"
#include "n2k/N2kMessages.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

namespace
{
// Other nodes' PGN list requests are logged rate-limited.
constexpr int cPGNListRequestLogId = 0x6100;

// Zero-terminated lists of the PGNs the node knows.
const uint32_t DefSingleFrameMessages[] = {126992, 127245, 127250, 127251, 127257, 127488, 127493, 127501,
                                           127505, 127508, 127513, 128259, 128267, 129025, 129026, 129283,
                                           130306, 130310, 130311, 130312, 130314, 130316, 0};
const uint32_t DefFastPacketMessages[] = {126720, 126996, 126998, 127237, 127489, 127506, 128275,
                                          129029, 129038, 129039, 129284, 129285, 129540, 129794,
                                          129809, 129810, 130074, 130845, 130850, 130851, 0};
const uint32_t SingleFrameSystemMessages[] = {59392, 59904, 60928, 0};
const uint32_t FastPacketSystemMessages[] = {65240, 126208, 126464, 126996, 0};

// Walks the list up to its closing 0, so a list without one would be read past its end, and PGN 0
// is never found.
bool InList(uint32_t pgn, const uint32_t* list)
{
    for (int i = 0; list[i] != 0; ++i)
        if (list[i] == pgn)
            return true;
    return false;
}

// What the node knows of a listed PGN.
struct KnownPgn
{
    uint32_t pgn;
    // The node acts on these itself in the modes where ParseMessages() calls
    // HandleSystemMessage().
    bool system;
    bool fastPacket;
};

// The four lists in one table sorted by PGN; a PGN on more than one list takes its
// kind from the first of: single-frame system, fast-packet system, single frame, fast
// packet.
const std::vector<KnownPgn>& KnownPgns()
{
    // Built on the first call and only read afterwards. The initialisation of a local static is
    // thread-safe in C++, so callers need no lock.
    static const std::vector<KnownPgn> table = [] {
        std::vector<KnownPgn> known;
        // Skips a PGN that is already in the table, which turns the order of the four calls below
        // into the order of precedence: 126996 enters with the system list, and its second entry
        // in DefFastPacketMessages is dropped.
        auto add = [&known](const uint32_t* list, bool system, bool fastPacket) {
            for (int i = 0; list[i] != 0; ++i)
                if (std::none_of(known.begin(), known.end(), [&](const KnownPgn& k) { return k.pgn == list[i]; }))
                    known.push_back(KnownPgn{list[i], system, fastPacket});
        };
        add(SingleFrameSystemMessages, true, false);
        add(FastPacketSystemMessages, true, true);
        add(DefSingleFrameMessages, false, false);
        add(DefFastPacketMessages, false, true);
        // CheckKnownMessage() looks entries up by binary search, which needs ascending PGNs.
        std::sort(known.begin(), known.end(), [](const KnownPgn& a, const KnownPgn& b) { return a.pgn < b.pgn; });
        return known;
    }();
    return table;
}

// Starts again from 0 at midnight; AgeOfDay() gives the time between two such values.
uint32_t NowOfDay()
{
    return static_cast<uint32_t>(TimeUtility::CurrentTimestampSinceMidnightMilliseconds());
}

// Milliseconds from then to now on the clock of the day: a time stamped before
// midnight is a few milliseconds old just after it.
uint32_t AgeOfDay(uint32_t then, uint32_t now)
{
    // With then = 86399990 and now = 15 the age is 15 + 86400000 - 86399990 = 25 ms. A then that
    // is later than now counts as yesterday's and comes out as nearly a whole day.
    const uint32_t day = static_cast<uint32_t>(TimeUtility::cMillisecondsPerDay);
    if (then < day && now < day) // times of day, as they come: no division for every frame
        return now >= then ? now - then : now + day - then;
    // Larger values are first reduced to a time of day; adding a day before the subtraction keeps
    // the unsigned result from wrapping below 0.
    return (now % day + day - then % day) % day;
}

// Frames a fast packet of dataLen bytes needs: 6 bytes in frame 0, 7 in each further one.
int FramesNeeded(int dataLen)
{
    // The + 6 rounds the division up: 13 bytes need 1 + 13 / 7 = 2 frames, 14 bytes need 1 + 14 /
    // 7 = 3.
    return dataLen <= 6 ? 1 : 1 + (dataLen - 6 + 6) / 7;
}

// Whether the fast packet has all its frames: they are taken in order from frame 0, so
// the last one taken tells. A length above 223 bytes never completes.
bool AllFramesTaken(const tN2kCANMsg& slot)
{
    // LastFrame counts from 0, so LastFrame + 1 frames are in. The five-bit counter allows 32
    // frames, which carry 6 + 31 * 7 = 223 bytes.
    return slot.N2kMsg.DataLen <= N2KMsg::MaxDataLen && slot.LastFrame + 1 >= FramesNeeded(slot.N2kMsg.DataLen);
}

// Whether a frame of counter k >= 1 repeats the one the slot took last (as a CAN
// controller may deliver a frame twice): its bytes are those the slot holds from 7k - 1.
bool RepeatsLastFrame(const tN2kCANMsg& slot, uint8_t len, const uint8_t* buf)
{
    // Frame 1 starts at byte 6 and frame 2 at byte 13. For frame 0 this would give -1, so the
    // caller asks only about later frames.
    const int offset = 7 * slot.LastFrame - 1;
    // Byte 0 is left out, because the caller has already matched sequence and counter.
    for (int i = 1; i < len && offset + i - 1 < N2KMsg::MaxDataLen; ++i)
        if (slot.N2kMsg.Data[offset + i - 1] != buf[i])
            return false;
    return true;
}
} // namespace

// Static, so NMEA2000 objects share it; NextSendOrder() advances it atomically and not under a
// lock.
std::atomic<uint8_t> NMEA2000::s_SendOrder{0};

namespace
{
// The node's own system messages, for the PGN lists.
const uint32_t DefTransmitMessages[] = {59392, 59904, 60928, 126208, 126464, 126993, 126996, 126998, 0};
const uint32_t DefReceiveMessages[] = {59392, 59904, 60928, 65240, 126208, 0};
// A requested PGN travels low byte first: 126996 is 0x01F014 and goes out as 14 F0 01.
const uint8_t cRequestProductInfo[] = {0x14, 0xF0, 0x01};  // PGN 126996
const uint8_t cRequestAddressClaim[] = {0x00, 0xEE, 0x00}; // PGN 60928
// Addresses 0 to 253 can be held by a device; 254 marks a device that holds none, and 255
// addresses all nodes.
constexpr uint8_t cNullAddress = 254;
constexpr uint8_t cBroadcast = 255;

uint32_t ClaimStamp(uint32_t now)
{
    // 0 means "no claim in progress".
    return now == 0 ? 1 : now;
}
} // namespace

// Creates no product registry; the steps that would report to it test for null and are skipped.
NMEA2000::NMEA2000() = default;

NMEA2000::NMEA2000(ConfigManager& config, DatabaseAccess* database, MessageQueue<DataItem>* messageQueue,
                   N2kLogger& logger)
    : m_logger(&logger)
{
    m_productInfo = std::make_unique<ProductInfo>(config, database, messageQueue, this);
}

NMEA2000::~NMEA2000() = default;

// Creates the device table on first use, so the setters can run before Open(). A later call leaves
// the table as it is, which means that DeviceCount must be final by the first one.
void NMEA2000::InitDevices()
{
    std::lock_guard<std::recursive_mutex> lock(m_sendMutex);
    if (Devices != nullptr)
        return;
    Devices = std::make_unique<tNodeDevice[]>(static_cast<size_t>(std::max(DeviceCount, 1)));
    // Device 0 starts with the default record. SendProductInformation() sees that it is not the
    // device's own and does not send it.
    Devices[0].ProductInformation = &DefProductInformation;
}

void NMEA2000::SetProductInformation(const char* modelSerialCode, uint16_t productCode, const char* modelID,
                                     const char* swCode, const char* modelVersion, uint8_t loadEquivalency,
                                     uint16_t n2kVersion, uint8_t certificationLevel, int iDev)
{
    InitDevices();
    std::lock_guard<std::recursive_mutex> lock(m_sendMutex);
    if (!ValidDevice(iDev))
        return;
    tNodeDevice& device = Devices[iDev];
    // The record is created once and overwritten by later calls, so the ProductInformation pointer
    // to it stays valid.
    if (device.LocalProductInformation == nullptr)
        device.LocalProductInformation = std::make_unique<tProductInformation>();
    tProductInformation& info = *device.LocalProductInformation;
    device.ProductInformation = &info;
    info.N2kVersion = n2kVersion == 65535 ? 1300 : n2kVersion;
    info.ProductCode = productCode;
    info.ModelID = modelID != nullptr ? modelID : "";
    info.SwCode = swCode != nullptr ? swCode : "";
    info.ModelVersion = modelVersion != nullptr ? modelVersion : "";
    info.ModelSerialCode = modelSerialCode != nullptr ? modelSerialCode : "";
    info.CertificationLevel = certificationLevel == 255 ? 1 : certificationLevel;
    info.LoadEquivalency = loadEquivalency == 255 ? 1 : loadEquivalency;
}

void NMEA2000::SetDeviceInformation(uint32_t uniqueNumber, uint8_t deviceFunction, uint8_t deviceClass,
                                    uint16_t manufacturerCode, uint8_t industryGroup, int iDev)
{
    InitDevices();
    std::lock_guard<std::recursive_mutex> lock(m_sendMutex);
    if (!ValidDevice(iDev))
        return;
    // The 64-bit NAME used in address claims holds the unique number in bits 0 to 20, manufacturer
    // code in 21 to 31, device instance in 32 to 39, function in 40 to 47, class in 49 to 55,
    // system instance in 56 to 59 and industry group in 60 to 62. Each assignment clears its field
    // before filling it, so a repeated call leaves no old bits. Apart from the manufacturer code,
    // an argument with all bits set leaves its field unchanged.
    uint64_t& name = Devices[iDev].DeviceInformation;
    // The code goes in without a range check: 65535 sets all eleven bits.
    name = (name & ~(uint64_t{0x7FF} << 21)) | ((static_cast<uint64_t>(manufacturerCode) & 0x7FF) << 21);
    if (uniqueNumber != 0xFFFFFFFF)
        name = (name & ~uint64_t{0x1FFFFF}) | (uniqueNumber & 0x1FFFFF);
    if (deviceFunction != 0xFF)
        name = (name & ~(uint64_t{0xFF} << 40)) | (static_cast<uint64_t>(deviceFunction) << 40);
    if (deviceClass != 0xFF)
        name = (name & ~(uint64_t{0x7F} << 49)) | ((static_cast<uint64_t>(deviceClass) & 0x7F) << 49);
    // Bit 63 is set together with the group: group 4 gives 4 | 8 = 12 in the top four bits. In ISO
    // 11783 that bit says the node can move to another address, which HandleISOAddressClaim()
    // does.
    if (industryGroup != 0xFF)
        name = (name & ~(uint64_t{0xF} << 60)) | ((static_cast<uint64_t>(industryGroup & 0x7) | 0x8) << 60);
}

void NMEA2000::SetDeviceInformationInstances(uint8_t deviceInstanceLower, uint8_t deviceInstanceUpper,
                                             uint8_t systemInstance, int iDev)
{
    InitDevices();
    std::lock_guard<std::recursive_mutex> lock(m_sendMutex);
    if (!ValidDevice(iDev))
        return;
    uint64_t& name = Devices[iDev].DeviceInformation;
    // 255 leaves that part of the instance as it is.
    const uint8_t current = static_cast<uint8_t>(name >> 32);
    // The lower part has three bits and the upper part five: lower 2 and upper 3 give 3 * 8 + 2 =
    // 26.
    uint8_t instance = current;
    if (deviceInstanceLower != 0xFF)
        instance = static_cast<uint8_t>((instance & ~0x07) | (deviceInstanceLower & 0x07));
    if (deviceInstanceUpper != 0xFF)
        instance = static_cast<uint8_t>((instance & 0x07) | (deviceInstanceUpper << 3));
    if (instance != current)
    {
        name = (name & ~(uint64_t{0xFF} << 32)) | (static_cast<uint64_t>(instance) << 32);
        DeviceInformationChanged = true;
    }
    if (systemInstance != 0xFF && (systemInstance & 0xF) != ((name >> 56) & 0xF))
    {
        name = (name & ~(uint64_t{0xF} << 56)) | (static_cast<uint64_t>(systemInstance & 0xF) << 56);
        DeviceInformationChanged = true;
    }
    if (DeviceInformationChanged)
        StartAddressClaim(iDev);
}

// Gives the devices consecutive addresses: three devices from 22 get 22, 23 and 24. No claim is
// sent here; Open() claims the addresses set by then, so mode and address belong before it.
void NMEA2000::SetMode(tN2kMode mode, uint32_t address)
{
    InitDevices();
    std::lock_guard<std::recursive_mutex> lock(m_sendMutex);
    m_mode = mode;
    for (int i = 0; i < DeviceCount; ++i)
        Devices[i].N2kSource = static_cast<uint8_t>(address + i);
    // The configured addresses do not count as a change; the flag reports moves made afterwards.
    AddressChanged = false;
}

void NMEA2000::SetHeartbeatInterval(uint32_t interval, bool setAsDefault, int iDev)
{
    InitDevices();
    std::lock_guard<std::recursive_mutex> lock(m_sendMutex);
    // 0xFFFFFFFF changes nothing, 0xFFFFFFFE brings back the device's default interval, and a
    // negative iDev applies the call to all devices.
    if (interval == 0xFFFFFFFF)
        return;
    const uint32_t now = NowOfDay();
    for (int i = 0; i < DeviceCount; ++i)
    {
        if (iDev >= 0 && i != iDev)
            continue;
        tNodeDevice& device = Devices[i];
        uint32_t value = interval == 0xFFFFFFFE ? device.DefaultHeartbeatInterval : interval;
        // The result is 0 (off) or 1000 to 655320 ms: 500 switches the heartbeat off, and 700000
        // is cut to 655320.
        if (value > 655320)
            value = 655320;
        if (value < 1000)
            value = 0;
        device.HeartbeatInterval = value;
        if (setAsDefault)
            device.DefaultHeartbeatInterval = value;
        // The first heartbeat falls on the next multiple of the interval since midnight: at 125000
        // ms with 60000 ms it is due at (2 + 1) * 60000 = 180000. The test for 0 also guards the
        // division.
        if (value != 0)
            device.NextHeartbeatSentTime = (now / value + 1) * value;
    }
}

// Takes ownership of the handler and appends it to the chain; a null pointer is ignored.
// RespondGroupFunction() stops at the first match, so a handler added behind one whose PGN is 0 is
// never reached. Open() adds such a one, so special handlers have to be added before it.
void NMEA2000::AddGroupFunctionHandler(tN2kGroupFunctionHandler* handler)
{
    if (handler == nullptr)
        return;
    if (m_groupFunctionHandlers == nullptr)
    {
        m_groupFunctionHandlers.reset(handler);
        return;
    }
    tN2kGroupFunctionHandler* last = m_groupFunctionHandlers.get();
    while (last->pNext != nullptr)
        last = last->pNext.get();
    last->pNext.reset(handler);
}

uint64_t NMEA2000::GetDeviceName(int iDev)
{
    InitDevices();
    std::lock_guard<std::recursive_mutex> lock(m_sendMutex);
    return ValidDevice(iDev) ? Devices[iDev].DeviceInformation : 0;
}

uint8_t NMEA2000::GetN2kSource(int iDev)
{
    InitDevices();
    std::lock_guard<std::recursive_mutex> lock(m_sendMutex);
    return ValidDevice(iDev) ? Devices[iDev].N2kSource : cBroadcast;
}

// Sets the node up on the first call. If CANOpen() fails, OpenState stays false and the next call
// tries again. The state is tested once more under the lock, because another thread may have
// opened the bus while this one waited.
bool NMEA2000::Open()
{
    if (Closing)
        return false;
    // Asked before every receive pass: once open, no lock.
    if (OpenState.load())
        return true;
    {
        std::lock_guard<std::recursive_mutex> lock(m_sendMutex);
        if (OpenState)
            return true;
        InitDevices();
        InitCANMsgBuf();
        // Kept apart from OpenState, so a new try after a failed CANOpen() does not add the
        // handlers twice.
        if (!m_defaultHandlersAdded)
        {
            // The special handler goes in front of the one made with 0, which would otherwise
            // answer for it.
            AddGroupFunctionHandler(new tN2kGroupFunctionHandlerForPGN60928(this));
            AddGroupFunctionHandler(new tN2kGroupFunctionHandler(this, 0));
            m_defaultHandlersAdded = true;
        }
        // OpenState has to be set before the claims start: StartAddressClaim() returns without it,
        // and the SendMsg() inside the claim calls Open() again and must find the bus open.
        OpenState = CANOpen();
        if (OpenState && (m_mode == N2km_ListenOnly || m_mode == N2km_SendOnly || m_mode == N2km_ListenAndSend))
            for (int i = 0; i < DeviceCount; ++i)
                StartAddressClaim(i);
    }
    // These two go out as raw frames, since SendMsg() refuses a device's messages while the claim
    // just started is running.
    SendProductInfoRequest(cBroadcast);
    SendISOAddressClaimRequest(cBroadcast);
    return OpenState;
}

// Announces the device's current address and starts the waiting time in which ClaimInProgress()
// reports true. Whoever changes N2kSource has to do so before this call, since the claim is sent
// from it.
void NMEA2000::StartAddressClaim(int iDev)
{
    std::lock_guard<std::recursive_mutex> lock(m_sendMutex);
    if (iDev < 0)
        iDev = 0;
    if (!OpenState || !ValidDevice(iDev) ||
        !(m_mode == N2km_ListenOnly || m_mode == N2km_SendOnly || m_mode == N2km_ListenAndSend))
        return;
    // Cleared while the claim goes out, because SendMsg() would hold back the claim itself if one
    // were in progress. The time is set after sending.
    Devices[iDev].AddressClaimStarted = 0;
    EventLogger::LogEventRateLimit(cAddressClaimLogId, "Start Can Address claim for device ");
    SendIsoAddressClaim(cBroadcast, iDev);
    Devices[iDev].AddressClaimStarted = ClaimStamp(NowOfDay());
}

void NMEA2000::SendIsoAddressClaim(uint8_t destination, int iDev)
{
    std::lock_guard<std::recursive_mutex> lock(m_sendMutex);
    if (iDev < 0 && destination == cBroadcast)
        iDev = 0;
    // A NAME of 0 means the device has not been described yet, and such a device claims nothing.
    if (!ValidDevice(iDev) || Devices[iDev].DeviceInformation == 0)
        return;
    N2KMsg msg(Devices[iDev].N2kSource);
    SetN2kPGN60928(msg, destination, Devices[iDev].DeviceInformation);
    // SendMsg() refuses sources above 253, so this branch writes the frames directly and makes the
    // open and mode checks itself.
    if (Devices[iDev].N2kSource == cNullAddress)
    {
        // The cannot-claim claim: the one message sent from the null address, to all.
        if (Open() && m_mode != N2km_ListenOnly)
        {
            msg.Destination = cBroadcast;
            SendMsgFrames(msg);
        }
        return;
    }
    SendMsg(msg, iDev);
}

// Leaves the device without an address: with source 254 SendMsg() refuses its messages until
// RetryClaims() or a commanded address gives it a new one. The source changes before the claim is
// sent, since SendIsoAddressClaim() chooses its path by it. The caller holds the lock and sets
// m_anyCannotClaim.
void NMEA2000::CannotClaim(int iDev, uint32_t now)
{
    tNodeDevice& device = Devices[iDev];
    EventLogger::ErrorRateLimit(cCannotClaimLogId,
                                "CanBus: no address left to claim for device %d after %d lost, claiming again in %u s",
                                iDev, device.AddressesLost, static_cast<unsigned>(cClaimRetryMs / 1000));
    device.N2kSource = cNullAddress;
    device.AddressClaimStarted = 0;
    device.CannotClaimSince = ClaimStamp(now);
    AddressChanged = true;
    SendIsoAddressClaim(cBroadcast, iDev);
}

// Devices that have waited cClaimRetryMs start over from LostFrom, the first address of the lost
// run, with a fresh count. ParseMessages() and SendMsg() call this while m_anyCannotClaim is set,
// so the retry needs no timer but does need one of them to be called.
void NMEA2000::RetryClaims(uint32_t now)
{
    std::lock_guard<std::recursive_mutex> lock(m_sendMutex);
    bool waiting = false;
    for (int i = 0; i < DeviceCount; ++i)
    {
        tNodeDevice& device = Devices[i];
        if (device.CannotClaimSince == 0)
            continue;
        if (AgeOfDay(device.CannotClaimSince, now) < cClaimRetryMs)
        {
            waiting = true;
            continue;
        }
        // Must be cleared before StartAddressClaim(): that reaches SendMsg(), which calls this
        // method again while m_anyCannotClaim is still set. With the stamp at 0 the nested call
        // passes this device over, and the recursion ends.
        device.CannotClaimSince = 0;
        device.AddressesLost = 0;
        device.N2kSource = device.LostFrom;
        AddressChanged = true;
        StartAddressClaim(i);
    }
    // Stays set while a device is still waiting; once it is false, callers skip this loop.
    m_anyCannotClaim = waiting;
}

// A claim ends when somebody asks after more than cAddressClaimMs, not by itself. The address and
// NAME then go into pending for ReportClaims(), and the cleared stamp keeps the same claim from
// being reported twice. The caller holds the lock and must pass pending on, or the registry misses
// the address.
bool NMEA2000::ClaimInProgress(int iDev, uint32_t now, std::vector<std::pair<uint8_t, uint64_t>>& pending)
{
    tNodeDevice& device = Devices[iDev];
    if (device.AddressClaimStarted == 0)
        return false;
    if (AgeOfDay(device.AddressClaimStarted, now) > cAddressClaimMs)
    {
        device.AddressClaimStarted = 0;
        pending.emplace_back(device.N2kSource, device.DeviceInformation);
        return false;
    }
    return true;
}

void NMEA2000::ReportClaims(const std::vector<std::pair<uint8_t, uint64_t>>& pending)
{
    if (m_productInfo == nullptr)
        return;
    for (const auto& claim : pending)
        m_productInfo->SetUniqueId(claim.first, static_cast<unsigned long>(claim.second));
}

// Asking can itself end the claim and report it to the registry. A negative iDev means device 0,
// and an unknown device counts as not claiming.
bool NMEA2000::IsAddressClaimStarted(int iDev)
{
    std::vector<std::pair<uint8_t, uint64_t>> pending;
    bool inProgress = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_sendMutex);
        if (iDev < 0)
            iDev = 0;
        if (Devices == nullptr || !ValidDevice(iDev))
            return false;
        inProgress = ClaimInProgress(iDev, NowOfDay(), pending);
    }
    ReportClaims(pending);
    return inProgress;
}

// With iDev of 0 or more the message gets that device's current address; a negative iDev keeps the
// source already in it. The caller's msg is changed in either its source or its destination where
// needed. The result is false when the bus is not open, the device is unknown or has no address,
// the mode is N2km_ListenOnly, the PGN is 0, a claim is running, or a frame could not be sent.
bool NMEA2000::SendMsg(N2KMsg& msg, int iDev)
{
    if (!Open())
        return false;
    std::vector<std::pair<uint8_t, uint64_t>> pending;
    bool sent = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_sendMutex);
        if (iDev >= DeviceCount)
            return false;
        if (m_anyCannotClaim)
            RetryClaims(NowOfDay());
        // A PGN with a low byte other than 0 uses the identifier byte that would hold the
        // destination, so it can only go to all: 129025 is 0x1F801.
        if ((msg.PGN & 0xFF) != 0)
            msg.Destination = cBroadcast;
        if (iDev >= 0)
            msg.Source = Devices[iDev].N2kSource;
        if (msg.Source > 253 || m_mode == N2km_ListenOnly || msg.PGN == 0)
            return false;
        // A message that brings its own source is matched to the device holding that address, so
        // that device's claim holds it back too. A source that belongs to no device is sent
        // without a claim check.
        const int device = iDev >= 0 ? iDev : FindSourceDeviceIndex(msg.Source);
        if (device >= 0 && ClaimInProgress(device, NowOfDay(), pending))
            sent = false;
        else
            sent = SendMsgFrames(msg);
    }
    // The registry is told after the send lock is released.
    ReportClaims(pending);
    return sent;
}

// Sends one finished frame under the lock, without the source, mode and claim checks of SendMsg().
bool NMEA2000::SendFrame(uint32_t id, uint8_t len, const uint8_t* buf)
{
    std::lock_guard<std::recursive_mutex> lock(m_sendMutex);
    return CANSendFrame(id, len, buf, true);
}

void NMEA2000::SendRawRequest(uint8_t address, const uint8_t* pgnBytes, int logId, const char* what)
{
    std::lock_guard<std::recursive_mutex> lock(m_sendMutex);
    InitDevices();
    // A node without an address asks nothing.
    if (Devices[0].N2kSource >= cNullAddress)
        return;
    // Builds the identifier of PGN 59904 (0xEA00) with priority 6: a request to 255 from address
    // 22 has the identifier 0x18EAFF16.
    const uint32_t id = 0x18EA0000u | (static_cast<uint32_t>(address) << 8) | Devices[0].N2kSource;
    if (EventLogger::DebugLineDue(logId))
        EventLogger::Debug(what, static_cast<int>(address));
    CANSendFrame(id, 3, pgnBytes, true);
}

void NMEA2000::SendProductInfoRequest(uint8_t address)
{
    SendRawRequest(address, cRequestProductInfo, cProductInfoRequestLogId, "CanBus: Request Product info for address %d");
}

void NMEA2000::SendISOAddressClaimRequest(uint8_t address)
{
    SendRawRequest(address, cRequestAddressClaim, cAddressClaimRequestLogId,
                   "CanBus: Request ISO Address Claim for address %d");
}

bool NMEA2000::SendProductInformation(int iDev)
{
    N2KMsg msg;
    {
        std::lock_guard<std::recursive_mutex> lock(m_sendMutex);
        InitDevices();
        if (!ValidDevice(iDev))
            return false;
        // A device without a record falls back to that of device 0, which then fails the ownership
        // test below, so the result is false until SetProductInformation() has been called for
        // this device.
        const tProductInformation* info = Devices[iDev].ProductInformation;
        if (info == nullptr)
            info = Devices[0].ProductInformation;
        // Only a record of the device's own goes out.
        if (info == nullptr || info != Devices[iDev].LocalProductInformation.get())
            return false;
        SetN2kPGN126996(msg, info->N2kVersion, info->ProductCode, info->ModelID.c_str(), info->SwCode.c_str(),
                        info->ModelVersion.c_str(), info->ModelSerialCode.c_str(), info->CertificationLevel,
                        info->LoadEquivalency);
    }
    return SendMsg(msg, iDev);
}

// Sends the heartbeat of each device that is due, in N2km_NodeOnly and N2km_ListenAndNode only.
// Devices with a claim in progress or an interval of 0 are passed over, even with force.
void NMEA2000::SendHeartbeat(bool force)
{
    std::lock_guard<std::recursive_mutex> lock(m_sendMutex);
    if (m_mode != N2km_NodeOnly && m_mode != N2km_ListenAndNode)
        return;
    InitDevices();
    const uint32_t now = NowOfDay();
    for (int i = 0; i < DeviceCount; ++i)
    {
        tNodeDevice& device = Devices[i];
        if (IsAddressClaimStarted(i) || device.HeartbeatInterval == 0)
            continue;
        // 0 stands for "due now" in the two statements below.
        if (force)
            device.NextHeartbeatSentTime = 0;
        if (device.NextHeartbeatSentTime != 0 && device.NextHeartbeatSentTime > now)
            continue;
        // Counts on from the due time and not from now, so a late call does not shift the rhythm:
        // due at 180000 and sent at 180040 with 60000 ms, the next is due at 240000.
        device.NextHeartbeatSentTime = (device.NextHeartbeatSentTime == 0 ? now : device.NextHeartbeatSentTime) +
                                       device.HeartbeatInterval;
        N2KMsg msg;
        SetN2kPGN126993(msg, device.HeartbeatInterval, 0);
        SendMsg(msg, i);
    }
}

// Gives -1 for 254 and 255 at once, because several devices without an address can share 254 and
// none of them may be taken for the owner.
int NMEA2000::FindSourceDeviceIndex(uint8_t address)
{
    if (address >= cNullAddress)
        return -1;
    std::lock_guard<std::recursive_mutex> lock(m_sendMutex);
    InitDevices();
    for (int i = 0; i < DeviceCount; ++i)
        if (Devices[i].N2kSource == address)
            return i;
    return -1;
}

// Reads and clears under one lock, so a change set in between is not lost. One reader gets each
// change; a second one finds the flag cleared.
bool NMEA2000::ReadResetAddressChanged()
{
    std::lock_guard<std::recursive_mutex> lock(m_sendMutex);
    bool changed = AddressChanged;
    AddressChanged = false;
    return changed;
}

bool NMEA2000::ReadResetDeviceInformationChanged()
{
    std::lock_guard<std::recursive_mutex> lock(m_sendMutex);
    bool changed = DeviceInformationChanged;
    DeviceInformationChanged = false;
    return changed;
}

uint8_t NMEA2000::GetNextAddress(int iDev)
{
    std::lock_guard<std::recursive_mutex> lock(m_sendMutex);
    uint8_t address = Devices[iDev].N2kSource;
    // At most once round the range: with every address taken by the other devices the
    // device's own comes back.
    for (int tries = 0; tries < cNullAddress; ++tries)
    {
        // Steps through 0 to 253 and wraps: 253 is followed by 0, and so is 254 for a device
        // without an address.
        address = address + 1 >= cNullAddress ? 0 : static_cast<uint8_t>(address + 1);
        bool taken = false;
        for (int i = 0; i < DeviceCount; ++i)
            if (i != iDev && Devices[i].N2kSource == address)
                taken = true;
        if (!taken)
            break;
    }
    return address;
}

// Counts the addresses from 0 to 253 that no other device of this node holds; its own is included.
// With two devices that both hold an address the result is 253.
int NMEA2000::FreeAddressCount(int iDev)
{
    int taken = 0;
    for (int i = 0; i < DeviceCount; ++i)
        if (i != iDev && Devices[i].N2kSource < cNullAddress)
            ++taken;
    return cNullAddress - taken;
}

void NMEA2000::ParseMessages()
{
    ParseMessages(NowOfDay());
}

// Takes the frames the driver has waiting and uses one time of day for the whole pass. An index of
// MaxN2kCANMsgs means that the frame completed no message, which is normal for the earlier frames
// of a fast packet.
void NMEA2000::ParseMessages(uint32_t nowOfDay)
{
    if (!Open())
        return;
    if (m_anyCannotClaim)
        RetryClaims(nowOfDay);
    uint32_t id = 0;
    uint8_t len = 0;
    uint8_t buf[8];
    while (!Closing && CANGetFrame(id, len, buf))
    {
        uint8_t index = SetN2kCANBufMsg(id, len, buf, nowOfDay);
        if (index >= MaxN2kCANMsgs)
            continue;
        tN2kCANMsg& slot = N2kCANMsgBuf[index];
        bool handled = false;
        // In other modes system messages go to m_msgHandler like the rest, and the node does not
        // react to them.
        if (slot.SystemMessage && (m_mode == N2km_SendOnly || m_mode == N2km_ListenAndSend))
            handled = HandleSystemMessage(slot.N2kMsg);
        if (!handled && m_msgHandler)
            m_msgHandler(slot.N2kMsg);
        if (m_logger != nullptr)
            m_logger->StoreSentence(slot.N2kMsg);
        if (m_productInfo != nullptr)
            m_productInfo->CheckProductInfo(slot.N2kMsg.Source);
        // The consumers above work on the message inside the slot, so it is given back after the
        // last of them. A reference kept beyond this point would see the slot's next message.
        slot.Release();
    }
    if (m_mode == N2km_NodeOnly || m_mode == N2km_ListenAndNode)
        SendHeartbeat(false);
}

// Returns true on each path, so a system message passed here does not reach m_msgHandler; the
// logger and the registry check in ParseMessages() still follow.
bool NMEA2000::HandleSystemMessage(const N2KMsg& msg)
{
    switch (msg.PGN)
    {
    case 59904:
        HandleISORequest(msg);
        return true;
    case 60928:
        HandleISOAddressClaim(msg);
        if (m_productInfo != nullptr)
            m_productInfo->SetUniqueId(msg);
        return true;
    case 65240:
        HandleCommandedAddress(msg);
        return true;
    case 126208:
        HandleGroupFunction(msg);
        return true;
    case 126996:
        if (m_productInfo != nullptr)
            m_productInfo->HandleProductInfo(msg);
        return true;
    default:
        return true; // 59392 and 126464: taken without action
    }
}

// A request to all is answered by each device in turn, one to a single address by the device that
// holds it; for a foreign address nothing is sent.
void NMEA2000::HandleISORequest(const N2KMsg& msg)
{
    uint32_t requestedPGN = 0;
    ParseN2kPGN59904(msg, requestedPGN);
    if (msg.Destination == cBroadcast)
    {
        for (int i = 0; i < DeviceCount; ++i)
            RespondISORequest(msg, requestedPGN, true, i);
        return;
    }
    const int iDev = FindSourceDeviceIndex(msg.Destination);
    if (iDev >= 0)
        RespondISORequest(msg, requestedPGN, false, iDev);
}

// Serves three PGNs itself and offers the rest to m_isoRqstHandler, whose true result means that
// it has answered. If nobody did, a request to this device gets a negative acknowledgement naming
// the PGN, so the requester need not wait for a timeout.
void NMEA2000::RespondISORequest(const N2KMsg& msg, uint32_t requestedPGN, bool toAll, int iDev)
{
    switch (requestedPGN)
    {
    case 126464:
        HandlePGNListRequest(msg.Source, iDev);
        return;
    case 60928:
        SendIsoAddressClaim(cBroadcast, iDev);
        return;
    case 126996:
        // A request to all for product information is answered as one to us.
        SendProductInformation(iDev);
        return;
    default:
        break;
    }
    if (m_isoRqstHandler && m_isoRqstHandler(requestedPGN, msg.Source, iDev))
        return;
    // A request to all for a PGN we do not serve gets no NAK.
    if (toAll)
        return;
    N2KMsg nak;
    SetN2kPGN59392(nak, msg.Source, 1, 0xFF, requestedPGN);
    SendMsg(nak, iDev);
}

// Answers with two messages, the transmit list and the receive list. 126464 is 0x1EE00, with a low
// byte of 0, so SendMsg() leaves the requester as the destination.
void NMEA2000::HandlePGNListRequest(uint8_t requester, int iDev)
{
    EventLogger::LogEventRateLimit(cPGNListRequestLogId, "PGN List Request from %d", static_cast<int>(requester));
    N2KMsg msg;
    SetN2kPGN126464(msg, requester, N2kpgnl_transmit, DefTransmitMessages);
    SendMsg(msg, iDev);
    SetN2kPGN126464(msg, requester, N2kpgnl_receive, DefReceiveMessages);
    SendMsg(msg, iDev);
}

// Settles a conflict when another node claims an address held here. The lower NAME wins: with the
// lower one the device repeats its claim, otherwise it moves to the next address and claims that.
// Claims for addresses not held here need no action, and those from 254 come from nodes without an
// address.
void NMEA2000::HandleISOAddressClaim(const N2KMsg& msg)
{
    try
    {
        if (msg.Source > 253)
            return;
        if (msg.DataLen < 8)
        {
            // Without a whole NAME there is nothing to compare: a short claim moves nobody.
            if (EventLogger::DebugLineDue(cShortClaimLogId))
                EventLogger::Debug("CanBus: address claim of %d bytes from %d dropped", static_cast<int>(msg.DataLen),
                                   static_cast<int>(msg.Source));
            return;
        }
        std::lock_guard<std::recursive_mutex> lock(m_sendMutex);
        const int iDev = FindSourceDeviceIndex(msg.Source);
        if (iDev < 0)
            return;
        int index = 0;
        const uint64_t peerName = msg.GetUInt64(index, 0);
        tNodeDevice& device = Devices[iDev];
        if (peerName > device.DeviceInformation)
        {
            // We win: keep the address and say so again.
            SendIsoAddressClaim(cBroadcast, iDev);
            return;
        }
        // Equal NAMEs would tie again at each address. Raising the device instance in bits 32 to
        // 39 makes them differ; the cast wraps 255 to 0 and keeps the carry out of the function
        // field.
        if (peerName == device.DeviceInformation)
        {
            uint8_t instance = static_cast<uint8_t>((device.DeviceInformation >> 32) & 0xFF);
            instance = static_cast<uint8_t>(instance + 1);
            device.DeviceInformation =
                (device.DeviceInformation & ~(uint64_t{0xFF} << 32)) | (static_cast<uint64_t>(instance) << 32);
        }
        // An address held past its claim starts a new count of the addresses lost.
        const uint32_t now = NowOfDay();
        // The age is tested as well as the stamp, because the stamp of a finished claim stays
        // until ClaimInProgress() is asked. This has to come before StartAddressClaim(), which
        // sets a new stamp.
        if (device.AddressClaimStarted == 0 || AgeOfDay(device.AddressClaimStarted, now) > cAddressClaimMs)
            device.AddressesLost = 0;
        // Remembers the address where this run of losses began; RetryClaims() starts again from
        // it.
        if (device.AddressesLost == 0)
            device.LostFrom = device.N2kSource;
        ++device.AddressesLost;
        AddressChanged = true;
        // A node with one device has 254 addresses to try, so after 254 losses in a row each has
        // been lost once. Without this limit the device would go round the range for ever, sending
        // claims.
        if (device.AddressesLost >= FreeAddressCount(iDev))
        {
            CannotClaim(iDev, now);
            m_anyCannotClaim = true;
            return;
        }
        // The address is changed before the claim, which is sent from N2kSource.
        device.N2kSource = GetNextAddress(iDev);
        StartAddressClaim(iDev);
    }
    catch (const std::exception& e)
    {
        EventLogger::ErrorRateLimit(cClaimExceptionLogId, "Exception Caught in NMEA2000 ISO Address Claim %s", e.what());
    }
}

// Lets another node assign an address. The nine bytes are the 8-byte NAME of the device meant and
// the new address; a NAME that is not exactly the device's own is ignored, as is the address it
// already has.
void NMEA2000::HandleCommandedAddress(const N2KMsg& msg)
{
    if (msg.DataLen != 9)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_sendMutex);
    const int iDev = msg.Destination == cBroadcast ? 0 : FindSourceDeviceIndex(msg.Destination);
    if (iDev < 0)
        return;
    int index = 0;
    const uint64_t name = msg.GetUInt64(index, 0);
    // GetUInt64() has moved index past the NAME, so this reads the ninth byte.
    const uint8_t address = msg.GetByte(index);
    tNodeDevice& device = Devices[iDev];
    if (name != device.DeviceInformation || address == device.N2kSource)
        return;
    if (address >= cNullAddress)
    {
        // 254 and 255 cannot be a source: the node would fall silent on the bus.
        if (EventLogger::DebugLineDue(cCommandedAddressLogId))
            EventLogger::Debug("CanBus: commanded address %d from %d refused", static_cast<int>(address),
                               static_cast<int>(msg.Source));
        return;
    }
    device.N2kSource = address;
    device.AddressesLost = 0;
    // Ends a wait after a failed claim; otherwise RetryClaims() would later put LostFrom in place
    // of the commanded address.
    device.CannotClaimSince = 0;
    StartAddressClaim(iDev);
    AddressChanged = true;
}

// Parses once and passes the function code and PGN to each device addressed. Messages that do not
// parse get no reply from here.
void NMEA2000::HandleGroupFunction(const N2KMsg& msg)
{
    if (msg.Destination == cNullAddress)
        return;
    uint8_t code = 0;
    uint32_t pgn = 0;
    if (!tN2kGroupFunctionHandler::Parse(msg, code, pgn))
        return;
    if (msg.Destination == cBroadcast)
    {
        for (int i = 0; i < DeviceCount; ++i)
            RespondGroupFunction(msg, code, pgn, i);
        return;
    }
    const int iDev = FindSourceDeviceIndex(msg.Destination);
    if (iDev >= 0)
        RespondGroupFunction(msg, code, pgn, iDev);
}

// The first handler for the PGN, or with PGN 0 for any, takes the message and ends the search, so
// the order in the chain decides between two that match.
void NMEA2000::RespondGroupFunction(const N2KMsg& msg, uint8_t functionCode, uint32_t pgn, int iDev)
{
    for (tN2kGroupFunctionHandler* handler = m_groupFunctionHandlers.get(); handler != nullptr;
         handler = handler->pNext.get())
        if (handler->GetPGN() == pgn || handler->GetPGN() == 0)
        {
            handler->Handle(msg, functionCode, pgn, iDev);
            return;
        }
}

// The result says whether the PGN is listed, and fastPacket is filled in for unlisted ones too: a
// proprietary fast packet gives false with fastPacket true and can still be assembled. Both
// outputs are set on each path, also for PGN 0.
bool NMEA2000::CheckKnownMessage(uint32_t pgn, bool& systemMessage, bool& fastPacket)
{
    systemMessage = false;
    fastPacket = false;
    if (pgn == 0)
        return false;
    const std::vector<KnownPgn>& known = KnownPgns();
    auto entry = std::lower_bound(known.begin(), known.end(), pgn,
                                  [](const KnownPgn& k, uint32_t value) { return k.pgn < value; });
    if (entry != known.end() && entry->pgn == pgn)
    {
        systemMessage = entry->system;
        fastPacket = entry->fastPacket;
        return true;
    }
    fastPacket = IsProprietaryFastPacketMessage(pgn);
    return false;
}

bool NMEA2000::IsFastPacket(uint32_t pgn)
{
    return InList(pgn, FastPacketSystemMessages) || IsProprietaryFastPacketMessage(pgn) ||
           InList(pgn, DefFastPacketMessages);
}

// Works only until the buffer exists, because slots in use must not move. A size of 1 is refused,
// since slot cSingleFrameSlot is never given to a fast packet and none would be left.
void NMEA2000::SetN2kCANMsgBufSize(uint8_t count)
{
    if (N2kCANMsgBuf.empty() && count > 1)
        MaxN2kCANMsgs = count;
}

void NMEA2000::InitCANMsgBuf()
{
    if (!N2kCANMsgBuf.empty())
        return;
    N2kCANMsgBuf.resize(MaxN2kCANMsgs);
    for (tN2kCANMsg& slot : N2kCANMsgBuf)
        slot.Release();
    // Nothing above the single-frame slot has been used yet, so the first search for a packet ends
    // at once.
    m_slotsTaken = cSingleFrameSlot + 1;
}

// Prefers a slot that is free, ready or timed out, and otherwise gives up an unfinished packet, so
// a new packet always finds a place. The caller resets the slot with StartSlot().
uint8_t NMEA2000::NewFastPacketSlot(uint32_t now)
{
    uint8_t oldest = MaxN2kCANMsgs;
    for (uint8_t i = cSingleFrameSlot + 1; i < MaxN2kCANMsgs; ++i)
    {
        const tN2kCANMsg& slot = N2kCANMsgBuf[i];
        const bool stale = !slot.FreeMessage && !slot.Ready && AgeOfDay(slot.N2kMsg.MsgTime, now) > cSlotTimeoutMs;
        if (stale)
            EventLogger::ErrorRateLimit(cFastPacketUnfinishedLogId,
                                        "NMEA 2000 fast packet lost: PGN %u from %u ended after frame %u, no frame "
                                        "for %u ms",
                                        static_cast<unsigned>(slot.N2kMsg.PGN), static_cast<unsigned>(slot.N2kMsg.Source),
                                        static_cast<unsigned>(slot.LastFrame),
                                        static_cast<unsigned>(AgeOfDay(slot.N2kMsg.MsgTime, now)));
        if (slot.FreeMessage || slot.Ready || stale)
        {
            // TakeFastPacketFrame() searches only below m_slotsTaken, so a packet in a higher slot
            // would not be found for its next frame without this.
            if (i >= m_slotsTaken)
                m_slotsTaken = static_cast<uint8_t>(i + 1);
            return i;
        }
        // LastUse comes from the running count m_framesTaken and not from the clock, so it also
        // orders frames that arrived in the same millisecond or on both sides of midnight.
        if (oldest == MaxN2kCANMsgs || slot.LastUse < N2kCANMsgBuf[oldest].LastUse)
            oldest = i;
    }
    // Every slot holds an unfinished packet still in time: the one that waited
    // longest for its next frame is given up.
    EventLogger::ErrorRateLimit(cBufferReusedLogId, "Ran out of free CANbus buffers. Reused the oldest");
    return oldest;
}

bool NMEA2000::FindFreeCANMsgIndex(uint32_t, uint8_t, uint8_t& index)
{
    InitCANMsgBuf();
    index = cSingleFrameSlot;
    return true;
}

// Clears what the slot's last message left behind and marks it as taken but not complete. The
// caller still has to fill in data, length and time, and SequenceId for a fast packet.
void NMEA2000::StartSlot(tN2kCANMsg& slot, uint8_t priority, uint32_t pgn, uint8_t source, uint8_t destination,
                         bool known, bool system)
{
    slot.FreeMessage = false;
    slot.Ready = false;
    slot.KnownMessage = known;
    slot.SystemMessage = system;
    // Clear rather than Init: the caller stamps the slot with the frame's time, so the
    // clock is read once per frame.
    slot.N2kMsg.Clear();
    slot.N2kMsg.Priority = static_cast<uint8_t>(priority & 0x7);
    slot.N2kMsg.PGN = pgn;
    slot.N2kMsg.Source = source;
    slot.N2kMsg.Destination = destination;
    slot.CopiedLen = 0;
    slot.LastFrame = 0;
    slot.FirstFrameSeen = false;
}

uint8_t NMEA2000::SetN2kCANBufMsg(uint32_t canId, uint8_t len, const uint8_t* buf)
{
    return SetN2kCANBufMsg(canId, len, buf, NowOfDay());
}

// Returns the slot of a completed message, or MaxN2kCANMsgs when there is none yet or the frame
// was dropped. A single-frame result has to be used before the next call, because the following
// single frame overwrites the same slot.
uint8_t NMEA2000::SetN2kCANBufMsg(uint32_t canId, uint8_t len, const uint8_t* buf, uint32_t now)
{
    InitCANMsgBuf();
    if (Closing)
        return MaxN2kCANMsgs;
    if (len > 8 || (len > 0 && buf == nullptr))
        return MaxN2kCANMsgs;

    uint8_t priority;
    uint32_t pgn;
    uint8_t source;
    uint8_t destination;
    N2KUtils::CanIdToN2k(canId, priority, pgn, source, destination);
    // The frames of a fast packet come in a row: their PGN is looked up once.
    if (pgn != m_lastPgn.pgn)
    {
        m_lastPgn.pgn = pgn;
        m_lastPgn.known = CheckKnownMessage(pgn, m_lastPgn.system, m_lastPgn.fastPacket);
    }
    // With this option unlisted PGNs stop here, before they take a slot, including proprietary
    // fast packets.
    if (!m_lastPgn.known && (N2kReceiveOptions & cRecvOptionDropUnlisted) != 0)
        return MaxN2kCANMsgs;
    if (m_lastPgn.fastPacket)
        return TakeFastPacketFrame(priority, pgn, source, destination, len, buf, now);

    // A single-frame message is complete at once, in the slot no fast packet takes.
    tN2kCANMsg& slot = N2kCANMsgBuf[cSingleFrameSlot];
    StartSlot(slot, priority, pgn, source, destination, m_lastPgn.known, m_lastPgn.system);
    slot.FirstFrameSeen = true;
    N2KUtils::CopyBufToCANMsg(slot, 0, len, buf);
    slot.N2kMsg.DataLen = len;
    slot.N2kMsg.MsgTime = now;
    slot.Ready = true;
    return cSingleFrameSlot;
}

// Adds one frame to the packet of its source and PGN. Frame 0 opens the packet and gives its
// length; each later frame must carry the same sequence number and the next counter. A gap, a
// change of sequence or a timeout drops the whole packet, and its remaining frames then find no
// slot and are dropped as well.
uint8_t NMEA2000::TakeFastPacketFrame(uint8_t priority, uint32_t pgn, uint8_t source, uint8_t destination,
                                      uint8_t len, const uint8_t* buf, uint32_t now)
{
    if (len < 1)
        return MaxN2kCANMsgs;
    // Byte 0 holds the sequence number in its top three bits and the frame counter in the lower
    // five: 0x43 is frame 3 of sequence 2.
    const uint8_t sequence = static_cast<uint8_t>(buf[0] >> 5);
    const uint8_t counter = static_cast<uint8_t>(buf[0] & 0x1F);
    // Frame 0 also needs byte 1, the length of the whole message.
    if (counter == 0 && len < 2)
        return MaxN2kCANMsgs;
    // The packet of this source and PGN being assembled: one at a time for each. Slots
    // never taken are free: the search ends at the last one that ever was.
    uint8_t index = MaxN2kCANMsgs;
    for (uint8_t i = cSingleFrameSlot + 1; i < m_slotsTaken; ++i)
    {
        const tN2kCANMsg& slot = N2kCANMsgBuf[i];
        if (!slot.FreeMessage && !slot.Ready && slot.N2kMsg.PGN == pgn && slot.N2kMsg.Source == source)
        {
            index = i;
            break;
        }
    }

    if (counter == 0)
    {
        // A first frame starts the packet anew, whatever the source left unfinished.
        if (index == MaxN2kCANMsgs)
            index = NewFastPacketSlot(now);
        tN2kCANMsg& slot = N2kCANMsgBuf[index];
        StartSlot(slot, priority, pgn, source, destination, m_lastPgn.known, m_lastPgn.system);
        slot.SequenceId = sequence;
        N2KUtils::CopyBufToCANMsg2(slot, 2, len, buf);
        slot.FirstFrameSeen = true;
        // The announced length decides in AllFramesTaken() how many frames to wait for; up to 6
        // bytes are complete with this frame.
        slot.N2kMsg.DataLen = buf[1];
    }
    else
    {
        // A frame without its packet (the first frame was lost, or the packet ended) is
        // dropped: a packet is made only of frames that continue it.
        if (index == MaxN2kCANMsgs)
            return MaxN2kCANMsgs;
        tN2kCANMsg& slot = N2kCANMsgBuf[index];
        // Tested before the sequence, since sequence numbers repeat after eight packets and an old
        // remainder could otherwise be continued by a much later packet.
        if (AgeOfDay(slot.N2kMsg.MsgTime, now) > cSlotTimeoutMs)
        {
            EventLogger::ErrorRateLimit(cFastPacketLateLogId,
                                        "NMEA 2000 fast packet lost: PGN %u from %u, frame %u came %u ms after frame %u",
                                        static_cast<unsigned>(pgn), static_cast<unsigned>(source),
                                        static_cast<unsigned>(counter),
                                        static_cast<unsigned>(AgeOfDay(slot.N2kMsg.MsgTime, now)),
                                        static_cast<unsigned>(slot.LastFrame));
            slot.Release();
            return MaxN2kCANMsgs;
        }
        // A repeated frame is dropped without harm to the packet. If its bytes differ it fails the
        // next test, because its counter is not one higher, and the packet is lost.
        const bool sameSequence = slot.SequenceId == sequence;
        if (sameSequence && counter == slot.LastFrame && RepeatsLastFrame(slot, len, buf))
            return MaxN2kCANMsgs;
        if (!sameSequence || counter != slot.LastFrame + 1)
        {
            EventLogger::ErrorRateLimit(cFastPacketLostLogId,
                                        "NMEA 2000 fast packet lost: PGN %u from %u, frame %u of sequence %u after "
                                        "frame %u of sequence %u",
                                        static_cast<unsigned>(pgn), static_cast<unsigned>(source),
                                        static_cast<unsigned>(counter), static_cast<unsigned>(sequence),
                                        static_cast<unsigned>(slot.LastFrame), static_cast<unsigned>(slot.SequenceId));
            slot.Release();
            return MaxN2kCANMsgs;
        }
        N2KUtils::CopyBufToCANMsg2(slot, 1, len, buf);
        slot.LastFrame = counter;
    }
    tN2kCANMsg& slot = N2kCANMsgBuf[index];
    // The time feeds the timeout and the count feeds the choice in NewFastPacketSlot(); both are
    // renewed only by frames that were accepted.
    slot.N2kMsg.MsgTime = now;
    slot.LastUse = ++m_framesTaken;
    slot.Ready = AllFramesTaken(slot);
    return slot.Ready ? index : MaxN2kCANMsgs;
}

// Hands out 0 to 7 in a circle. When another thread was faster, compare_exchange_weak loads the
// new value into current and the loop tries again, so two threads do not take the same step.
uint8_t NMEA2000::NextSendOrder()
{
    uint8_t current = s_SendOrder.load();
    while (!s_SendOrder.compare_exchange_weak(current, static_cast<uint8_t>((current + 1) & 0x7)))
    {
    }
    return current;
}

// Cuts the message into frames and sends them without the checks of SendMsg(). The caller holds
// the lock, which keeps frames of other messages from this node out of the middle of a packet.
bool NMEA2000::SendMsgFrames(const N2KMsg& msg)
{
    const uint32_t id = N2KUtils::N2ktoCanID(msg.Priority, msg.PGN, msg.Source, msg.Destination);
    const int dataLen = msg.ValidDataLen();
    const int pgn = static_cast<int>(msg.PGN);
    // Length alone does not decide: a receiver expects the counter byte in a fast-packet PGN
    // however short the message is.
    if (dataLen <= 8 && !IsFastPacket(msg.PGN))
    {
        if (CANSendFrame(id, static_cast<uint8_t>(dataLen), msg.Data, true))
            return true;
        EventLogger::ErrorRateLimit(cSendFailedLogId, "PGN %d send failed", pgn);
        return false;
    }

    // The number fills the top three bits and the frame index the lower five: sequence 5 gives
    // 0xA0, and its frame 2 starts with 0xA2.
    const uint8_t sequence = static_cast<uint8_t>(NextSendOrder() << 5);
    // 20 bytes give 13 / 7 + 2 = 3 frames, carrying 6, 7 and 7 bytes.
    const int frames = (dataLen - 7) / 7 + 2;
    int taken = 0;
    for (int frame = 0; frame < frames; ++frame)
    {
        uint8_t buf[8] = {};
        buf[0] = static_cast<uint8_t>(sequence | frame);
        int at = 1;
        // The length byte takes one place in frame 0, which leaves 6 for data; later frames have
        // 7.
        if (frame == 0)
            buf[at++] = static_cast<uint8_t>(dataLen);
        for (; at < 8 && taken < dataLen; ++at)
            buf[at] = msg.Data[taken++];
        // After a failed frame the rest is useless to a receiver, which accepts no gaps, so the
        // packet is abandoned; sending the message again uses a new sequence number.
        if (!CANSendFrame(id, 8, buf, true))
        {
            EventLogger::ErrorRateLimit(cFastPacketSendFailedLogId, "PGN %d fastpacket send failed", pgn);
            return false;
        }
    }
    return true;
}

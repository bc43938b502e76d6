#pragma once

#include "n2k/N2KMsg.h"
#include "n2k/N2kCANMsg.h"
#include "n2k/ProductInfo.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class ConfigManager;
class DatabaseAccess;
class DataItem;
class N2kLogger;
class tN2kGroupFunctionHandler;
template <typename T>
class MessageQueue;

// How the node takes part in the bus.
enum tN2kMode : uint8_t
{
    N2km_ListenOnly = 0,    // sends nothing
    N2km_NodeOnly = 1,      // sends, heartbeat, no address claim
    N2km_ListenAndNode = 2, // as 1
    N2km_SendOnly = 3,      // sends, claims its address, answers system messages
    N2km_ListenAndSend = 4, // as 3; the mode of this system
};

// One internal device of the node.
struct tNodeDevice
{
    uint8_t N2kSource = 0;
    uint64_t DeviceInformation = 0; // the NAME
    const tProductInformation* ProductInformation = nullptr;
    std::unique_ptr<tProductInformation> LocalProductInformation;
    uint32_t AddressClaimStarted = 0; // ms of the day the last claim went out; 0: none in progress
    // Addresses lost to peers since the device last held one, and the address it held
    // (or was given) before the first of them.
    int AddressesLost = 0;
    uint8_t LostFrom = 0;
    uint32_t CannotClaimSince = 0; // ms of the day it gave up (on the null address); 0: it has not
    uint32_t HeartbeatInterval = 60000;
    uint32_t DefaultHeartbeatInterval = 60000;
    uint32_t NextHeartbeatSentTime = 60000;
};

// The NMEA 2000 node, abstract over its CAN driver: its identity (NAME, product
// information, address), the address claim and its defence, the answers to ISO
// requests, commanded addresses and group functions, the assembly of received frames
// into messages and the sending of messages as single frames or fast packets.
//
// Sends come from several threads; one mutex serialises them with the claim state, so
// fast packets never share a sequence id and the driver builds one frame at a time.
// Lock order: the node's send lock, then the registry's lock; the registry never calls
// the node while it holds its own.
class NMEA2000
{
public:
    // Receive slots: the single-frame slot and 32 for fast packets being assembled.
    static constexpr uint8_t cDefaultMaxN2kCANMsgs = 33;
    // The slot of every single-frame message: it never waits for the fast packets.
    static constexpr uint8_t cSingleFrameSlot = 0;
    // A fast packet whose last frame is older than this is lost: its slot is free. The
    // frames of a fast packet need not follow each other closely (a busy bus, a gateway
    // or the board link that batches frames): a receiver waits as long as ISO 11783-3
    // gives a multi-packet transfer between two of its frames (T1, 750 ms).
    static constexpr uint32_t cSlotTimeoutMs = 750;
    // A claim holds back other sends this long.
    static constexpr uint32_t cAddressClaimMs = 250;
    // A device that lost every address it could take sits on the null address (254),
    // from which it sends only its cannot-claim claim, and claims again after this long.
    static constexpr uint32_t cClaimRetryMs = 60000;

    // Rate-limit ids of the event-log lines that other nodes can cause.
    static constexpr int cAddressClaimLogId = 0xB410;
    static constexpr int cCannotClaimLogId = 0xB411;
    static constexpr int cProductInfoRequestLogId = 0xB412;
    static constexpr int cAddressClaimRequestLogId = 0xB413;
    static constexpr int cShortClaimLogId = 0xB414;
    static constexpr int cClaimExceptionLogId = 0xB415;
    static constexpr int cCommandedAddressLogId = 0xB416;
    static constexpr int cBufferReusedLogId = 0xB417;
    static constexpr int cSendFailedLogId = 0xB418;
    static constexpr int cFastPacketSendFailedLogId = 0xB419;
    static constexpr int cFastPacketLostLogId = 0xB41A;
    static constexpr int cFastPacketLateLogId = 0xB41B;
    static constexpr int cFastPacketUnfinishedLogId = 0xB41C;
    using MsgHandler = std::function<void(const N2KMsg&)>;
    using ISORqstHandler = std::function<bool(uint32_t pgn, uint8_t requester, int iDev)>;

    // The node with its device registry, which it owns, and the traffic monitor that
    // sees every complete received message.
    NMEA2000(ConfigManager& config, DatabaseAccess* database, MessageQueue<DataItem>* messageQueue,
             N2kLogger& logger);
    virtual ~NMEA2000();
    NMEA2000(const NMEA2000&) = delete;
    NMEA2000& operator=(const NMEA2000&) = delete;

    // The CAN driver: send one frame, open, fetch the next received frame (false when
    // none is waiting).
    virtual bool CANSendFrame(uint32_t id, uint8_t len, const uint8_t* buf, bool wait) = 0;
    virtual bool CANOpen() = 0;
    virtual bool CANGetFrame(uint32_t& id, uint8_t& len, uint8_t* buf) = 0;

    // --- Identity and configuration ---
    void SetProductInformation(const char* modelSerialCode, uint16_t productCode, const char* modelID,
                               const char* swCode, const char* modelVersion, uint8_t loadEquivalency,
                               uint16_t n2kVersion, uint8_t certificationLevel, int iDev = 0);
    void SetDeviceInformation(uint32_t uniqueNumber, uint8_t deviceFunction, uint8_t deviceClass,
                              uint16_t manufacturerCode, uint8_t industryGroup, int iDev = 0);
    void SetDeviceInformationInstances(uint8_t deviceInstanceLower, uint8_t deviceInstanceUpper,
                                       uint8_t systemInstance, int iDev = 0);
    void SetMode(tN2kMode mode, uint32_t address);
    void InitDevices();
    void SetHeartbeatInterval(uint32_t interval, bool setAsDefault = false, int iDev = -1);
    void SetMsgHandler(MsgHandler handler) { m_msgHandler = std::move(handler); }
    void SetISORqstHandler(ISORqstHandler handler) { m_isoRqstHandler = std::move(handler); }
    // Appends to the group-function chain, which the node then owns; null is ignored.
    void AddGroupFunctionHandler(tN2kGroupFunctionHandler* handler);

    uint64_t GetDeviceName(int iDev = 0);
    uint8_t GetN2kSource(int iDev = 0);
    tN2kMode GetMode() const { return m_mode; }
    int GetDeviceCount() const { return DeviceCount; }
    ProductInfo* GetProductInfo() { return m_productInfo.get(); }

    // --- Operation ---
    bool Open();
    bool IsOpen() const { return OpenState.load(); }
    // Takes every waiting frame and handles the complete messages. The frames count as
    // received now, or at nowOfDay (milliseconds of the day) when the caller knows when.
    void ParseMessages();
    void ParseMessages(uint32_t nowOfDay);
    // Sends from device iDev (-1: with the message's own source), which it writes into
    // the message, as do the destination rules. False when refused or the driver failed.
    bool SendMsg(N2KMsg& msg, int iDev = -1);
    bool SendFrame(uint32_t id, uint8_t len, const uint8_t* buf);
    void SendIsoAddressClaim(uint8_t destination = 0xFF, int iDev = -1);
    void StartAddressClaim(int iDev = -1);
    bool IsAddressClaimStarted(int iDev);
    bool SendProductInformation(int iDev = 0);
    void SendHeartbeat(bool force = false);
    void SendProductInfoRequest(uint8_t address);
    void SendISOAddressClaimRequest(uint8_t address);

    int FindSourceDeviceIndex(uint8_t address);
    bool IsMySource(uint8_t address) { return FindSourceDeviceIndex(address) >= 0; }
    bool ReadResetAddressChanged();
    bool ReadResetDeviceInformationChanged();
    // The next address after the device's own (253 is followed by 0) that no other
    // internal device uses.
    uint8_t GetNextAddress(int iDev);

    void RespondGroupFunction(const N2KMsg& msg, uint8_t functionCode, uint32_t pgn, int iDev);
    void HandleGroupFunction(const N2KMsg& msg);

    // --- Frames ---
    // Known (listed) PGNs; system tells a system message, fastPacket how it travels.
    static bool CheckKnownMessage(uint32_t pgn, bool& systemMessage, bool& fastPacket);
    // Whether the PGN goes out as a fast packet whatever its length.
    static bool IsFastPacket(uint32_t pgn);

    // Number of receive slots, the single-frame slot among them (at least 2); takes
    // effect only before the slots exist.
    void SetN2kCANMsgBufSize(uint8_t count);
    // Creates the receive slots, all free, once.
    void InitCANMsgBuf();
    uint8_t GetMaxN2kCANMsgs() const { return MaxN2kCANMsgs; }

    // Takes one received frame. Returns the index of the slot that now holds a complete
    // message, or MaxN2kCANMsgs when none is complete yet or the frame was dropped.
    // The caller handles the message before it passes the next frame (a complete
    // message's slot is taken again from then on) and releases the slot.
    //
    // A single-frame message is complete at once in the single-frame slot. A fast packet
    // is assembled in a slot of its own, one at a time for each source and PGN, from
    // frames whose counters follow each other: a first frame starts it anew, a frame
    // that repeats the last one is passed over, and any other frame that does not follow
    // ends it as lost. A first frame that finds every fast-packet slot busy takes the
    // one whose last frame came longest ago.
    uint8_t SetN2kCANBufMsg(uint32_t canId, uint8_t len, const uint8_t* buf);
    // As above, for a frame received at nowOfDay (milliseconds of the day).
    uint8_t SetN2kCANBufMsg(uint32_t canId, uint8_t len, const uint8_t* buf, uint32_t nowOfDay);
    // The slot for a single-frame message: always the single-frame slot.
    bool FindFreeCANMsgIndex(uint32_t pgn, uint8_t source, uint8_t& index);
    tN2kCANMsg& CANMsgSlot(uint8_t index) { return N2kCANMsgBuf[index]; }

    // Sends the message as one frame or as a fast packet through CANSendFrame. A
    // refused frame is logged and ends the message; false then.
    bool SendMsgFrames(const N2KMsg& msg);

    // Takes the process-wide fast-packet sequence id (0..7) and advances it; safe from
    // any number of sending threads.
    static uint8_t NextSendOrder();

    // Receive option: drop the frames of unlisted PGNs.
    static constexpr uint32_t cRecvOptionDropUnlisted = 0x10;
    uint32_t N2kReceiveOptions = 11;

protected:
    // A node with neither registry nor traffic monitor, for drivers tested on their own.
    NMEA2000();

    std::vector<tN2kCANMsg> N2kCANMsgBuf;
    uint8_t MaxN2kCANMsgs = cDefaultMaxN2kCANMsgs;
    uint8_t m_slotsTaken = 1; // fast-packet slots from 1 up to here have held a message
    uint64_t m_framesTaken = 0; // fast-packet frames taken, for the age order of the slots
    // What CheckKnownMessage said of the PGN of the last frame taken (frames are taken
    // one at a time, on the delivering thread).
    struct PgnKind
    {
        uint32_t pgn = 0xFFFFFFFF;
        bool known = false;
        bool system = false;
        bool fastPacket = false;
    } m_lastPgn;
    // Set by a driver's destructor: Open and the receive operations then do nothing.
    std::atomic<bool> Closing{false};

private:
    // Takes one frame of a fast packet; the index of the slot of a complete message, else
    // MaxN2kCANMsgs.
    uint8_t TakeFastPacketFrame(uint8_t priority, uint32_t pgn, uint8_t source, uint8_t destination, uint8_t len,
                                const uint8_t* buf, uint32_t now);
    // The slot for a new fast packet: a free one (or one whose message is complete or
    // lost), else the one whose last frame came longest ago, whose packet then ends.
    uint8_t NewFastPacketSlot(uint32_t now);
    static void StartSlot(tN2kCANMsg& slot, uint8_t priority, uint32_t pgn, uint8_t source, uint8_t destination,
                          bool known, bool system);

    bool ValidDevice(int iDev) const { return iDev >= 0 && iDev < DeviceCount; }
    // Ends the claim of the device when it is older than 250 ms; true while it goes on.
    // A claim that ends is recorded in pending (address and NAME) for the registry.
    bool ClaimInProgress(int iDev, uint32_t now, std::vector<std::pair<uint8_t, uint64_t>>& pending);
    void ReportClaims(const std::vector<std::pair<uint8_t, uint64_t>>& pending);
    // Moves the device to the null address and sends its cannot-claim claim.
    void CannotClaim(int iDev, uint32_t now);
    // Starts the claim again of each device that gave up long enough ago.
    void RetryClaims(uint32_t now);
    // Addresses the device may take: those below the null address that no other
    // internal device uses.
    int FreeAddressCount(int iDev);
    // Its debug line is what, with the address, under the rate-limit id logId.
    void SendRawRequest(uint8_t address, const uint8_t* pgnBytes, int logId, const char* what);
    bool HandleSystemMessage(const N2KMsg& msg);
    void HandleISORequest(const N2KMsg& msg);
    void RespondISORequest(const N2KMsg& msg, uint32_t requestedPGN, bool toAll, int iDev);
    void HandlePGNListRequest(uint8_t requester, int iDev);
    void HandleISOAddressClaim(const N2KMsg& msg);
    void HandleCommandedAddress(const N2KMsg& msg);

    std::recursive_mutex m_sendMutex; // sends, device records and claim state
    std::unique_ptr<tNodeDevice[]> Devices;
    int DeviceCount = 1;
    tN2kMode m_mode = N2km_ListenOnly;
    std::atomic<bool> OpenState{false}; // set once, under m_sendMutex
    bool AddressChanged = false;
    std::atomic<bool> m_anyCannotClaim{false}; // a device waits to claim again
    bool DeviceInformationChanged = false;
    N2kLogger* m_logger = nullptr;
    std::unique_ptr<ProductInfo> m_productInfo;
    MsgHandler m_msgHandler;
    ISORqstHandler m_isoRqstHandler;
    std::unique_ptr<tN2kGroupFunctionHandler> m_groupFunctionHandlers;
    bool m_defaultHandlersAdded = false;
    tProductInformation DefProductInformation;

    static std::atomic<uint8_t> s_SendOrder;
};

#pragma once

#include "core/MessageQueue.h"
#include "link/COZLinkHandler.h"
#include "link/OZ_Protocol_Header.h"
#include "link/ProtocolMessage.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

class DataItem;
class RequestHandler;

// The one entry of every received board-link message, whatever carried it (multicast,
// LAN inputs, traffic-log replay). Checks the header against the bytes received,
// drops what is not for this processor or is damaged, and dispatches by message type:
// data and status become bus items, requests, services and pings go to the request
// handler, acknowledgements release the waiting sender. Calls take turns on one mutex.
class OZProtocolHandler
{
public:
    static constexpr int cUnknownLinkLogId = 0xB220;

    OZProtocolHandler(MessageQueue<DataItem>* messageQueue, RequestHandler* requestHandler);
    ~OZProtocolHandler();

    // May shorten the message's length by the two trailer bytes.
    void ProcessMessage(ProtocolMessage& message);
    // The datagrams a reader received at once, processed in their order as by
    // ProcessMessage; their bus items are published together at the end, after the
    // handler's lock is released (the bus may deliver them on the caller's thread).
    void ProcessMessages(ProtocolMessage* messages, size_t count);

    // Registers the flag that a resending sender waits on under the sequence number and
    // the recipient (sender id and instance) of its message. Only an acknowledgement with
    // that number from that device sets it; a recipient or instance 0xFF (everyone)
    // takes the acknowledgement of any device or instance.
    static void RegisterAck(unsigned char sequence, unsigned char recipient, unsigned char recipientInstance,
                            std::shared_ptr<std::atomic<bool>> flag);
    // Erases the registrations whose flag is set. Once a second, from the maintenance loop.
    void Maintenance();
    static size_t GetAwaitingAckCount();

    // True when the last two bytes are the version-2 trailer of the bytes before them.
    static bool ValidateChecksum(const ProtocolMessage& message);

private:
    void Dispatch(ProtocolMessage& message);
    // The item to fill next: a cleared one whose value storage is reused, stamped with
    // ReceiveTime().
    DataItem& NextItem();
    // Milliseconds since the epoch at which the datagram being handled was received.
    int64_t ReceiveTime();
    bool ProcessHeader(ProtocolMessage& message, OZ_Protocol_Header& header);
    bool HandleDataMessage(ProtocolMessage& message, const OZ_Protocol_Header& header);
    void HandleRawDataMessage(ProtocolMessage& message, const OZ_Protocol_Header& header);
    void HandleRequestMessage(ProtocolMessage& message, const OZ_Protocol_Header& header);
    void HandleServiceMessage(ProtocolMessage& message, const OZ_Protocol_Header& header);
    void HandlePingRequest(ProtocolMessage& message, const OZ_Protocol_Header& header);
    void HandleAck(ProtocolMessage& message, const OZ_Protocol_Header& header);
    // In a batch, the item of the CAN frames just before this link 'C' message when it
    // holds whole frames only and has their origin and room for its fields; the message's
    // fields then join it.
    DataItem* FramesToJoin(const OZ_Protocol_Header& header);
    // Parsed: the message's frames joined previous. Malformed: refused (logged). Empty:
    // nothing joined, the message is handled on its own (no fields, or not whole frames).
    COZLinkHandler::eFieldList JoinFrames(DataItem& previous, const OZ_Protocol_Header& header, int length,
                                          const unsigned char* payload);
    // True when the item's values from start on are whole CAN frames (each the four parts).
    static bool WholeFrames(const DataItem& item, size_t start);
    static constexpr size_t cMaxJoinedFrameValues = 64; // 16 frames of four values
    void Publish(DataItem& item);
    bool StoreBlob(DataItem& item, const ProtocolMessage& message, const OZ_Protocol_Header& header);

    MessageQueue<DataItem>* m_messageQueue;
    RequestHandler* m_requestHandler;
    std::mutex m_mutex;
    // Guarded by m_mutex: items to fill and publish; the first m_used are filled and
    // wait for the end of the batch.
    std::vector<DataItem> m_items;
    size_t m_used = 0;
    bool m_batching = false;
    bool m_wholeFrames = false; // the last link 'C' item made holds whole frames only
    int64_t m_receiveTime = 0;
    // Held while a batch is filled and published: the filled items move to
    // m_publishing and are published without m_mutex.
    std::mutex m_publishMutex;
    std::vector<DataItem> m_publishing;

    // Sequence number, recipient, recipient instance.
    using AckKey = std::tuple<unsigned char, unsigned char, unsigned char>;
    static std::map<AckKey, std::shared_ptr<std::atomic<bool>>> awaitingACK;
    static std::mutex m_awaitingAckMutex;
};

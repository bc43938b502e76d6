#include "n2k/NMEA2000.h"

#include "core/EventLogger.h"
#include "core/TimeUtility.h"
#include "n2k/N2KUtils.h"

#include <cstring>

namespace
{
// Zero-terminated lists of the PGNs the node knows.
const uint32_t DefSingleFrameMessages[] = {126992, 127245, 127250, 127251, 127257, 127488, 127493, 127501,
                                           127505, 127508, 127513, 128259, 128267, 129025, 129026, 129283,
                                           130306, 130310, 130311, 130312, 130314, 130316, 0};
const uint32_t DefFastPacketMessages[] = {126720, 126996, 126998, 127237, 127489, 127506, 128275,
                                          129029, 129038, 129039, 129284, 129285, 129540, 129794,
                                          129809, 129810, 130074, 130845, 130850, 130851, 0};
const uint32_t SingleFrameSystemMessages[] = {59392, 59904, 60928, 0};
const uint32_t FastPacketSystemMessages[] = {65240, 126208, 126464, 126996, 0};

bool InList(uint32_t pgn, const uint32_t* list)
{
    for (int i = 0; list[i] != 0; ++i)
        if (list[i] == pgn)
            return true;
    return false;
}

uint32_t NowOfDay()
{
    return static_cast<uint32_t>(TimeUtility::CurrentTimestampSinceMidnightMilliseconds());
}

// Milliseconds from then to now on the clock of the day: a time stamped before
// midnight is a few milliseconds old just after it.
uint32_t AgeOfDay(uint32_t then, uint32_t now)
{
    const uint32_t day = static_cast<uint32_t>(TimeUtility::cMillisecondsPerDay);
    return (now % day + day - then % day) % day;
}

// Frames a fast packet of dataLen bytes needs: 6 bytes in frame 0, 7 in each further one.
int FramesNeeded(int dataLen)
{
    return dataLen <= 6 ? 1 : 1 + (dataLen - 6 + 6) / 7;
}

bool AllFramesSeen(const tN2kCANMsg& slot)
{
    int frames = FramesNeeded(slot.N2kMsg.DataLen);
    if (slot.N2kMsg.DataLen > N2KMsg::MaxDataLen || frames > 32)
        return false;
    uint32_t all = frames == 32 ? 0xFFFFFFFFu : ((1u << frames) - 1);
    return (slot.FramesSeen & all) == all;
}
} // namespace

std::atomic<uint8_t> NMEA2000::s_SendOrder{0};

bool NMEA2000::CheckKnownMessage(uint32_t pgn, bool& systemMessage, bool& fastPacket)
{
    systemMessage = false;
    fastPacket = false;
    if (pgn == 0)
        return false;
    if (InList(pgn, SingleFrameSystemMessages))
    {
        systemMessage = true;
        return true;
    }
    if (InList(pgn, FastPacketSystemMessages))
    {
        systemMessage = true;
        fastPacket = true;
        return true;
    }
    if (InList(pgn, DefSingleFrameMessages))
        return true;
    if (InList(pgn, DefFastPacketMessages))
    {
        fastPacket = true;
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

void NMEA2000::SetN2kCANMsgBufSize(uint8_t count)
{
    if (N2kCANMsgBuf.empty() && count > 0)
        MaxN2kCANMsgs = count;
}

void NMEA2000::InitCANMsgBuf()
{
    if (!N2kCANMsgBuf.empty())
        return;
    N2kCANMsgBuf.resize(MaxN2kCANMsgs);
    for (tN2kCANMsg& slot : N2kCANMsgBuf)
        slot.Release();
}

bool NMEA2000::FindSlot(uint32_t pgn, uint8_t source, uint32_t now, uint8_t& index)
{
    uint8_t oldest = MaxN2kCANMsgs;
    uint32_t oldestAge = 0;
    for (uint8_t i = 0; i < MaxN2kCANMsgs; ++i)
    {
        const tN2kCANMsg& slot = N2kCANMsgBuf[i];
        if (slot.FreeMessage || (slot.N2kMsg.PGN == pgn && slot.N2kMsg.Source == source))
        {
            index = i;
            return true;
        }
        uint32_t age = AgeOfDay(slot.N2kMsg.MsgTime, now);
        if (oldest == MaxN2kCANMsgs || age > oldestAge)
        {
            oldest = i;
            oldestAge = age;
        }
    }
    if (oldest == MaxN2kCANMsgs || oldestAge <= cSlotTimeoutMs)
        return false;
    N2kCANMsgBuf[oldest].Release();
    EventLogger::Debug("Ran out of free CANbus buffers. Reused the oldest");
    index = oldest;
    return true;
}

bool NMEA2000::FindFreeCANMsgIndex(uint32_t pgn, uint8_t source, uint8_t& index)
{
    InitCANMsgBuf();
    return FindSlot(pgn, source, NowOfDay(), index);
}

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
    slot.FramesSeen = 0;
    slot.FirstFrameSeen = false;
}

uint8_t NMEA2000::SetN2kCANBufMsg(uint32_t canId, uint8_t len, const uint8_t* buf)
{
    InitCANMsgBuf();
    if (len > 8 || (len > 0 && buf == nullptr))
        return MaxN2kCANMsgs;

    uint8_t priority;
    uint32_t pgn;
    uint8_t source;
    uint8_t destination;
    N2KUtils::CanIdToN2k(canId, priority, pgn, source, destination);
    bool system;
    bool fastPacket;
    const bool known = CheckKnownMessage(pgn, system, fastPacket);
    if (!known && (N2kReceiveOptions & cRecvOptionDropUnlisted) != 0)
        return MaxN2kCANMsgs;

    const uint32_t now = NowOfDay();
    uint8_t index = MaxN2kCANMsgs;
    if (fastPacket)
    {
        if (len < 1)
            return MaxN2kCANMsgs;
        const uint8_t sequence = static_cast<uint8_t>(buf[0] >> 5);
        const uint8_t counter = static_cast<uint8_t>(buf[0] & 0x1F);
        if (counter == 0 && len < 2)
            return MaxN2kCANMsgs;
        for (uint8_t i = 0; i < MaxN2kCANMsgs && index == MaxN2kCANMsgs; ++i)
        {
            const tN2kCANMsg& slot = N2kCANMsgBuf[i];
            if (!slot.FreeMessage && slot.N2kMsg.PGN == pgn && slot.N2kMsg.Source == source &&
                slot.SequenceId == sequence)
                index = i;
        }
        if (index == MaxN2kCANMsgs && !FindSlot(pgn, source, now, index))
            return MaxN2kCANMsgs;

        tN2kCANMsg& slot = N2kCANMsgBuf[index];
        const bool continues = !slot.FreeMessage && slot.N2kMsg.PGN == pgn && slot.N2kMsg.Source == source &&
                               AgeOfDay(slot.N2kMsg.MsgTime, now) <= cSlotTimeoutMs && slot.SequenceId == sequence;
        if (!continues)
            StartSlot(slot, priority, pgn, source, destination, known, system);
        slot.SequenceId = sequence;
        // A frame already taken is not counted again, so a repeated frame never
        // completes a message early.
        const uint32_t frameBit = 1u << counter;
        if ((slot.FramesSeen & frameBit) == 0)
        {
            slot.FramesSeen |= frameBit;
            if (counter == 0)
            {
                N2KUtils::CopyBufToCANMsg2(slot, 2, len, buf);
                slot.FirstFrameSeen = true;
                slot.N2kMsg.DataLen = buf[1];
            }
            else
                N2KUtils::CopyBufToCANMsg2(slot, 1, len, buf);
        }
        slot.N2kMsg.MsgTime = now;
        slot.Ready = slot.FirstFrameSeen && AllFramesSeen(slot);
    }
    else
    {
        if (!FindSlot(pgn, source, now, index))
            return MaxN2kCANMsgs;
        tN2kCANMsg& slot = N2kCANMsgBuf[index];
        StartSlot(slot, priority, pgn, source, destination, known, system);
        slot.FirstFrameSeen = true;
        N2KUtils::CopyBufToCANMsg(slot, 0, len, buf);
        slot.N2kMsg.DataLen = len;
        slot.N2kMsg.MsgTime = now;
        slot.Ready = true;
    }
    return N2kCANMsgBuf[index].Ready ? index : MaxN2kCANMsgs;
}

uint8_t NMEA2000::NextSendOrder()
{
    uint8_t current = s_SendOrder.load();
    while (!s_SendOrder.compare_exchange_weak(current, static_cast<uint8_t>((current + 1) & 0x7)))
    {
    }
    return current;
}

bool NMEA2000::SendMsgFrames(const N2KMsg& msg)
{
    const uint32_t id = N2KUtils::N2ktoCanID(msg.Priority, msg.PGN, msg.Source, msg.Destination);
    const int dataLen = msg.ValidDataLen();
    const int pgn = static_cast<int>(msg.PGN);
    if (dataLen <= 8 && !IsFastPacket(msg.PGN))
    {
        if (CANSendFrame(id, static_cast<uint8_t>(dataLen), msg.Data, true))
            return true;
        EventLogger::Error("PGN %d send failed", pgn);
        return false;
    }

    const uint8_t sequence = static_cast<uint8_t>(NextSendOrder() << 5);
    const int frames = (dataLen - 7) / 7 + 2;
    int taken = 0;
    for (int frame = 0; frame < frames; ++frame)
    {
        uint8_t buf[8] = {};
        buf[0] = static_cast<uint8_t>(sequence | frame);
        int at = 1;
        if (frame == 0)
            buf[at++] = static_cast<uint8_t>(dataLen);
        for (; at < 8 && taken < dataLen; ++at)
            buf[at] = msg.Data[taken++];
        if (!CANSendFrame(id, 8, buf, true))
        {
            EventLogger::Error("PGN %d fastpacket send failed", pgn);
            return false;
        }
    }
    return true;
}

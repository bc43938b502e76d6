// Damaged and random datagrams of every link letter and message type: the handler
// must refuse or handle each without reading a byte past what was received.
// Each datagram lives in a heap buffer of exactly its size, so the address sanitizer
// of the test build reports any over-read.
#include "core/DataItem.h"
#include "core/MessageQueueImplementation.h"
#include "displays/RequestHandler.h"
#include "link/OZProtocolHandler.h"
#include "support/CapturingSender.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;

const unsigned char cLinks[] = {'A', '3', 'C', 'D', 'E', 'F', 'M', 'N', 'Z', 0x00, 0xFF};
const unsigned char cTypes[] = {'A', 'C', 'D', 'I', 'P', 'R', 'S', 'W', 'Z', 0x00, 0xFF};

// A plausible message: a header addressed to everyone and a field list or blob.
Bytes Plausible(std::mt19937& random)
{
    std::uniform_int_distribution<int> byte(0, 255);
    const unsigned char link = cLinks[random() % sizeof(cLinks)];
    const unsigned char type = cTypes[random() % sizeof(cTypes)];
    Bytes payload;
    const int fields = static_cast<int>(random() % 6);
    for (int f = 0; f < fields; ++f)
    {
        if (random() % 4 == 0)
        {
            const int length = static_cast<int>(random() % 70);
            payload.push_back(static_cast<unsigned char>(length));
            payload.push_back(0xFF);
            for (int i = 0; i < length; ++i)
                payload.push_back(static_cast<unsigned char>(byte(random)));
        }
        else
        {
            const int sizes[] = {1, 2, 4, 8, 3, 0};
            const int size = sizes[random() % 6];
            payload.push_back(static_cast<unsigned char>(byte(random)));
            payload.push_back(static_cast<unsigned char>(random() % 0x30));
            payload.push_back(static_cast<unsigned char>((size << 4) | (random() % 16)));
            for (int i = 0; i < size; ++i)
                payload.push_back(static_cast<unsigned char>(byte(random)));
        }
    }
    const size_t n = payload.size();
    Bytes bytes = {link, static_cast<unsigned char>(1 + random() % 2), 1, 2, 3, 4,
                   static_cast<unsigned char>(byte(random)), static_cast<unsigned char>(1 + random() % 40),
                   static_cast<unsigned char>(random() % 3), 0xFF, 0xFF, type,
                   static_cast<unsigned char>(byte(random)), static_cast<unsigned char>(fields),
                   static_cast<unsigned char>(n & 0xFF), static_cast<unsigned char>(n >> 8)};
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// Cuts, flips, stretches or replaces parts of a message.
void Damage(Bytes& bytes, std::mt19937& random)
{
    switch (random() % 5)
    {
    case 0:
        bytes.resize(random() % (bytes.size() + 1));
        break;
    case 1:
        if (!bytes.empty())
            bytes[random() % bytes.size()] ^= static_cast<unsigned char>(1u << (random() % 8));
        break;
    case 2:
        if (bytes.size() >= 16)
        {
            bytes[14] = static_cast<unsigned char>(random());
            bytes[15] = static_cast<unsigned char>(random() % 3);
        }
        break;
    case 3:
        for (int i = 0; i < 3; ++i)
            bytes.push_back(static_cast<unsigned char>(random()));
        break;
    default:
        break;
    }
}
} // namespace

TEST(OZProtocolHandlerRobustnessTest, DamagedAndRandomDatagramsNeverReadPastTheirEnd)
{
    MessageQueueImplementation<DataItem> bus;
    ASSERT_TRUE(bus.StartThread());
    RequestHandler requests(std::unique_ptr<MulticastSenderInterface>(new CapturingSender));
    OZProtocolHandler handler(&bus, &requests);

    std::mt19937 random(20261212);
    for (int i = 0; i < 20000; ++i)
    {
        Bytes bytes = Plausible(random);
        if (i % 3 != 0)
            Damage(bytes, random);
        if (i % 50 == 0)
        {
            bytes.resize(random() % 80);
            for (auto& b : bytes)
                b = static_cast<unsigned char>(random());
        }
        // Exactly the received bytes, nothing behind them.
        std::unique_ptr<unsigned char[]> datagram(new unsigned char[bytes.size() + (bytes.empty() ? 1 : 0)]);
        std::copy(bytes.begin(), bytes.end(), datagram.get());
        ProtocolMessage message{datagram.get(), bytes.size()};
        handler.ProcessMessage(message);
        if (i % 1000 == 999)
            bus.WaitUntilIdle();
    }
    bus.WaitUntilIdle();
}

// Board-link datagrams of every link letter, exactly as received: the handler decodes or
// refuses each. The datagram lives in a heap buffer of its own size, so any read past
// what was received is reported.
#include "FuzzBus.h"
#include "FuzzTargets.h"

#include "displays/RequestHandler.h"
#include "link/OZProtocolHandler.h"
#include "DiscardingSender.h"

#include <algorithm>
#include <memory>

namespace
{
struct BoardLink
{
    FuzzBus bus;
    RequestHandler requests{std::unique_ptr<MulticastSenderInterface>(new DiscardingSender)};
    OZProtocolHandler handler{bus.Bus(), &requests};
};
} // namespace

int FuzzBoardLink(const uint8_t* data, size_t size)
{
    static BoardLink* link = new BoardLink; // lives as long as the fuzzing process
    std::unique_ptr<unsigned char[]> datagram(new unsigned char[size == 0 ? 1 : size]);
    std::copy(data, data + size, datagram.get());
    ProtocolMessage message{datagram.get(), size};
    link->handler.ProcessMessage(message);
    link->bus.Delivered();
    return 0;
}

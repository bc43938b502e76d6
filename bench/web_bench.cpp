// The HTTP interface: one request head turned into its reply (request line checked,
// query taken and decoded, parameters parsed, command run, reply framed), and whole
// requests over loopback (connect, send, read the reply to the end of the stream).
#include "support/WebDispatcherParts.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// What curl sends for a typical command of the web front end.
const std::string cTypicalHead = "GET /?logfieldiddata=0x0501&logmode=stop&senderid=wind&senderinstance=0 HTTP/1.1\r\n"
                                 "Host: 127.0.0.1:8080\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\n\r\n";

void BM_RequestToReply(benchmark::State& state)
{
    WebDispatcherParts web(false);
    std::string reply;
    for (auto _ : state)
    {
        const int length = web.server->GetResponse(cTypicalHead.data(), cTypicalHead.size(), reply);
        benchmark::DoNotOptimize(length);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RequestToReply);

void BM_LoopbackRequests(benchmark::State& state)
{
    WebDispatcherParts web(true);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(web.server->ListeningPort());
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char buffer[4096];
    for (auto _ : state)
    {
        const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(socket, reinterpret_cast<sockaddr*>(&server), sizeof(server)) != 0 ||
            ::send(socket, cTypicalHead.data(), cTypicalHead.size(), MSG_NOSIGNAL) < 0)
        {
            ::close(socket);
            state.SkipWithError("request failed");
            break;
        }
        while (::recv(socket, buffer, sizeof(buffer), 0) > 0)
        {
        }
        ::close(socket);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoopbackRequests)->UseRealTime();
} // namespace

BENCHMARK_MAIN();

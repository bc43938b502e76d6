// Output sinks: the time of one SendSpeedHeadingData and one SendWindData call of the
// NMEA 2000 sink with every value present, encoded and sent through the node and the CAN
// driver over the board link (each frame built as a link 'C' message; the datagrams are
// dropped instead of going onto the network), and the same calls of the board-link sink.
#include "config/ConfigManagerImplementation.h"
#include "link/MulticastSenderInterface.h"
#include "link/OZProtocolSender.h"
#include "logging/N2kLogger.h"
#include "n2k/N2KHandler.h"
#include "n2k/N2KSender.h"
#include "n2k/NMEA2000_OZProcessor.h"
#include "navigation/MagneticVariation.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

namespace
{
class DroppingSender : public MulticastSenderInterface
{
public:
    void Send(const std::vector<unsigned char>& message) override { bytes += message.size(); }
    size_t bytes = 0;
};

class NoMonitor : public N2kLogger
{
public:
    void StoreSentence(const N2KMsg&) override {}
};

// The node as the system runs it, past its address claim, and the sink on top.
struct Bench
{
    Bench()
    {
        config.InsertValue("Settings", "SerialNumber", "12345678901");
        for (const char* key : {"Speed", "Heading", "Wind"})
            config.InsertValue("CanBusTransmit", key, "true");
        auto dropping = std::make_unique<DroppingSender>();
        sender = dropping.get();
        node = std::make_unique<NMEA2000_OZProcessor>(config, nullptr, nullptr, monitor, std::move(dropping));
        node->SetProductInformation("12345678901", 0, "O+Z Processor", "V2_14_4", "OZP 1", 255, 65535, 255, 0);
        node->SetDeviceInformation(N2KHandler::UniqueNumberFromSerialNumber("12345678901"), 190, 60, 65535, 4, 0);
        node->SetMode(N2km_ListenAndSend, 15);
        node->Open();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sink = std::make_unique<N2KSender>(nullptr, config, nullptr, monitor);
        MagneticVariation::SetForTesting(-3.0);

        speed.boatSpeed = 6.2;
        speed.headingValid = true;
        speed.headingTrue = Angle(123.4);
        speed.headingMagnetic = Angle(126.4);
        speed.courseTrue = Angle(125.0);
        speed.courseMagnetic = Angle(128.0);
        speed.yawRate = 1.5;
        wind.trueWindSpeed = 10.0;
        wind.apparentWindSpeed = 12.0;
        wind.trueWindAngle = Angle(-45.0, true);
        wind.apparentWindAngle = Angle(30.0, true);
        wind.trueWindDirection = Angle(200.4);
    }

    ConfigManagerImplementation config;
    NoMonitor monitor;
    DroppingSender* sender = nullptr;
    std::unique_ptr<NMEA2000_OZProcessor> node;
    std::unique_ptr<N2KSender> sink;
    SpeedHeadingDataInfo speed;
    WindDataInfo wind;
};

// One sink call per iteration; counts the board-link bytes each call put out.
template <typename Call>
void RunN2K(benchmark::State& state, Call call)
{
    Bench bench;
    for (auto _ : state)
        call(bench);
    state.counters["bytes/call"] =
        benchmark::Counter(static_cast<double>(bench.sender->bytes), benchmark::Counter::kAvgIterations);
}

void N2KSendSpeedHeadingData(benchmark::State& state)
{
    RunN2K(state, [](Bench& bench) { bench.sink->SendSpeedHeadingData(bench.speed); });
}
BENCHMARK(N2KSendSpeedHeadingData);

void N2KSendWindData(benchmark::State& state)
{
    RunN2K(state, [](Bench& bench) { bench.sink->SendWindData(bench.wind); });
}
BENCHMARK(N2KSendWindData);

void BoardLinkSendSpeedHeadingData(benchmark::State& state)
{
    Bench bench;
    OZProtocolSender sink(std::make_unique<DroppingSender>());
    for (auto _ : state)
        sink.SendSpeedHeadingData(bench.speed);
}
BENCHMARK(BoardLinkSendSpeedHeadingData);

void BoardLinkSendWindData(benchmark::State& state)
{
    Bench bench;
    OZProtocolSender sink(std::make_unique<DroppingSender>());
    for (auto _ : state)
        sink.SendWindData(bench.wind);
}
BENCHMARK(BoardLinkSendWindData);
} // namespace

BENCHMARK_MAIN();

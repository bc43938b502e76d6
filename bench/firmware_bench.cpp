// Firmware update: data packets per second and CPU per packet of one board's update
// against a bootloader that answers at once (played on 172.16.1.1 in this process).
// Run inside a network namespace of its own:
//   tests/integration/netns_run.sh build/bench/bench/firmware_bench
#include "config/ConfigManagerImplementation.h"
#include "core/DataItem.h"
#include "core/MessageQueueImplementation.h"
#include "system/FirmwareUpdate.h"
#include "support/SimulatedBootloader.h"
#include "support/TestInterface.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

namespace
{
// Runs whole board updates against a simulated bootloader and reports the upload rate and the CPU
// spent per packet. The static setup in BM_FirmwareUpload adds the board's address and makes a
// home folder with an image; without both the benchmark is skipped. Each pass then starts a new
// bootloader, calls UpdateBoard between two pairs of CPU readings, and takes the upload time and
// packet count from the bootloader.
constexpr size_t cImageBytes = 24 * 40000; // 40000 data packets

// CPU time of the calling thread alone, so work done on the bus or bootloader threads is not in
// it.
double ThreadCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// User plus system time of all threads, which includes the simulated bootloader's own share.
double ProcessCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A home folder with the speed board's image and the update file naming it.
std::string MakeHome()
{
    std::string home = "/tmp/firmware-bench-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer.
    // The empty string returned on failure makes the caller skip.
    if (::mkdtemp(&home[0]) == nullptr)
        return std::string();
    ::mkdir((home + "/www").c_str(), 0700);
    ::mkdir((home + "/www/uploads").c_str(), 0700);
    std::ofstream image(home + "/www/uploads/SB0102.cry", std::ios::binary);
    for (size_t i = 0; i < cImageBytes; ++i)
        image.put(static_cast<char>(i * 31));
    ::setenv("HOME", home.c_str(), 1);
    return home;
}

void BM_FirmwareUpload(benchmark::State& state)
{
    // Static, so the setup is done once even if the library calls this function again; the home
    // folder is made only after the address was added.
    static const bool ready = TestInterface::AddLoopbackAddress("172.16.1.1") && !MakeHome().empty();
    if (!ready)
    {
        state.SkipWithError("needs a network namespace of its own (tests/integration/netns_run.sh)");
        return;
    }
    ConfigManagerImplementation config;
    config.InsertValue("Board Update", "UpdateFile", "BD0102.zip");
    MessageQueueImplementation<DataItem> bus;
    bus.StartThread();
    double packets = 0;
    double threadCpu = 0;
    double processCpu = 0;
    for (auto _ : state)
    {
        SimulatedBootloader board("172.16.1.1", false, false);
        auto abort = std::make_shared<std::atomic<bool>>(false);
        const double threadStart = ThreadCpuSeconds();
        const double processStart = ProcessCpuSeconds();
        FirmwareUpdate::UpdateBoard(config, &bus, 0x0101, "172.16.1.1", 1, abort);
        threadCpu += ThreadCpuSeconds() - threadStart;
        processCpu += ProcessCpuSeconds() - processStart;
        // Timed by the bootloader's own first and last upload times, so the rest of UpdateBoard
        // does not lower the packet rate.
        const auto times = board.UploadTimes();
        const double upload = std::chrono::duration<double>(times.second - times.first).count();
        state.SetIterationTime(upload);
        packets += static_cast<double>(board.PacketCount());
        bus.WaitUntilIdle();
    }
    // A rate counter is divided by the summed manual time: 120000 packets in 6 s of upload would
    // give 20000 per second.
    state.counters["packets_per_s"] = benchmark::Counter(packets, benchmark::Counter::kIsRate);
    state.counters["update_thread_cpu_us_per_packet"] = threadCpu * 1e6 / packets;
    state.counters["process_cpu_us_per_packet"] = processCpu * 1e6 / packets;
}
BENCHMARK(BM_FirmwareUpload)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();

#include "app/OZProcessor.h"
#include "core/Version.h"
#include "core/EventLogger.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace
{
std::atomic<OZProcessor*> pProcessor{nullptr};
std::mutex g_processorMutex;
std::atomic<bool> g_exiting{false};
// A stop signal that arrives while the processor is still being built is kept
// here and carried out as soon as the processor exists.
bool g_stopRequested = false;

// Handles SIGHUP, SIGUSR1, SIGINT and SIGTERM on a thread of its own (the signals are
// blocked everywhere else), so that logging and waiting for the maintenance loop
// never run inside an asynchronous signal handler.
void sig_handler(int signalNumber)
{
    EventLogger::Debug("Received signal %d\n", signalNumber);
    // SIGTERM is what a service manager sends: it stops the processor like SIGINT, so
    // the queued settings are written before the process ends.
    if (signalNumber != SIGHUP && signalNumber != SIGINT && signalNumber != SIGTERM)
        return;
    std::lock_guard<std::mutex> lock(g_processorMutex);
    if (OZProcessor* processor = pProcessor.load())
        processor->Stop();
    else
        g_stopRequested = true;
}

// Sleeps until a signal of the set arrives. At the end main sends it SIGUSR1 of its own
// once g_exiting is set, so the thread never wakes just to look at the flag.
void SignalThread(sigset_t signals)
{
    for (;;)
    {
        const int signalNumber = sigwaitinfo(&signals, nullptr);
        if (g_exiting.load())
            return;
        if (signalNumber > 0)
            sig_handler(signalNumber);
    }
}
} // namespace

int main()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread signalThread(SignalThread, signals);

    EventLogger::LogEvent(" ");
    EventLogger::LogEvent("************************************************");
    EventLogger::LogEvent("** Starting O+Z Processor");
    EventLogger::LogEvent("** Version %s ", cSoftwareVersion);
    EventLogger::LogEvent("************************************************");

    OZProcessor* processor = new OZProcessor();
    bool stopEarly = false;
    {
        std::lock_guard<std::mutex> lock(g_processorMutex);
        pProcessor = processor;
        stopEarly = g_stopRequested;
    }
    if (stopEarly)
        processor->Stop();

    // Asleep until a stop: Stop wakes the wait, nothing needs looking at meanwhile.
    while (processor->WaitWhileRunning(-1))
    {
    }

    {
        std::lock_guard<std::mutex> lock(g_processorMutex);
        pProcessor = nullptr;
    }
    processor->Stop();
    const bool refused = processor->AnotherInstanceRuns();
    delete processor;

    g_exiting = true;
    pthread_kill(signalThread.native_handle(), SIGUSR1);
    signalThread.join();
    // A refused start writes no exit line: the log it shares is the running processor's.
    if (refused)
        std::exit(EXIT_FAILURE);
    EventLogger::LogEvent("Exit O+Z Processor!\n");
    std::exit(0);
}

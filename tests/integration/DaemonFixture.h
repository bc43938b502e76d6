#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

class UdpSocket;

// Runs the built daemon as a child process with HOME set to a fresh folder.
// Whole-process tests run inside the private network namespace of netns_run.sh.
class DaemonFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Copies a file into the daemon's home before it starts (relative path inside home).
    void SeedFile(const std::string& relativePath, const std::string& content);
    // Copies the shipped magnetic models into the home, where the daemon looks for them.
    void SeedMagneticModels();
    // Starts the daemon; returns false when it could not be started.
    bool Start();
    // Starts the daemon on a configuration table of rows and two LAN connections on
    // 127.0.0.1: "in", an NMEA 0183 UDP input on inputPort, and "out", an NMEA 0183 UDP output
    // to outputPort, on which output is opened and bound here first. Returns once the start-up
    // has completed and the input is open; false (with a test failure naming the step) else.
    bool StartWithLanNmea(std::vector<std::array<std::string, 3>> rows, unsigned short inputPort,
                          unsigned short outputPort, UdpSocket& output);
    // The same for a boat under way: a home whose defaults file uses the database (and has
    // the HTTP interface on 8080 with withWeb) and keeps data logs, its heading and GNSS from
    // the LAN's NMEA 0183 input, and the rows.
    bool StartUnderWay(std::vector<std::array<std::string, 3>> rows, unsigned short inputPort,
                       unsigned short outputPort, UdpSocket& output, bool withWeb = true);
    // Starts it with its standard error in a file beside the home (StandardError reads
    // it) and childSetUp run in the child just before the daemon is run (to change its
    // environment); a set-up that fails ends the child with status 125.
    bool StartCapturing(const std::function<bool()>& childSetUp = {});
    // What the daemons started with StartCapturing wrote to standard error.
    std::string StandardError() const;
    // Sends a signal to the daemon.
    void Signal(int signalNumber);
    // Waits up to timeoutMs until the daemon has taken a signal it was sent (it is no
    // longer pending); false when it is still pending or the daemon has gone.
    bool WaitForSignalTaken(int signalNumber, int timeoutMs) const;
    // Waits up to timeoutMs for the daemon to end; returns true and stores its exit
    // status when it did.
    bool WaitForExit(int timeoutMs, int& exitStatus);
    bool IsRunning();
    // Stops the running daemon with SIGINT and expects it to end with status 0 within 10 s.
    void StopCleanly();

    // The name a thread of the daemon gave itself, trailing blanks aside, from its
    // /proc/<pid>/task/<tid> folder.
    static std::string ThreadNameOf(const std::string& taskFolder);

    // The whole content of a file in the daemon's home (relative path); empty when none.
    std::string ReadFile(const std::string& relativePath) const;
    // Lines of the event log, its days' files one after another, oldest first: a test that
    // runs over midnight finds the lines written after it too.
    std::vector<std::string> EventLogLines() const;
    // The path inside the home of the file the daemon names "<prefix>DD_MM_YYYY<suffix>" in a
    // folder of the home (relative), of the newest day there is one; today's name when there
    // is none yet. A file written just before midnight is found after it.
    std::string DatedFile(const std::string& folder, const std::string& prefix, const std::string& suffix) const;
    // Text of an event-log line after its "[hh:mm:ss]" stamp.
    static std::string Body(const std::string& line);
    // Polls the event log until a line's body contains text, up to timeoutMs; the
    // first skipLines lines (those of an earlier run) are not looked at.
    bool WaitForLogLine(const std::string& text, int timeoutMs, size_t skipLines = 0) const;
    // How long a start may take before the start-up line is given up on: sanitizer builds
    // beside a parallel test run can take many seconds, and the wait ends with the line.
    static constexpr int cStartUpTimeoutMs = 60000;

    // What curl received for the query to the HTTP interface on port 8080, head included,
    // byte for byte; curl's exit status in status (52: the server closed without a reply;
    // 7: no connection).
    static std::string HttpGet(const std::string& query, int& status);
    // Runs step (a peer's sending) every 300 ms until done holds, for up to timeout.
    static bool RepeatUntil(const std::function<void()>& step, const std::function<bool()>& done,
                            std::chrono::seconds timeout);

    std::string m_home;
    pid_t m_pid = -1;

private:
    bool StartChild(bool capture, const std::function<bool()>& childSetUp);
};

/*
 * Runs a daemon binary as a child process inside a throwaway home folder and lets a test seed,
 * start, watch, signal and stop it. Files are seeded first, then one of the start methods forks
 * the child, and the test follows it through its dated event logs, its captured standard error and
 * /proc. The home path and the child's process id are the state shared by all of this. A process
 * id above zero marks a child to be signalled, and it goes back to -1 once WaitForExit or TearDown
 * has collected the child.
 */
#include "integration/DaemonFixture.h"

#include "core/TimeUtility.h"
#include "integration/CurlClient.h"
#include "integration/SqliteTool.h"
#include "link/UdpSocket.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

void DaemonFixture::SetUp()
{
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array and
    // not a string literal.
    char pattern[] = "/tmp/ozp-daemon-home-XXXXXX";
    const char* dir = mkdtemp(pattern);
    ASSERT_NE(dir, nullptr);
    m_home = dir;
    // Stand-ins for the privileged commands, first on the daemon's PATH, so a test run
    // can never stop services or set the clock of the machine it runs on.
    for (const char* tool : {"sudo", "systemctl", "timedatectl", "hwclock", "date"})
    {
        std::string path = m_home + "/bin/" + tool;
        fs::create_directories(m_home + "/bin");
        // The temporary stream closes at the end of this statement, so the script is complete on
        // disk before it is made executable.
        std::ofstream(path) << "#!/bin/sh\nexit 0\n";
        fs::permissions(path, fs::perms::owner_all);
    }
    ASSERT_NE(std::getenv("OZP_DAEMON"), nullptr) << "OZP_DAEMON must name the daemon binary";
}

void DaemonFixture::TearDown()
{
    // The child is killed and waited for before its home is removed, so it can't write into the
    // folder during the removal and leaves no zombie behind.
    if (m_pid > 0)
    {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    std::error_code ignored;
    // The captured errors lie beside the home, not in it, and are removed even when a failed test
    // keeps its home.
    fs::remove(m_home + ".stderr", ignored);
    if (!HasFailure())
        fs::remove_all(m_home, ignored);
    else
        std::fprintf(stderr, "daemon home kept for inspection: %s\n", m_home.c_str());
}

// Missing parent folders are made on the way and a file already there is replaced. Must run before
// the start if the daemon is to find the file as it comes up.
void DaemonFixture::SeedFile(const std::string& relativePath, const std::string& content)
{
    fs::path path = fs::path(m_home) / relativePath;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

void DaemonFixture::SeedMagneticModels()
{
    const fs::path shipped = fs::path(OZP_SOURCE_DIR) / "dist/home/www/logs/MagModel";
    const fs::path target = fs::path(m_home) / "www/logs/MagModel";
    fs::create_directories(target);
    for (const char* name : {"wmm2020.wmm", "wmm2020.wmm.cof", "wmm2025.wmm", "wmm2025.wmm.cof"})
        fs::copy_file(shipped / name, target / name, fs::copy_options::overwrite_existing);
}

// Returns true only once the log shows both the start-up completed and the input opened, so a
// datagram sent afterwards finds its reader. Each failing step adds a test failure and returns
// false, leaving the caller to stop.
bool DaemonFixture::StartWithLanNmea(std::vector<std::array<std::string, 3>> rows, unsigned short inputPort,
                                     unsigned short outputPort, UdpSocket& output)
{
    rows.push_back({"Distribution", "NetworkConnections", "in,out"});
    SqliteTool::AddLoopbackConnection(rows, "in", "UDP Input", "NMEA0183", inputPort);
    SqliteTool::AddLoopbackConnection(rows, "out", "UDP Output", "NMEA0183", outputPort);
    const auto failed = [](const char* step) {
        ADD_FAILURE() << "the daemon with a LAN NMEA 0183 input and output: " << step;
        return false;
    };
    if (!SqliteTool::CreateConfigTable(m_home + "/OZProcessor.db", rows))
        return failed("the configuration table could not be made");
    // Bound before the daemon starts, so that its first output already has a receiver.
    if (!output.Open() || !output.Bind("127.0.0.1", outputPort))
        return failed("the output's port could not be bound");
    if (!Start())
        return failed("not started");
    if (!WaitForLogLine("- Start up completed OK -", cStartUpTimeoutMs))
        return failed("no start-up completion line");
    if (!WaitForLogLine("UDPReader() Opened Reader on 127.0.0.1:" + std::to_string(inputPort), 20000))
        return failed("the input was not opened");
    return true;
}

bool DaemonFixture::StartUnderWay(std::vector<std::array<std::string, 3>> rows, unsigned short inputPort,
                                  unsigned short outputPort, UdpSocket& output, bool withWeb)
{
    // The database path is relative: it resolves to the table StartWithLanNmea makes in the home
    // because the child changes into that folder before exec.
    SeedFile("OZProc/conf/OZ_Config.cfg", std::string("[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n") +
                                              (withWeb ? "[WebSocket]\nEnabled=true\nPort=8080\n" : ""));
    // Seeding a placeholder is what creates the DataLogs folder.
    SeedFile("www/logs/DataLogs/.keep", "");
    SqliteTool::AddLanNmeaSource(rows, "Heading");
    SqliteTool::AddLanNmeaSource(rows, "GPS");
    return StartWithLanNmea(std::move(rows), inputPort, outputPort, output);
}

bool DaemonFixture::Start()
{
    return StartChild(false, {});
}

// The set-up runs in the child only, between fork and exec, so what it changes there doesn't touch
// the test process. If it returns false the child ends with status 125.
bool DaemonFixture::StartCapturing(const std::function<bool()>& childSetUp)
{
    return StartChild(true, childSetUp);
}

// Empty when the daemon was started without capturing, as there is then no file to read.
std::string DaemonFixture::StandardError() const
{
    std::ifstream in(m_home + ".stderr", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// True means only that the fork succeeded. A later failure in the child shows as its exit status:
// 126 for the change of folder, 125 for the capture or the set-up, 127 for the exec. The child
// leaves by _exit, so the test process's exit handlers and buffered output aren't run a second
// time.
bool DaemonFixture::StartChild(bool capture, const std::function<bool()>& childSetUp)
{
    const char* daemon = std::getenv("OZP_DAEMON");
    const std::string errors = m_home + ".stderr";
    // The child's environment is made here: a test's other threads may hold the allocator's
    // lock when it forks, so the child allocates nothing on its way to exec.
    const std::string home = "HOME=" + m_home;
    const std::string path =
        "PATH=" + m_home + "/bin:" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    // Holds pointers, not copies: home and path must outlive the exec. The inherited HOME and PATH
    // are left out so that each occurs once; comparing five characters includes the equals sign,
    // so a name that merely begins with HOME stays.
    std::vector<const char*> environment;
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (std::strncmp(*variable, "HOME=", 5) != 0 && std::strncmp(*variable, "PATH=", 5) != 0)
            environment.push_back(*variable);
    environment.push_back(home.c_str());
    environment.push_back(path.c_str());
    environment.push_back(nullptr);
    char* const arguments[] = {const_cast<char*>(daemon), nullptr};
    pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0)
    {
        if (::chdir(m_home.c_str()) != 0)
            ::_exit(126);
        if (capture)
        {
            // Appending keeps the errors of an earlier start in the same test, so a restart adds
            // to the file.
            const int file = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (file < 0 || ::dup2(file, STDERR_FILENO) < 0)
                ::_exit(125);
            ::close(file);
        }
        if (childSetUp)
        {
            // A set-up may change the environment: it is laid over the child's own (the
            // tests that use one start no threads of their own).
            ::putenv(const_cast<char*>(home.c_str()));
            ::putenv(const_cast<char*>(path.c_str()));
            if (!childSetUp())
                ::_exit(125);
            ::execv(daemon, arguments);
            ::_exit(127);
        }
        ::execve(daemon, arguments, const_cast<char* const*>(environment.data()));
        ::_exit(127);
    }
    m_pid = pid;
    return true;
}

void DaemonFixture::Signal(int signalNumber)
{
    if (m_pid > 0)
        ::kill(m_pid, signalNumber);
}

// A signal counts as taken once its bit is gone from the pending masks. For SIGINT, number 2, the
// bit is 1 << 1 = 0x2. False means that the time ran out, no child is held or its status file
// could not be opened.
bool DaemonFixture::WaitForSignalTaken(int signalNumber, int timeoutMs) const
{
    // The pending sets of the process and of its threads, as hexadecimal masks in
    // /proc/<pid>/status and /proc/<pid>/task/<tid>/status.
    const unsigned long long bit = 1ULL << (signalNumber - 1);
    auto pending = [&](const std::string& statusPath, bool& readable) {
        std::ifstream in(statusPath);
        readable = in.is_open();
        std::string line;
        bool found = false;
        // Both labels are seven characters long, so the mask starts after them; stoull skips the
        // blank in between.
        while (std::getline(in, line))
            if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
                found = found || (std::stoull(line.substr(7), nullptr, 16) & bit) != 0;
        return found;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_pid > 0)
    {
        bool readable = false;
        if (!pending("/proc/" + std::to_string(m_pid) + "/status", readable))
            return readable;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

bool DaemonFixture::WaitForExit(int timeoutMs, int& exitStatus)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline)
    {
        int status = 0;
        pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid)
        {
            // Once collected, the process id may be given to another process, so it is forgotten
            // here and neither Signal nor TearDown can hit a stranger.
            m_pid = -1;
            // A normal exit gives its own code, a death by signal 128 plus the number: SIGKILL, 9,
            // gives 137. On a timeout exitStatus is left untouched.
            exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool DaemonFixture::IsRunning()
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    // With WNOHANG, 0 means the child exists and has not ended.
    return ::waitpid(m_pid, &status, WNOHANG) == 0;
}

std::string DaemonFixture::ThreadNameOf(const std::string& taskFolder)
{
    std::ifstream in(taskFolder + "/comm");
    std::string name;
    std::getline(in, name);
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return name;
}

namespace
{
// The day in a dated file name "<prefix>DD_MM_YYYY<suffix>" as YYYYMMDD, for ordering; -1 when
// the name is not one of them.
long DayOfName(const std::string& name, const std::string& prefix, const std::string& suffix)
{
    const size_t dateLength = 10;
    // The exact length is checked first, which keeps the later substr and compare positions within
    // the name.
    if (name.size() != prefix.size() + dateLength + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return -1;
    const std::string date = name.substr(prefix.size(), dateLength);
    for (size_t i = 0; i < dateLength; ++i)
        if ((i == 2 || i == 5) ? date[i] != '_' : (date[i] < '0' || date[i] > '9'))
            return -1;
    // Year first makes plain number order the date order: 05_03_2024 gives 20240000 + 300 + 5 =
    // 20240305.
    return std::stol(date.substr(6, 4)) * 10000 + std::stol(date.substr(3, 2)) * 100 + std::stol(date.substr(0, 2));
}

// The dated files of a folder, oldest day first.
std::vector<fs::path> DatedFiles(const std::string& folder, const std::string& prefix, const std::string& suffix)
{
    std::vector<std::pair<long, fs::path>> found;
    std::error_code error;
    // The error code overloads don't throw, so a folder that doesn't exist yet gives an empty
    // list, which lets callers poll before the daemon has made it.
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
    {
        const long day = DayOfName(entry->path().filename().string(), prefix, suffix);
        if (day >= 0)
            found.emplace_back(day, entry->path());
    }
    std::sort(found.begin(), found.end());
    std::vector<fs::path> files;
    for (const auto& [day, path] : found)
        files.push_back(path);
    return files;
}
} // namespace

// Joins the logs of all days into one sequence, so a run that passes midnight still reads in order
// and line counts carry on across files.
std::vector<std::string> DaemonFixture::EventLogLines() const
{
    std::vector<std::string> lines;
    for (const fs::path& file : DatedFiles(m_home + "/www/logs/EventLogs", "EventLog_", ".log"))
    {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
    }
    return lines;
}

// Gives the newest file's path relative to the home, as ReadFile expects it. With no such file it
// gives the name built from the current file date, so the caller gets a usable path either way.
std::string DaemonFixture::DatedFile(const std::string& folder, const std::string& prefix,
                                     const std::string& suffix) const
{
    const std::vector<fs::path> files = DatedFiles(m_home + "/" + folder, prefix, suffix);
    return folder + "/" +
           (files.empty() ? prefix + TimeUtility::GetFileDateString() + suffix : files.back().filename().string());
}

std::string DaemonFixture::Body(const std::string& line)
{
    return line.size() >= 10 ? line.substr(10) : line;
}

// Reads the logs afresh each round and looks at least once, even with a timeout of 0. To wait for
// a new line only, pass the size of EventLogLines() taken before the action as skipLines.
bool DaemonFixture::WaitForLogLine(const std::string& text, int timeoutMs, size_t skipLines) const
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do
    {
        const auto lines = EventLogLines();
        for (size_t i = skipLines; i < lines.size(); ++i)
            if (Body(lines[i]).find(text) != std::string::npos)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// Requires an exit code of 0 within ten seconds of SIGINT. A daemon that simply died of the signal
// would give 128 + 2 = 130 and fail here.
void DaemonFixture::StopCleanly()
{
    ASSERT_TRUE(IsRunning());
    Signal(SIGINT);
    int status = -1;
    ASSERT_TRUE(WaitForExit(10000, status));
    EXPECT_EQ(status, 0);
}

std::string DaemonFixture::ReadFile(const std::string& relativePath) const
{
    std::ifstream in(m_home + "/" + relativePath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string DaemonFixture::HttpGet(const std::string& query, int& status)
{
    return CurlClient::Get(query, status);
}

// The step is repeated before each check, which suits input that must keep coming while the daemon
// works. After the deadline the condition is checked once more without another step, so a result
// that arrived during the last pause still counts.
bool DaemonFixture::RepeatUntil(const std::function<void()>& step, const std::function<bool()>& done,
                                std::chrono::seconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline)
    {
        step();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return done();
}

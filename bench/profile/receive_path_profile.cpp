// The workload that optimised builds are laid out by (see the top CMakeLists.txt): the
// daemon's receive path in one process, as receive_path_bench builds it, fed with the
// frames of an ordinary boat's instruments (heading, attitude, boat speed, depth, wind,
// rapid position, course and speed over ground, GNSS fixes) from several devices, in
// bursts of 20 as the interface board sends them, with the NMEA 0183 sentences of a serial
// port (cNmeaCycle, one link '3' datagram each) among them. Built instrumented, it writes the
// profile on exit; it fails when the values do not reach the data store. It runs on a home
// of its own, a temporary folder removed at the end, so that the build leaves the home of
// whoever builds alone (the event log is written under $HOME).
#include "n2k/N2kMessages.h"
#include "ReceivePath.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace
{
// The frames of the instruments' messages, in the order they are sent.
std::vector<Bytes> Traffic()
{
    std::vector<N2KMsg> messages(9);
    SetN2kPGN127250(messages[0], 1, 1.2, 0.0, 0.05, N2khr_magnetic);
    SetN2kPGN127257(messages[1], 1, 1.2, 0.02, -0.15);
    SetN2kPGN128259(messages[2], 1, 3.4, 3.6, N2kSWRT_Paddle_wheel);
    SetN2kPGN128267(messages[3], 1, 12.3, 0.5);
    SetN2kPGN130306(messages[4], 0, 5.0, 0.7854, N2kWind_Apparent);
    SetN2kPGN129025(messages[5], 50.123456, -1.654321);
    SetN2kPGN129026(messages[6], 1, N2khr_true, 3.1, 3.7);
    SetN2kPGN129029(messages[7], 1, 19000, 3600.25, 50.123456, -1.654321, 12.5, N2kGNSSt_GPS, N2kGNSSm_GNSSfix, 9,
                    0.9, 1.6, 47.2, 0, N2kGNSSt_GPS, 0, 0);
    SetN2kPGN130306(messages[8], 0, 5.5, 0.6, N2kWind_True_water);
    const unsigned char sources[] = {20, 20, 21, 22, 23, 24, 24, 24, 23};
    std::vector<Bytes> traffic;
    for (size_t i = 0; i < messages.size(); ++i)
    {
        messages[i].Source = sources[i];
        for (Bytes& datagram : DatagramsOf(messages[i]))
            traffic.push_back(std::move(datagram));
        if (i < static_cast<size_t>(cNmeaCycleLength))
            traffic.push_back(NmeaDatagram(cNmeaCycle[i]));
    }
    return traffic;
}

// $HOME set to a fresh temporary folder for the life of the object, then removed. It holds
// an empty defaults file: the configuration is read from $HOME, and the receive path runs on
// the built-in defaults (a missing file would be an error line).
class TemporaryHome
{
public:
    TemporaryHome()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ozp-profile-XXXXXX").string();
        if (::mkdtemp(&pattern[0]) == nullptr)
            return;
        m_path = pattern;
        ::setenv("HOME", m_path.c_str(), 1);
        std::error_code error;
        std::filesystem::create_directories(m_path + "/OZProc/conf", error);
        std::ofstream(m_path + "/OZProc/conf/OZ_Config.cfg").close();
    }
    ~TemporaryHome()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    bool Made() const { return !m_path.empty(); }

private:
    std::string m_path;
};

// The receive path under the traffic: 1, with a line on standard error, when the values
// did not reach the data store, else 0.
int Run()
{
    ReceivePath path(eFieldGNSSLatitude);
    const std::vector<Bytes> traffic = Traffic();
    size_t next = 0;
    for (int burst = 0; burst < 5000; ++burst)
        path.Burst(traffic, next, 20);
    path.bus.StopThread();

    double latitude = 0.0;
    const unsigned short gnss = static_cast<unsigned short>((eSenderCanBus << 8) | 24);
    if (!path.store.RetrieveFloatData(eFieldGNSSLatitude, gnss, latitude, 60000) ||
        std::fabs(latitude - 50.123456) > 1e-6)
    {
        std::fprintf(stderr, "the position did not reach the data store\n");
        return 1;
    }
    double windSpeed = 0.0;
    if (!path.store.RetrieveFloatData(eFieldRawMAWSKts, cNmeaPair, windSpeed, 60000) ||
        std::fabs(windSpeed - 12.5) > 1e-6)
    {
        std::fprintf(stderr, "the NMEA 0183 wind did not reach the data store\n");
        return 1;
    }
    return 0;
}
} // namespace

int main()
{
    const TemporaryHome home;
    if (!home.Made())
    {
        std::fprintf(stderr, "no temporary home could be made\n");
        return 1;
    }
    return Run();
}

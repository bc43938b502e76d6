#pragma once

#include "distribution/ISendData.h"
#include "distribution/StatusDistributionData.h"
#include "link/OZProtocolCompiler.h"

#include <memory>

class ConfigManager;
class MulticastSenderInterface;

// The output sink of the maker's displays and boards: wind, heading, boat speed,
// position and time as board-link field lists, and the processor status message,
// broadcast (recipient 0xFF/0xFF) on multicast port 2030. Only the distribution thread
// calls it.
class OZProtocolSender : public ISendData
{
public:
    static constexpr unsigned short cValuePort = 2030;

    // Opens its multicast sender on port 2030 (transmit logging per the configuration);
    // a socket failure passes out as the sender's std::system_error.
    explicit OZProtocolSender(ConfigManager& config);
    // Sends through the given sender instead.
    explicit OZProtocolSender(std::unique_ptr<MulticastSenderInterface> sender);
    ~OZProtocolSender() override;

    void SendWindData(const WindDataInfo& data) override;
    void SendSpeedHeadingData(const SpeedHeadingDataInfo& data) override;
    void SendFastHeadingData(const SpeedHeadingDataInfo& data) override;
    void SendLatLong(const GPSLatLonDataInfo& data) override;
    void SendGPSData(const GPSDataInfo& data) override;
    void SendGPSWaypointData(const GPSWaypointDataInfo&) override {}
    void SendMOBWaypointData(const MOBWaypointDataInfo&) override {}
    void SendDepthData(const std::list<DepthDataInfo>&) override {}
    void SendUTCLocalTime(int64_t, int64_t, int) override {}
    void SendEnvironment(const EnvironmentDataInfo&) override {}
    void SendSensorData(const SensorDataInfo&) override {}
    void SendTripLogs(double, double) override {}
    void SendStartTimer(int) override {}
    void SendTides(double, Angle) override {}
    void SendUserData(const std::map<unsigned short, double>&) override {}
    void SendUserChannels(const std::map<unsigned short, ChannelInfo>&) override {}
    void LoadConfig(bool) override {}
    void Maintenance() override {}

    // The status message (type 'W'): the counters, the up-time and the software version.
    void SendStatus(const StatusDistributionData& data) const;

private:
    void StartMessage(eMessageType type) const;
    // Adds the value in hundredths (2 decimals); a value that does not fit the field is left out.
    bool AddHundredths(eFieldId field, double value) const;
    // An angle brought into 0..360 (signed: -180..180) and rounded to 2 decimals, in hundredths.
    bool AddAngle(eFieldId field, const Angle& angle, bool signedRange) const;
    // Sends the message when it holds at least one field.
    void SendIfFields() const;
    void SendMessage() const;

    // Built and sent on the distribution thread only; SendStatus is const for its caller.
    std::unique_ptr<OZProtocolCompiler> m_builder;
    std::unique_ptr<MulticastSenderInterface> m_sender;
};

#pragma once

#include "distribution/ISendData.h"
#include "distribution/LoadcellData.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

class ConfigManager;
class DatabaseAccess;
class ExpeditionLogger;
class OZProtocolHandler;
class TCPServer;
class UDPSender;

// The Expedition output sink. Each operation appends its items (",channel,value") to the
// pending packet; SendBuffer frames them as one checksummed packet and sends it to every
// Expedition UDP output and to the clients of every Expedition TCP server. The item
// operations and SendBuffer run on the output scheduler's thread, which owns the buffers;
// the output lists are rebuilt (LoadConfig) and used by every send (SendBuffer, SendMob
// on the MOB caller's thread) under one mutex.
class ExpeditionSender : public ISendData
{
public:
    static constexpr int cMaxItems = 511;  // characters of items in one packet
    static constexpr int cOversizeErrorId = 0xA200;
    // A MOB from a peer (a display, Expedition's own mark) is told here: rate-limited.
    static constexpr int cMobSentLogId = 0xB630;

    ExpeditionSender(OZProtocolHandler* protocolHandler, ConfigManager& config, DatabaseAccess* database,
                     ExpeditionLogger& logger);
    ~ExpeditionSender() override;
    ExpeditionSender(const ExpeditionSender&) = delete;
    ExpeditionSender& operator=(const ExpeditionSender&) = delete;

    void SendWindData(const WindDataInfo& data) override;
    void SendSpeedHeadingData(const SpeedHeadingDataInfo& data) override;
    void SendFastHeadingData(const SpeedHeadingDataInfo&) override {}
    void SendLatLong(const GPSLatLonDataInfo& data) override;
    void SendGPSData(const GPSDataInfo& data) override;
    void SendGPSWaypointData(const GPSWaypointDataInfo& data) override;
    void SendMOBWaypointData(const MOBWaypointDataInfo& data) override;
    void SendDepthData(const std::list<DepthDataInfo>& depths) override;
    void SendUTCLocalTime(int64_t, int64_t, int) override {}
    void SendEnvironment(const EnvironmentDataInfo& data) override;
    void SendSensorData(const SensorDataInfo& data) override;
    void SendTripLogs(double trip, double log) override;
    void SendStartTimer(int) override {}
    void SendTides(double drift, Angle set) override;
    void SendUserData(const std::map<unsigned short, double>& values) override;
    void SendUserChannels(const std::map<unsigned short, ChannelInfo>&) override {}
    void LoadConfig(bool fullReload) override;
    void Maintenance() override {}

    void SendLoadcellData(const std::list<LoadcellData>& readings);
    // Frames and sends the pending items; the pending text is always emptied.
    void SendBuffer();
    // The man-overboard packet, sent at once to every Expedition output (on only).
    void SendMob(bool on);
    void ReloadConfiguration();
    // Raw bytes to every output; the OR of the UDP results, or 1 when TCP servers were used.
    int Send(const char* bytes, unsigned long length);
    // Appends the scratch text as one group; the number of characters appended.
    int AddScratchBufferToDataBuffer();

    // Characters pending for the next packet.
    int PendingLength() const { return m_dataLength; }

protected:
    // Sends one framed packet to every output; true when any output took it. Under the
    // output-list lock.
    virtual bool Transmit(const char* packet, size_t length);

private:
    // Formats one group of items into the scratch buffer and appends it; a group that
    // cannot fit one packet is dropped with an error line.
    void AppendGroup(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Append(const char* text, int length);

    OZProtocolHandler* m_protocolHandler;
    ConfigManager& m_config;
    DatabaseAccess* m_database;
    ExpeditionLogger& m_logger;
    int32_t m_dataLength = 0;
    int32_t m_scratchLength = 0;
    char m_dataBuffer[cMaxItems + 1] = {};
    char m_scratchBuffer[cMaxItems + 1] = {};
    bool m_udpEnabled = false;
    bool m_tcpEnabled = false;
    uint32_t m_boatNumber = 0;
    std::mutex m_outputsMutex;
    std::list<std::unique_ptr<UDPSender>> m_udpOutputs;
    std::list<std::unique_ptr<TCPServer>> m_tcpServers;
};

#pragma once

#include "core/IDataItemObserver.h"
#include "core/SenderIds.h"
#include "distribution/ISendData.h"
#include "link/MulticastSenderInterface.h"
#include "link/OZProtocolCompiler.h"
#include "nmea0183/SentenceHeader.h"

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class ConfigManager;
class DatabaseAccess;
class NmeaLogger;
class OZProtocolHandler;
class TCPServer;
class UDPSender;

// An NMEA 0183 output: 0 the LAN outputs (every UDP output and TCP server), 1 and 2 the
// serial ports of the main interface board, 0x40 + unit x 4 + port a port of an NMEA
// interface unit.
using eNmeaOutput = int;

// How many requests of a sentence type a serial port takes for each one it sends.
enum eThrottle : int
{
    eThrottleNone = 1,
    eThrottleHalf = 2,
    eThrottleThird = 3,
};

// The transducers of the XDR sentences; they index transducerNames.
enum eTransducer : int
{
    eTransducerBaro = 0,
    eTransducerWaterTemp = 1,
    eTransducerAirTemp = 2,
    eTransducerPitch = 3,
    eTransducerRoll = 4,
    eTransducerVolt = 5,
    eTransducerRudder = 6,
};

// The NMEA 0183 output sink of the distribution thread. Each record becomes the sentences
// that some output wants; each sentence is formatted once and handed to every output whose
// transmit filter holds its type: the board serial ports as board-link messages on port 2060
// (every n-th sentence of a type on a slow port), the LAN outputs at the full rate. Some
// ports also get one heading sentence at the fast heading rate.
//
// The distribution thread calls the send operations and LoadConfig; the bus thread
// rebuilds the filter, throttle and fast-heading tables at a configuration notice. The
// tables and the LAN output lists are read and rebuilt under one mutex, and each sentence
// is formatted in its caller's own buffer.
class NMEASender : public IDataItemObserver, public ISendData
{
public:
    static constexpr int cMaxSentenceLength = 92;
    static constexpr size_t cBufferSize = 1024;
    static constexpr unsigned short cBoardPort = 2060;
    static constexpr int cOversizeErrorId = 0xA100; // rate-limit id of the oversize line
    // Rate-limit ids of the line of a port that cannot carry its filter: this + the output key.
    static constexpr int cSlowPortLogId = 0xA180;

    // boardSender: where the board-port messages go; null makes the multicast sender on
    // port 2060.
    NMEASender(OZProtocolHandler* protocolHandler, ConfigManager& config, DatabaseAccess* database,
               MessageQueue<DataItem>* messageQueue, NmeaLogger& logger,
               std::unique_ptr<MulticastSenderInterface> boardSender = nullptr);
    ~NMEASender() override;
    NMEASender(const NMEASender&) = delete;
    NMEASender& operator=(const NMEASender&) = delete;

    // Configuration notices 7 ("NmeaFilter") and 38 (reload all) rebuild the tables.
    void Update(const DataItem& item) override;

    void SendWindData(const WindDataInfo& data) override;
    void SendSpeedHeadingData(const SpeedHeadingDataInfo& data) override;
    void SendFastHeadingData(const SpeedHeadingDataInfo& data) override;
    void SendLatLong(const GPSLatLonDataInfo& data) override;
    void SendGPSData(const GPSDataInfo& data) override;
    void SendGPSWaypointData(const GPSWaypointDataInfo& data) override;
    void SendMOBWaypointData(const MOBWaypointDataInfo& data) override;
    void SendDepthData(const std::list<DepthDataInfo>& depths) override;
    void SendUTCLocalTime(int64_t utTime, int64_t localTime, int zoneOffset) override;
    void SendEnvironment(const EnvironmentDataInfo& data) override;
    void SendSensorData(const SensorDataInfo& data) override;
    void SendTripLogs(double trip, double log) override;
    void SendStartTimer(int) override {}
    void SendTides(double drift, Angle set) override;
    void SendUserData(const std::map<unsigned short, double>&) override {}
    void SendUserChannels(const std::map<unsigned short, ChannelInfo>&) override {}
    // A full load rebuilds the LAN outputs: the old ones are closed (a TCP server's thread
    // joined and its clients closed) before their successors open.
    void LoadConfig(bool full) override;
    void Maintenance() override {}

    // Filters, throttles, fast-heading lists, the XDR style and the MWV choice.
    void ReloadConfigurationData();
    // Some output wants the type.
    bool CanBuildSentence(eSentenceType type);
    // The output wants the type and, when counting, this request is the throttle's n-th.
    bool CanSendSentence(eNmeaOutput output, eSentenceType type, bool count);
    static int SetThrottleNumber(int baud);
    // Delivers one finished sentence to every output that wants it.
    void Send(eSentenceType type, const char* text, int length);
    // One sentence to one board port.
    void SendAsync(const char* text, int length, eSenderId recipient, eSenderInstance instance, int bitField);

    // The sentence bytes a second the output's filter asks of its line while sailing with
    // every value present: each wanted sentence at its usual length, as often as the
    // distribution thread builds it, divided by the port's throttle (XDR unthrottled),
    // and the fast heading at its 20 a second. MOB and MXS, sent only while a man overboard
    // is active, are not counted.
    double EstimatedLineLoad(eNmeaOutput output);

    // The output's fast-heading list (empty when it has none).
    std::vector<eSentenceType> FastHeadingList(eNmeaOutput output);
    size_t UdpOutputCount();
    size_t TcpServerCount();

private:
    static bool IsOutputKey(long key);
    static std::string OutputName(eNmeaOutput output);
    static void BoardAddress(eNmeaOutput output, eSenderId& recipient, eSenderInstance& instance, int& bitField);
    bool CanSendLocked(eNmeaOutput output, eSentenceType type, bool count);
    double LineLoadLocked(eNmeaOutput output) const;
    int ThrottleLocked(eNmeaOutput output) const;
    bool CanBuild(eSentenceType type);
    // Formats into the sentence buffer and sends the result; nothing when it is empty.
    void Format(eSentenceType type, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void SendFastHeading(eNmeaOutput output, eSentenceType type, const SpeedHeadingDataInfo& data);
    void SendHeading(const SpeedHeadingDataInfo& data);
    void SendXDRParts(const std::string& parts);
    bool LegacyXDR();
    void SendSpecialXDR();
    std::string XDRPart(eTransducer transducer, const char* format, double value);

    bool m_legacyXDR = false;
    OZProtocolCompiler m_compiler;
    OZProtocolHandler* m_protocolHandler;
    ConfigManager& m_config;
    DatabaseAccess* m_database;
    std::unique_ptr<MulticastSenderInterface> m_boardSender;
    NmeaLogger& m_logger;
    std::mutex m_boardMutex; // guards the message builder and m_message
    std::vector<unsigned char> m_message;

    // Guards the tables, the LAN outputs and the flags below up to m_tcpServers. Taken
    // before m_boardMutex.
    std::mutex m_tablesMutex;
    std::map<eNmeaOutput, std::map<eSentenceType, int>> m_filters;
    std::set<eSentenceType> m_buildable;
    bool m_loaded = false;
    std::map<eNmeaOutput, std::vector<eSentenceType>> m_fastHeading;
    bool m_fastHeadingEnabled = false;
    std::map<eNmeaOutput, eThrottle> m_throttles;
    int m_mwvOutputType = 0;
    bool m_udpEnabled = false;
    bool m_tcpEnabled = false;
    std::list<std::unique_ptr<UDPSender>> m_udpOutputs;
    std::list<std::unique_ptr<TCPServer>> m_tcpServers;

    // The distribution thread's alone.
    std::map<eTransducer, std::string> m_xdrParts;
    int m_sensorXDRCounter = 0;
    int m_environmentXDRCounter = 0;
    int m_timeCounter = 0;
};

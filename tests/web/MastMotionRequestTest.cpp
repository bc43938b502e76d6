#include "navigation/WindFixture.h"

#include "calc/HeelAngle.h"
#include "logging/ExpeditionLoggerImplementation.h"
#include "logging/FastnetLoggerImplementation.h"
#include "logging/N2kLoggerImplementation.h"
#include "logging/NmeaLoggerImplementation.h"
#include "store/DataStoreImplementation.h"
#include "web/WebRequestHandler.h"

#include <memory>
#include <string>

namespace
{
const std::string cHead = "HTTP/1.0 200 OK\n\n<HTML><BODY>";
const std::string cUsage = "Bad Request for Mast Motion Data<BR>"
                           "usage: <br>MastMotion=CorrectedAWA or CorrectedAWS or MeasuredAWA or MeasuredAWS<BR>"
                           "MastMotion=PitchRate or PitchAngle or HeelRate or HeelAngle";

// Two wind inputs: input 0 over NMEA 0183 (instance 2) on a 25 m mast with both mast-motion
// corrections on, the inertial sensor pitching forward at 3 deg/s and rolling to port at
// 4 deg/s; input 1 without a source, so without mast motion.
class MastMotionRequestTest : public WindFixture
{
protected:
    void SetUp() override
    {
        m_config.InsertValue("Settings", "WindInputs", "2");
        m_config.InsertValue("WindSource0", "Source", "NMEA0183");
        m_config.InsertValue("WindSource0", "Instance", "2");
        m_config.InsertValue("WindSource0", "MastHeight", "25");
        m_config.InsertValue("WindSource0", "MastMotionAWAEnabled", "true");
        m_config.InsertValue("WindSource0", "MastMotionAWSEnabled", "true");
        m_store.Set(eFieldHeelGyroRate, 0x0E00, -4.0);
        m_store.Set(eFieldPitchGyroRate, 0x0E00, 3.0);
        m_heel = std::make_unique<HeelAngle>(m_config, &m_database, m_store, m_capture.Bus());
        m_wind = Build(nullptr, m_heel.get());
        m_handler = std::make_unique<WebRequestHandler>(nullptr, nullptr, nullptr, nullptr, m_config, nullptr, m_values,
                                                        m_expeditionLog, m_fastnetLog, nullptr, nullptr, nullptr,
                                                        m_capture.Bus(), m_n2kLog, m_nmeaLog, nullptr, nullptr);
    }

    std::string Body(const std::string& query)
    {
        std::string reply = cHead;
        const int status = m_handler->HandleDataRequests(query, reply);
        EXPECT_EQ(static_cast<size_t>(status), reply.size()) << query;
        return reply.substr(cHead.size());
    }

    std::unique_ptr<HeelAngle> m_heel;
    std::unique_ptr<WindData> m_wind;
    DataStoreImplementation m_values{m_config, nullptr, nullptr};
    NmeaLoggerImplementation m_nmeaLog{*m_capture.Bus()};
    N2kLoggerImplementation m_n2kLog{*m_capture.Bus()};
    FastnetLoggerImplementation m_fastnetLog{*m_capture.Bus()};
    ExpeditionLoggerImplementation m_expeditionLog{*m_capture.Bus()};
    std::unique_ptr<WebRequestHandler> m_handler;
};

TEST_F(MastMotionRequestTest, AnswersTheSeriesItsAverageOrItsUsage)
{
    // Nothing measured yet: the average alone.
    EXPECT_EQ(Body("mastmotion=pitchangle"), "pitchangle=0.00");

    // One sample (they are taken 100 ms apart at most).
    Wind(eSenderNMEA0183, static_cast<eSenderInstance>(2), 45, 15.55);
    struct Case
    {
        const char* query;
        std::string body;
    };
    const Case cases[] = {
        // The history of the series, then its average.
        {"mastmotion=CorrectedAWA", "correctedawa=46.74,46.74"},
        {"mastmotion=measuredaws&source=0", "measuredaws=15.55,15.55"},
        // A source beyond the configured inputs is the current one.
        {"mastmotion=measuredawa&source=3", "measuredawa=45.00,45.00"},
        {"mastmotion=heelrate&source=1", "Mast Motion not Enabled for Source 1"},
        {"mastmotion=wind", cUsage},
        {"mastmotion=", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Body(c.query), c.body) << c.query;
}
} // namespace

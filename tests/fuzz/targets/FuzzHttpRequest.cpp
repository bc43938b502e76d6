// HTTP request heads as a browser or a display sends them: the head's end, the request
// line and its query (percent-decoding, parameters), and the field queries, plain and
// JSON, against a store holding a few values. Only field queries are run through the
// request handler: they win over every command, and the other commands change the
// configuration or the system, which a fuzzer must not do.
#include "FuzzBus.h"
#include "FuzzTargets.h"

#include "config/ConfigManagerImplementation.h"
#include "logging/ExpeditionLoggerImplementation.h"
#include "logging/FastnetLoggerImplementation.h"
#include "logging/N2kLoggerImplementation.h"
#include "logging/NmeaLoggerImplementation.h"
#include "store/DataStoreImplementation.h"
#include "web/WebRequestHandler.h"
#include "web/WebSocket.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace
{
struct WebServer
{
    WebServer()
    {
        config.ClearConfigMap();
        // Disabled: the server parses requests but never opens a socket.
        config.InsertValue("WebSocket", "Enabled", "0");
        DataItem item(eSenderSpeedBoard, eInstanceInternal, nullptr, 'A');
        item.AddFloatDataElement(eFieldHeadingDegM_0501, 10.0, true);
        item.AddMetaDataElement(eFieldSoftwareVersion, "<i>", true);
        bus.Bus()->PublishData(std::move(item));
        bus.Delivered();
    }
    FuzzBus bus;
    ConfigManagerImplementation config;
    DataStoreImplementation store{config, nullptr, bus.Bus()};
    NmeaLoggerImplementation nmeaLog{*bus.Bus()};
    N2kLoggerImplementation n2kLog{*bus.Bus()};
    FastnetLoggerImplementation fastnetLog{*bus.Bus()};
    ExpeditionLoggerImplementation expeditionLog{*bus.Bus()};
    WebRequestHandler handler{nullptr,       nullptr,    nullptr,    nullptr, config,  nullptr,
                              store,         expeditionLog, fastnetLog, nullptr, nullptr, nullptr,
                              bus.Bus(),     n2kLog,     nmeaLog,    nullptr, nullptr};
    WebSocket server{config, nullptr};
};
} // namespace

int FuzzHttpRequest(const uint8_t* data, size_t size)
{
    static WebServer* web = new WebServer; // lives as long as the fuzzing process
    const char* bytes = reinterpret_cast<const char*>(data);
    const std::string received(bytes, size);
    const size_t end = WebSocket::HeadEnd(received);
    FuzzCheck(end == std::string::npos || (end <= received.size() && end <= WebSocket::cMaxHeadBytes + 3),
              "the head ends outside what was received");

    std::string reply;
    web->server.GetResponse(bytes, size, reply);

    // The dispatcher splits the query as it came and decodes each key and value.
    const std::string query = WebSocket::GetQueryString(bytes, size);
    const WebRequestHandler::ParameterMap parameters = WebRequestHandler::ParseQueryString(query);
    for (const auto& parameter : parameters)
        WebRequestHandler::RemoveEncoding(parameter.second);
    if (parameters.count(WebRequestHandler::cFieldId) != 0 || parameters.count(WebRequestHandler::cFieldIdJSON) != 0)
    {
        reply.clear();
        // A number the query cannot hold (an instance that is not a whole decimal number)
        // throws, and the server answers 400, as it does here.
        try
        {
            web->handler.HandleDataRequests(query, reply);
        }
        catch (const std::invalid_argument&)
        {
        }
        catch (const std::out_of_range&)
        {
        }
    }
    return 0;
}

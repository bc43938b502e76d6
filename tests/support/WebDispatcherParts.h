#pragma once

#include "config/ConfigManagerImplementation.h"
#include "config/DatabaseAccess.h"
#include "core/DataItem.h"
#include "core/MessageQueueImplementation.h"
#include "logging/ExpeditionLoggerImplementation.h"
#include "logging/FastnetLoggerImplementation.h"
#include "logging/N2kLoggerImplementation.h"
#include "logging/NmeaLoggerImplementation.h"
#include "store/DataStoreImplementation.h"
#include "web/WebRequestHandler.h"
#include "web/WebSocket.h"

#include <memory>

// A web request dispatcher with what every command needs (a running bus, the
// configuration, the store and the four protocol monitors) and an HTTP server over it
// on an ephemeral loopback port. Commands that need further components are not offered.
struct WebDispatcherParts
{
    // listen: the server is enabled, listens and its thread runs; otherwise it only
    // builds replies. database: where the commands store their rows (none: nowhere).
    explicit WebDispatcherParts(bool listen, DatabaseAccess* database = nullptr)
    {
        bus.StartThread();
        config.InsertValue("WebSocket", "Enabled", listen ? "true" : "false");
        config.InsertValue("WebSocket", "Port", "0");
        handler = std::make_unique<WebRequestHandler>(nullptr, nullptr, nullptr, nullptr, config, database, store,
                                                      expeditionLog, fastnetLog, nullptr, nullptr, nullptr, &bus,
                                                      n2kLog, nmeaLog, nullptr, nullptr);
        server = std::make_unique<WebSocket>(config, handler.get());
        if (listen)
            server->StartThread();
    }

    MessageQueueImplementation<DataItem> bus;
    ConfigManagerImplementation config;
    DataStoreImplementation store{config, nullptr, nullptr};
    NmeaLoggerImplementation nmeaLog{bus};
    N2kLoggerImplementation n2kLog{bus};
    FastnetLoggerImplementation fastnetLog{bus};
    ExpeditionLoggerImplementation expeditionLog{bus};
    std::unique_ptr<WebRequestHandler> handler;
    std::unique_ptr<WebSocket> server;
};

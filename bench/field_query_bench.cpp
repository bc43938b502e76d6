// The field queries the web front end polls every second, over a store of 500 values
// (25 fields from each of 20 sender pairs): a list of 20 ids from one exact pair, the
// same list in the freshest-source form ("dummy"), and the whole value table ("all").
#include "config/ConfigManagerImplementation.h"
#include "core/DataItem.h"
#include "core/MessageQueueImplementation.h"
#include "logging/ExpeditionLoggerImplementation.h"
#include "logging/FastnetLoggerImplementation.h"
#include "logging/N2kLoggerImplementation.h"
#include "logging/NmeaLoggerImplementation.h"
#include "model/FieldLookup.h"
#include "store/DataStoreImplementation.h"
#include "web/WebRequestHandler.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
// Fills a store through the bus, then times HandleDataRequests on one fixed query string per
// benchmark. QueryParts owns the whole chain: its constructor starts the bus thread, publishes the
// items, waits for the bus to go idle and builds the id list. RunQuery makes a fresh QueryParts
// outside the timed loop, refuses to measure a store that is not full, and then repeats the
// request. The three benchmarks differ in the query text alone.
const std::string cHead = "HTTP/1.0 200 OK\n\n<HTML><BODY>";

struct QueryParts
{
    QueryParts()
    {
        bus.StartThread();
        // 25 fields of the shown range, each from 20 pairs of five boards.
        for (int id = 0x0100; id < 0x4000 && fields.size() < 25; ++id)
        {
            if (FieldLookup::IsKnownField(static_cast<eFieldId>(id)))
                fields.push_back(static_cast<eFieldId>(id));
        }
        // Five senders with instances 0 to 3 give 20 items, and 25 fields in each make the 500
        // values that RunQuery checks for.
        for (eSenderId sender : {eSenderSpeedBoard, eSenderSpeedDepthBoard, eSenderWindBoard,
                                 eSenderMainInterfaceBoard, eSenderOZProcessor})
        {
            for (unsigned instance = 0; instance < 4; ++instance)
            {
                DataItem item(sender, static_cast<eSenderInstance>(instance), nullptr, 'A');
                for (eFieldId field : fields)
                    item.AddFloatDataElement(field, 12.5 + field, true);
                bus.PublishData(std::move(item));
            }
        }
        // Publishing hands the items to the bus thread; without this wait RunQuery could count the
        // values before the store has them.
        bus.WaitUntilIdle();
        char id[16];
        for (size_t i = 0; i < 20; ++i)
        {
            std::snprintf(id, sizeof(id), "%s0x%04x", i == 0 ? "" : ",", static_cast<unsigned>(fields[i]));
            ids += id;
        }
    }

    // Declared first so that it is destroyed last: the store, the loggers and the handler below
    // are all built on it.
    MessageQueueImplementation<DataItem> bus;
    ConfigManagerImplementation config;
    DataStoreImplementation store{config, nullptr, &bus};
    NmeaLoggerImplementation nmeaLog{bus};
    N2kLoggerImplementation n2kLog{bus};
    FastnetLoggerImplementation fastnetLog{bus};
    ExpeditionLoggerImplementation expeditionLog{bus};
    WebRequestHandler handler{nullptr, nullptr, nullptr, nullptr, config, nullptr, store, expeditionLog, fastnetLog,
                              nullptr, nullptr, nullptr, &bus,    n2kLog,  nmeaLog, nullptr, nullptr};
    std::vector<eFieldId> fields;
    std::string ids;
};

void RunQuery(benchmark::State& state, const std::string& suffix, bool list)
{
    QueryParts parts;
    if (parts.fields.size() < 25 || parts.store.StoredValueCount() < 500)
    {
        state.SkipWithError("the store did not take 500 values");
        return;
    }
    // Without a list the suffix "all" gives "fieldid=all"; with one, the suffix follows the
    // twentieth id.
    const std::string query = (list ? "fieldid=" + parts.ids : std::string("fieldid=")) + suffix;
    std::string reply;
    for (auto _ : state)
    {
        // The handler gets the reply by reference, so it is put back to the bare head and each
        // pass starts from the same text.
        reply = cHead;
        benchmark::DoNotOptimize(parts.handler.HandleDataRequests(query, reply));
    }
    state.SetLabel(std::to_string(reply.size()) + " bytes");
}

void BM_ListOf20ExactPair(benchmark::State& state)
{
    RunQuery(state, "&senderid=wind&senderinstance=1", true);
}
BENCHMARK(BM_ListOf20ExactPair);

void BM_ListOf20Freshest(benchmark::State& state)
{
    RunQuery(state, "&senderid=dummy", true);
}
BENCHMARK(BM_ListOf20Freshest);

void BM_AllPage(benchmark::State& state)
{
    RunQuery(state, "all", false);
}
BENCHMARK(BM_AllPage);
} // namespace

BENCHMARK_MAIN();

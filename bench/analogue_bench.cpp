// Analogue channel readings through Analogue::ProcessAnalogData, every channel of three
// analogue boards configured (five each: multi-point linear on the 5 V reference, two-point
// linear on 12 V, rudder and heel sensors, and a sea-temperature thermistor), as the bus
// thread converts one board report after another. Items are channel readings.
#include "calc/HardwareVersion.h"
#include "calc/HeelAngle.h"
#include "config/ConfigManagerImplementation.h"
#include "core/DataItem.h"
#include "sensors/Analogue.h"
#include "support/RecordingDatabase.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace
{
// Feeds raw readings to the fifteen configured channels of one Analogue and times the conversions.
// The fixture writes the configuration first and constructs Analogue from it last; the benchmark
// then passes the same raw value to each channel, board by board, and the results gather in three
// items that are emptied before each board.
struct ThreeBoards
{
    ThreeBoards()
    {
        HardwareVersion::hardwareVersion = 3;
        HardwareVersion::interfaceVersion = 1;
        for (int board = 1; board <= 3; ++board)
        {
            const std::string name = "Analogue Board:" + std::to_string(board);
            config.InsertValue("Boards", name, "");
            // Returns the section name, such as "Analogue Board:2:Ch4", so that the caller can add
            // the keys its function needs.
            const auto channel = [&](int number, int function) {
                const std::string section = name + ":Ch" + std::to_string(number);
                config.InsertValue(section, "Enabled", "true");
                config.InsertValue(section, "Function", std::to_string(function));
                return section;
            };
            std::string section = channel(1, 0);
            config.InsertValue(section, "ReferenceVoltage", "5V");
            config.InsertValue(section, "MultiLinear", "0,0;1,10;2,15;3,30;4,45;5,50");
            section = channel(2, 1);
            // Two points make one line: 0 to 10 V spans -45 to 45, which is 9 per volt, with 0 at
            // 5 V.
            config.InsertValue(section, "MinimumVoltage", "0");
            config.InsertValue(section, "MinimumValue", "-45");
            config.InsertValue(section, "MaximumVoltage", "10");
            config.InsertValue(section, "MaximumValue", "45");
            section = channel(3, 3);
            config.InsertValue(section, "MultiLinear", "0,-30;5,0;10,30");
            section = channel(4, 6);
            config.InsertValue(section, "TempOffset", "0.5");
            section = channel(5, 0);
            config.InsertValue(section, "MultiLinear", "0,0;20,100");
        }
        analogue = std::make_unique<Analogue>(config, nullptr, &database, nullptr, nullptr);
    }
    ~ThreeBoards() { Analogue::ClearForTesting(); }

    ConfigManagerImplementation config;
    RecordingDatabase database;
    // Declared last, so it is destroyed before the configuration and database it was constructed
    // with.
    std::unique_ptr<Analogue> analogue;
};

void BM_ProcessAnalogData(benchmark::State& state)
{
    ThreeBoards boards;
    DataItem processorItem(eSenderOZProcessor, static_cast<eSenderInstance>(0), nullptr, 'A');
    DataItem heelItem(HeelAngle::cAnalogueHeelPair, eConfigNone, nullptr);
    DataItem boardItem(eSenderAnalogueBoard, static_cast<eSenderInstance>(1), nullptr, 'A');
    int raw = 300;
    for (auto _ : state)
    {
        for (int board = 1; board <= 3; ++board)
        {
            // Without clearing, elements of earlier boards and passes would pile up in the items
            // and the cost would grow with the run.
            processorItem.m_elements.clear();
            heelItem.m_elements.clear();
            boardItem.m_elements.clear();
            // The first argument packs sender, board and channel: board 2, channel 3 has 0x0203 in
            // its low 16 bits.
            for (int channel = 1; channel <= 5; ++channel)
                boards.analogue->ProcessAnalogData((eSenderAnalogueBoard << 16) | (board << 8) | channel, channel,
                                                   raw, 1000, processorItem, heelItem, boardItem);
            benchmark::DoNotOptimize(boardItem.m_elements.size());
        }
        // Sweeps 300 to 700 and starts again, so successive passes convert different readings.
        raw = raw == 700 ? 300 : raw + 1;
    }
    state.SetItemsProcessed(state.iterations() * 15);
}
BENCHMARK(BM_ProcessAnalogData);
} // namespace

BENCHMARK_MAIN();

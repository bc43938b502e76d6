#pragma once

#include "core/IDataItemObserver.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

class DatabaseAccess;

// Learns the hardware version and the interface version of the main interface board
// (sender 14) from the values the board reports (fields 0x5121 and 0x5123), and falls back
// to hardware version 3 and interface version 1 when a board item arrives more than 3 s
// after creation without them. A version field always wins, also later. The results are
// process-wide: the heel computation and the analogue inputs read them without a lock.
class HardwareVersion : public IDataItemObserver
{
public:
    using Clock = std::chrono::steady_clock;
    using ClockFunction = std::function<Clock::time_point()>;

    // The clock gives "now" for the 3 s rule (the steady clock unless a test gives one).
    HardwareVersion(MessageQueue<DataItem>* messageQueue, DatabaseAccess* database, Clock::time_point creationTime,
                    ClockFunction clock = &Clock::now);
    ~HardwareVersion() override;

    void Update(const DataItem& item) override;

    // 0 until learnt.
    static std::atomic<int32_t> hardwareVersion;
    // 1 until learnt.
    static std::atomic<int32_t> interfaceVersion;

private:
    Clock::time_point m_creationTime;
    ClockFunction m_clock;
    bool m_hardwareVersionSettled = false;
    bool m_interfaceVersionSettled = false;
    DatabaseAccess* m_database;
};

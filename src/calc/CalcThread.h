#pragma once

#include "calc/ClockInterface.h"
#include "calc/FieldsGiven.h"
#include "calc/TaskDamping.h"
#include "calc/SystemClockInterface.h"
#include "calc/ThreadPriority.h"
#include "core/IThread.h"

#include <cstdint>
#include <functional>
#include <list>

class BoatSpeed;
class DampingManager;
class DataItem;
class DataStore;
class DepthData;
class GPSData;
class HeadingData;
class HeelAngle;
class WindData;
template <typename T>
class MessageQueue;

// The thread "OZP/Calc   ": a fixed cycle of 14 task slots (ThreadPriority), one slot
// length of sleep before each, in which it asks the calculation objects for boat speed,
// heading with heel, wind, the trip logs and the depth source and publishes them as this
// processor (sender 15, instance 0, link 'A'); the damping service publishes the damped
// copies as sender 16. It does not wait for the bus and does not catch up: a pass lasts
// 14 x 14 ms plus the tasks' own time. The time of day is read once per pass and every
// damping call of the pass gets that one value. The owner stops it by clearing the
// running flag and joining (StopThread); the flag is tested after every sleep, so the
// thread leaves within one slot.
//
// A value it gave in the last pass and cannot give now (an input has fallen silent or is
// otherwise unknown) is published as unknown at once, and its damping filter forgets its
// samples (FieldsGiven): a reader never takes a value of this processor whose inputs
// are gone.
class CalcThread : public IThread
{
public:
    static constexpr const char* cThreadName = "OZP/Calc   ";
    static constexpr int cPassLengthMs = 200;

    // Sleeps the given number of milliseconds before a slot.
    using SlotSleep = std::function<void(int milliseconds)>;

    CalcThread(BoatSpeed* boatSpeed, DampingManager* dampingManager, DataStore& dataStore, DepthData* depthData,
               GPSData* gpsData, HeadingData* headingData, HeelAngle* heelAngle,
               MessageQueue<DataItem>* messageQueue, WindData* windData);
    // The same on a given time of day and sleep (the clock must outlive the thread).
    CalcThread(BoatSpeed* boatSpeed, DampingManager* dampingManager, DataStore& dataStore, DepthData* depthData,
               GPSData* gpsData, HeadingData* headingData, HeelAngle* heelAngle,
               MessageQueue<DataItem>* messageQueue, WindData* windData, const ClockInterface& clock,
               SlotSleep sleep);
    ~CalcThread() override;

    // Starts the cycle; "Failed to Start Calculation Thread" when the thread cannot be made.
    bool StartThread() override;

    const std::list<eTask>& GetTaskList() const { return m_taskList; }

private:
    void CalculationThread();
    void RunTask(eTask task, int32_t passTime);

    void SpeedCalculations(int time);
    void HeadingCalculations(int time);
    void WindCalculations(int time);
    // The wind values of the pass into item, the damped course into dampedCourse.
    // False when the wind component was busy with an input: nothing was worked out.
    bool WindValues(int time, DataItem& item, DataItem& dampedCourse);
    void TripLogCalculations();
    void DepthCalculations();

    void Publish(DataItem& item);
    // Publishes the item after adding, as unknown, the fields the producer gave last
    // time and lacks now; an item left empty is not published.
    void Publish(DataItem& item, FieldsGiven& given);

    // What each producer of the cycle gave in its last round.
    FieldsGiven m_heelGiven;
    FieldsGiven m_headingGiven;
    FieldsGiven m_dampedHeadingGiven;
    FieldsGiven m_speedGiven;
    FieldsGiven m_windGiven;
    FieldsGiven m_dampedCourseGiven;
    // The fields each task has the damping service damp (published by the service).
    TaskDamping m_taskDamping;

    BoatSpeed* m_boatSpeed;
    DampingManager* m_dampingManager;
    DataStore& m_dataStore;
    WindData* m_windData;
    HeadingData* m_headingData;
    HeelAngle* m_heelAngle;
    GPSData* m_gpsData;
    DepthData* m_depthData;
    MessageQueue<DataItem>* m_messageQueue;
    std::list<eTask> m_taskList;

    SystemClockInterface m_systemClock;
    const ClockInterface& m_clock;
    SlotSleep m_sleep;
};

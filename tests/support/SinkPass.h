/*
 * The constructor fills the records with fixed values, and SendTo passes them to an ISendData sink
 * by calling its operations in turn. The records are public, so a test can change a field between
 * the two steps. SendTo is const, so one pass can go to several sinks, or to the same sink again
 * with another second.
 */
#pragma once

#include "distribution/ISendData.h"

#include <list>
#include <map>

// One distribution pass as an output sink meets it: a record of every kind with a value
// in each field a sink sends, and every ISendData operation called once with them.
struct SinkPass
{
    SinkPass()
    {
        // Each number stands for itself and isn't computed from the others: true heading 50 is 5
        // above magnetic 45, while true course 100 is 2 below magnetic 102. Compare a sent field
        // with its own value here.
        wind.apparentWindSpeed = 15.3;
        wind.apparentWindAngle = Angle(-30.0);
        wind.correctedApparentWindSpeed = 15.1;
        wind.correctedApparentWindAngle = Angle(-31.0);
        wind.trueWindSpeed = 12.0;
        wind.trueWindAngle = Angle(45.0);
        wind.trueWindDirection = Angle(300.0);
        wind.vmg = 5.25;
        wind.leeway = 2.0;
        wind.targetWindAngle = Angle(42.0);
        wind.targetBoatSpeed = 6.8;
        wind.polarSpeed = 7.0;
        wind.polarPerformance = 96;
        wind.oppositeTackCourse = 210;

        speed.boatSpeed = 6.5;
        speed.pulseFrequency = 32.5;
        speed.headingValid = true;
        speed.headingTrue = Angle(50.0);
        speed.headingMagnetic = Angle(45.0);
        speed.fastHeading = 8191;
        speed.yawRate = 1.5;

        position.m_valid = true;
        position.m_latitude = 50.5;
        position.m_northSouth = 'N';
        // The hemisphere is given twice, by the sign and by the letter below, so a changed
        // longitude must keep the two in agreement.
        position.m_longitude = -1.25;
        position.m_eastWest = 'W';

        gps.m_courseTrue = Angle(100.0);
        gps.m_courseMagnetic = Angle(102.0);
        gps.m_speedOverGround = 6.1;

        waypoint.m_xte = 1852;
        // The GC and RL values differ, 5000 against 5001 here and 10 against 11 degrees below, so
        // the output shows which one a sink used.
        waypoint.m_distanceGC = 5000;
        waypoint.m_distanceRL = 5001;
        waypoint.m_bearingGCTrue = Angle(10.0);
        waypoint.m_bearingGCMagnetic = Angle(12.0);
        waypoint.m_bearingRLTrue = Angle(11.0);
        waypoint.m_bearingRLMagnetic = Angle(13.0);
        waypoint.m_timeToWaypoint = 600;

        mob.positionKind = 2;
        mob.timeInWater = 75;
        mob.range = 120;
        mob.bearingMagnetic = Angle(200.0);

        DepthDataInfo depth;
        depth.valid = true;
        depth.depth = 8.0;
        // One depth in three units: 8.5 m is 27.887 ft or 4.648 fathoms, kept to one decimal.
        depth.depthDatumMetres = 8.5;
        depth.depthDatumFeet = 27.9;
        depth.depthDatumFathoms = 4.6;
        depth.defaultSource = true;
        // The list takes a copy, so the fields must be set before this.
        depths.push_back(depth);

        environment.seaTemperatureC = 14.2;
        environment.airTemperatureC = 18.0;
        environment.barometer = 1013.2;
        environment.pressureChange = -1.2;
        environment.supplyVoltage = 12.8;

        sensors.rudderAngle = Angle(-5.0);
        sensors.heel = Angle(12.3);
        sensors.trimAngle = Angle(1.0);
        sensors.mastRotation = Angle(4.0);
        sensors.heelRate = 0.5;
        sensors.pitchRate = 0.2;
    }

    // Every operation once, in the order of the distribution thread's tasks.
    void SendTo(ISendData& sink, int64_t second) const
    {
        sink.SendWindData(wind);
        sink.SendSpeedHeadingData(speed);
        sink.SendFastHeadingData(speed);
        sink.SendLatLong(position);
        sink.SendGPSData(gps);
        sink.SendGPSWaypointData(waypoint);
        sink.SendMOBWaypointData(mob);
        sink.SendDepthData(depths);
        // Local time runs one hour ahead: second 0 is sent with 3600.
        sink.SendUTCLocalTime(second, second + 3600, 1);
        sink.SendEnvironment(environment);
        sink.SendSensorData(sensors);
        sink.SendTripLogs(12.34, 1234.0);
        sink.SendStartTimer(0x1000105);
        sink.SendTides(1.2, Angle(90.0));
        // Both user maps are empty unless the test fills them; the calls are made all the same.
        sink.SendUserData(userValues);
        sink.SendUserChannels(userChannels);
        sink.Maintenance();
    }

    WindDataInfo wind;
    SpeedHeadingDataInfo speed;
    GPSLatLonDataInfo position;
    GPSDataInfo gps;
    GPSWaypointDataInfo waypoint;
    MOBWaypointDataInfo mob;
    std::list<DepthDataInfo> depths;
    EnvironmentDataInfo environment;
    SensorDataInfo sensors;
    std::map<unsigned short, double> userValues;
    std::map<unsigned short, ChannelInfo> userChannels;
};

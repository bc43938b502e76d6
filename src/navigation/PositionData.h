#pragma once

#include <string>

// A geographic position in decimal degrees (north and east positive; NaN: no
// position), with its degree-minute texts. Two positions are equal when both
// coordinates differ by less than 0.01 degree.
class PositionData
{
public:
    PositionData();
    PositionData(double latitude, double longitude);
    // Decodes degree-minute-second texts ("50d30'15\"N", "1:30W" ...); text that
    // cannot be read throws GeographicLib::GeographicErr.
    PositionData(const std::string& latitude, const std::string& longitude);

    void SetDecimalPosition(double latitude, double longitude);
    // Decodes both texts first and changes nothing when either cannot be read (throws).
    void SetStringPosition(const std::string& latitude, const std::string& longitude);
    void GetDecimalPosition(double& latitude, double& longitude) const;
    // The two coordinates as ToString gives them.
    void GetStringPosition(std::string& latitude, std::string& longitude) const;

    // One coordinate in decimal degrees as degrees and decimal minutes with its
    // hemisphere letter; latitude when true, longitude when false.
    static std::string ToString(double degrees, bool latitude);

    // One coordinate in the NMEA 0183 form (degrees times 100 plus minutes) as
    // degrees and minutes, without sign or hemisphere letter.
    static std::string ToStringNMEA(double value, bool latitude);

    // Decimal degrees of a degree-minute-second text; a hemisphere letter sets the
    // sign. Throws GeographicLib::GeographicErr on text it cannot read.
    static double FromString(const std::string& text);

    // False whenever a coordinate of either position is NaN.
    bool operator==(const PositionData& other) const;

private:
    double m_latitude;
    double m_longitude;
};

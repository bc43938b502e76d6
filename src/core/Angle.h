#pragma once

#include <string>

enum eDecimalPlaces
{
    eDecimalPlaces0 = 0,
    eDecimalPlaces1 = 1,
    eDecimalPlaces2 = 2,
};

// A direction in degrees, with its sine and cosine computed on demand and kept.
// A component holding NaN (or an infinity) is unset.
class Angle
{
public:
    static constexpr double cDegreesPerRadian = 57.29577951308232;
    static constexpr double cRadiansPerDegree = 0.017453292519943295;

    Angle();
    explicit Angle(double degrees);
    Angle(double degrees, bool signedRange);
    Angle(double sine, double cosine);

    bool GetAngle(double& degrees);
    bool GetCartesian(double& sine, double& cosine);
    void ConvertCartesianToPolar();
    void ConvertPolarToCartesian();

    static double Round(double& value, eDecimalPlaces places);
    static int GetMultiplier(eDecimalPlaces places);

    void RoundAngle_180(double& value, eDecimalPlaces places) const;
    void RoundAngle_360(double& value, eDecimalPlaces places) const;
    Angle RoundAngle_180(eDecimalPlaces places);
    Angle RoundAngle_360(eDecimalPlaces places);

    Angle operator+(double degrees) const;
    Angle operator+(const Angle& other) const;
    Angle operator-(double degrees) const;
    Angle operator-(const Angle& other) const;

    std::string to_string() const;

    // The degrees field as held, without falling back to sine and cosine.
    double Degrees() const { return m_degrees; }

    // Sets the degrees as given (no normalisation) and forgets the sine and cosine of
    // the previous direction; NaN makes the angle unset.
    void SetDegrees(double degrees);

    // Brings a value into one turn: exactly one turn is added or removed. A negative
    // value so small that adding the turn rounds to 360 gives 0.
    static double OneTurn(double degrees);

    // Puts the degrees into (-180, 180] (signed) or [0, 360) (unsigned) by at most one
    // turn, keeping the cached sine and cosine (the direction does not change). A tiny
    // negative value never becomes 360. NaN stays NaN.
    void NormaliseDegrees(bool signedRange);

private:
    static bool Rounded180(double value, eDecimalPlaces places, double& result);
    static bool Rounded360(double value, eDecimalPlaces places, double& result);
    Angle RoundMember(bool (*rounding)(double, eDecimalPlaces, double&), eDecimalPlaces places);

    double m_degrees;
    double m_sine;
    double m_cosine;
};

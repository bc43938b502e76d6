#pragma once

#include "core/FieldIds.h"

#include <memory>
#include <string>

class Angle;
class DataElement;

// The current value of every field from every sender. Values are asked for by field,
// sender pair ((sender << 8) | instance) and maximum age in milliseconds; a maximum age
// of 0 or less accepts any age. Every retrieval returns whether a value was found.
//
// Matching: the float and angle retrievals with pair 0 take the first fresh value of
// any sender but the damping service (ascending pair order); with instance 'c'
// (eInstanceAny) the first fresh value of that sender; otherwise the value of exactly
// that pair or of that sender with instance 'c'. NMEA 2000 pairs (sender 13, instance =
// the device's address) match exactly, 'c' (address 99) included. The integer, character and text
// retrievals take exactly the pair asked for. The two-pair forms try the second pair
// when the first gives nothing.
//
// Kinds: a typed retrieval gives the value of an element of another kind converted, or
// nothing, never its stored bits. The float and angle retrievals take numbers and
// integers (scaled); the integer one an integer's number (its low 32 bits) or a whole
// number that fits; the character one a whole number from -128 to 255; the text one
// texts only (DataElement::WholeValue).
class DataStore
{
public:
    virtual ~DataStore() = default;

    // The first candidate element (see DataStoreImplementation); when it is too old the
    // result is false but element is set to it.
    virtual bool RetrieveDataElement(eFieldId field, unsigned short senderPair, std::shared_ptr<DataElement>& element,
                                     int maxAgeMs) = 0;
    // On failure the angle is unset.
    virtual bool RetrieveAngleData(eFieldId field, unsigned short senderPair, Angle& angle, int maxAgeMs) = 0;
    virtual bool RetrieveAngleData(eFieldId field, unsigned short senderPair1, unsigned short senderPair2,
                                   Angle& angle, int maxAgeMs) = 0;
    virtual bool RetrieveCharData(eFieldId field, unsigned short senderPair, char& value, int maxAgeMs) = 0;
    virtual bool RetrieveFloatData(eFieldId field, unsigned short senderPair, double& value, int maxAgeMs) = 0;
    virtual bool RetrieveFloatData(eFieldId field, unsigned short senderPair1, unsigned short senderPair2,
                                   double& value, int maxAgeMs) = 0;
    virtual bool RetrieveIntData(eFieldId field, unsigned short senderPair, int& value, int maxAgeMs) = 0;
    virtual bool RetrieveIntData(eFieldId field, unsigned short senderPair1, unsigned short senderPair2, int& value,
                                 int maxAgeMs) = 0;
    virtual bool RetrieveMetaData(eFieldId field, unsigned short senderPair1, unsigned short senderPair2,
                                  std::string& text, int maxAgeMs) = 0;
    virtual bool RetrieveMetaData(eFieldId field, unsigned short senderPair, std::string& text, int maxAgeMs) = 0;
};

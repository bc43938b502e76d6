#pragma once

#include "core/FieldIds.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>

// What an element holds, as its add operation made it: a number (m_value), an integer
// (m_raw, with m_value its scaled value) or a text (m_text).
enum class ElementKind : uint8_t
{
    eNumber,
    eInteger,
    eText,
};

// The members of an element other than its text, packed into 32 bytes and copied as
// one block.
struct DataElementFields
{
    eFieldId m_fieldId = eFieldNotConfigured;
    ElementKind m_kind = ElementKind::eNumber;
    uint8_t m_decimalPlaces = 0;
    uint8_t m_flag = 0;
    bool m_ages = false;
    double m_value = 0.0;
    int64_t m_raw = 0;
    int64_t m_timestamp = 0;
};

// One value of a bus item. Created by the item's add operations and held by value in
// the item; the data store keeps its own copy, shared read-only with its readers.
class DataElement : public DataElementFields
{
public:
    // User-provided so that a new element gets only its member initialisers, not a
    // zero fill of the whole object first (adding a value is on the receive path).
    DataElement() noexcept {}
    DataElement(const DataElement&) = default;
    DataElement(DataElement&&) noexcept = default;
    DataElement& operator=(DataElement&&) noexcept = default;
    // Most elements carry no text: an empty text is not assigned to an empty one.
    DataElement& operator=(const DataElement& other)
    {
        DataElementFields::operator=(other);
        if (!m_text.empty() || !other.m_text.empty())
            m_text = other.m_text;
        return *this;
    }

    // An unknown value: its source has fallen silent or its inputs are unknown. It is held
    // as a number that is not a number (DataItem::AddUnknownDataElement); no reader takes it.
    bool IsUnknown() const { return std::isnan(m_value); }
    bool IsInteger() const { return m_kind == ElementKind::eInteger; }
    bool IsText() const { return m_kind == ElementKind::eText; }
    // The value as a whole number, whatever kind of element holds it: an integer's own
    // number (m_raw), a number's value when it is finite and whole (within
    // +-cLargestExactWholeNumber). A text, an unknown value or a fraction has none: false,
    // value untouched. Never the bits of another kind.
    bool WholeValue(int64_t& value) const;

    // The value as a person reads it on the web pages, chosen by the field id.
    std::string ToString() const;
    // As ToString(), but user data channels (0x7000-0x7FFF) are shown in the Fastnet
    // format that the node in the low byte of the argument uses for the channel.
    std::string ToString(unsigned short node) const;

    // The texts are made above the base layer (they need the units, positions and display
    // formats of the subsystems): the application hands in the function that makes them.
    // node is the display node, or -1 for none. Without one the value is shown as a
    // plain number followed by the element's text.
    using ValueTextFunction = std::string (*)(const DataElement& element, int node);
    static void SetValueTextFunction(ValueTextFunction function);

    std::string m_text;

private:
    static std::atomic<ValueTextFunction> s_valueText;
};

// The value itself when outside [-threshold, threshold], +0.0 inside it.
double RemoveNegZero(double value, double threshold);

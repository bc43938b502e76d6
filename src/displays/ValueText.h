#pragma once

#include <string>

class DataElement;

// The texts of bus values as a person reads them on the web pages and displays, chosen
// by the field id: units, positions, times and dates, enumerations. Install() hands
// them to DataElement::ToString; safe to use from several threads at once.
class ValueText
{
public:
    static void Install();

    static std::string Text(const DataElement& element);
    // User data channels (0x7000-0x7FFF) in the Fastnet format that the node in the
    // low byte uses for the channel; other fields as Text(element).
    static std::string Text(const DataElement& element, unsigned short node);

private:
    static std::string Render(const DataElement& element, int node);
};

#pragma once

class DataItem;

// Turns the field list of a board-link payload into bus-item elements.
class COZLinkHandler
{
public:
    enum class eFieldList
    {
        Parsed,    // the fields were read (elements may still be none: long texts are skipped)
        Empty,     // no field count or no payload
        Malformed, // a field runs past the payload: logged, the item is left as it was
    };

    // Reads at most count fields from the first length bytes of payload, and never
    // beyond them. Value fields become integer elements (value / 10^decimals), texts
    // of up to 63 bytes text elements with field id 0xFF00. They are added after the
    // item's elements.
    static eFieldList ParseFieldList(int count, int length, const unsigned char* payload, DataItem& item);

    // True when the field list was read (ParseFieldList gave Parsed).
    static bool ProcessFieldData(int count, int length, unsigned char* payload, DataItem& item);
};

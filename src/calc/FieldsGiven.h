#pragma once

#include "core/FieldIds.h"

#include <functional>
#include <vector>

class DataItem;

// The fields one producer of values (a task of the calculation or distribution thread)
// gave in its last round. A field it gave then and cannot give now, because an input is
// unknown, is handed to the round's end as missing: the producer publishes it as unknown
// at once, so that no reader goes on taking the last value until it ages. A field is
// missing once, at the round after its last value; rounds that give the same fields cost
// no publication.
class FieldsGiven
{
public:
    // Notes a field given in this round.
    void Give(eFieldId field);
    // Notes every field of the item that is not itself unknown.
    void Give(const DataItem& item);
    // Ends the round: missing is called for each field of the last round not given in
    // this one, and this round's fields become the last round's.
    void EndRound(const std::function<void(eFieldId)>& missing);
    // Ends the round of one item: the item is noted and the missing fields are added to it
    // as unknown (DataItem::AddUnknownDataElement).
    void EndRound(DataItem& item);
    // Ends a round that could not be worked out because an input was busy, not unknown:
    // what the last round gave stands, and nothing is missing.
    void KeepRound();

private:
    std::vector<eFieldId> m_last;
    std::vector<eFieldId> m_now;
};

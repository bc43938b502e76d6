#pragma once

#include "core/FieldIds.h"

#include <cstddef>
#include <cstdint>

// One row of the field table: a fixed field's display name (which may hold "&deg;"), whether it
// is offered in the export channel list, and its format code (0; 1 speeds, depths and the like;
// 3 and 4 wind angles; 5 directions).
struct FieldIdMetaData
{
    eFieldId fieldId;
    const char* name;
    bool listed;
    int32_t format;
};

constexpr size_t cFieldMetaDataRows = 505;

// The field table; constant-initialised, so it is complete before any code runs. The last row
// is eFieldLastItem. Row order has no meaning: look fields up through FieldLookup.
extern const FieldIdMetaData fieldMetaData[cFieldMetaDataRows];

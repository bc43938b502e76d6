#pragma once

#include "core/DataElement.h"

#include <map>
#include <memory>

// The values of one field in the data store: the latest element from each sender pair,
// in ascending pair order (the order in which lookups prefer sources).
using StoredDataItem = std::map<unsigned short, std::shared_ptr<DataElement>>;

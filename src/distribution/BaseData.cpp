/*
 * Gives the destructor of the distributed-value base class its one definition.
 */
#include "distribution/BaseData.h"

BaseData::~BaseData() = default;

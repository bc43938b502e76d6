#include "n2k/ProductInfo.h"

bool ProductInfo::GetUniqueIdFromAddress(unsigned char /*address*/, unsigned long& /*uniqueId*/)
{
    return false;
}

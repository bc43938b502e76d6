#include "n2k/N2KHandler.h"

void N2KHandler::CheckCanSources()
{
}

/*
 * Defines the interface's only out-of-line virtual member, its destructor, which anchors the
 * vtable here.
 */
#include "config/DatabaseAccess.h"

DatabaseAccess::~DatabaseAccess() = default;

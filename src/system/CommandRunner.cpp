/*
 * Anchors the interface's virtual table in one object file.
 */
#include "system/CommandRunner.h"

CommandRunner::~CommandRunner() = default;

// The command tables of the two board variants.
#ifndef Q4729SDK_COMMANDS_H
#define Q4729SDK_COMMANDS_H

#include "Q4729SDK.h"

// Twelve entries each, indexed by CMD_MODULE .. CMD_EXPORT.
extern const board_command Q4729A_commands[Q4729_COMMAND_COUNT];
extern const board_command Q4729B_commands[Q4729_COMMAND_COUNT];

#endif

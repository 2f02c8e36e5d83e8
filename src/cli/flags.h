// The command table and the flag parser.
#pragma once

#include <map>
#include <set>

#include "store/types.h"

namespace reminders {

// Flag name (without "--") to value; the last occurrence of a flag wins.
using FlagMap = std::map<Text, Text>;
using FlagSet = std::set<Text>;

// The commands that need a store instance, each with the flags it allows. `status` is not here:
// it is served before the table is consulted.
const std::map<Text, FlagSet>& commandFlags();

// Reads argv[2..argc) as pairs of an allowed flag and its value. Ends the run with a "bad-args"
// answer for the first entry that is wrong; returns only a complete map.
FlagMap parseFlags(int argc, const char* const* argv, const FlagSet& allowed);

// The value of `name` in the map, or absent.
OptText flagValue(const FlagMap& flags, const Text& name);

// The value of `name` when it holds at least one code unit, unchanged; otherwise ends the run
// with the "bad-args" required-flag answer.
Text requiredFlag(const FlagMap& flags, const Text& name);

}  // namespace reminders

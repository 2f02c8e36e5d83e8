// The flag parser of the command line.
#pragma once

#include <map>
#include <set>

#include "text/text.h"

namespace reminders {

// Flag name (without "--") to value; the last occurrence of a flag wins.
using FlagMap = std::map<Text, Text>;
using FlagSet = std::set<Text>;

// Reads argv[2..argc) as pairs of an allowed flag and its value. Ends the run with a "bad-args"
// answer for the first entry that is wrong; returns only a complete map.
FlagMap parseFlags(int argc, const char* const* argv, const FlagSet& allowed);

// The value of `name` in the map, or absent.
OptText flagValue(const FlagMap& flags, const Text& name);

// The value of `name` when it holds at least one code unit, unchanged; otherwise ends the run
// with the "bad-args" required-flag answer.
Text requiredFlag(const FlagMap& flags, const Text& name);

}  // namespace reminders

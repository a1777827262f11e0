#pragma once

#include <functional>
#include <string>

namespace trevio {

// Where low-level components print the lines that do not belong in the event log.
using PrintLine = std::function<void(const std::string& line)>;

// Writes `line` and a line end to standard output and flushes, so the line is there even when
// the process ends abruptly.
void printLine(const std::string& line);
// The same on standard error, for what the user must see even when output is not read.
void printErrorLine(const std::string& line);

}  // namespace trevio

/*
 * Writes each line in full with its line end and flushes at once, to standard output or standard
 * error.
 */
#include "app/platform/StandardOutput.h"

#include <cstdio>

namespace trevio {
namespace {

void printTo(std::FILE* stream, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace

void printLine(const std::string& line) {
  printTo(stdout, line);
}

void printErrorLine(const std::string& line) {
  printTo(stderr, line);
}

}  // namespace trevio

#include "app/platform/StandardOutput.h"

#include <cstdio>

namespace trevio {

void printLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace trevio

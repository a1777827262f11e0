#pragma once

#include <string>

namespace trevio {

// How setting a file aside went: the name it has now (the last part of its path), or why it
// still has its own.
struct SetAside {
  std::string name;
  std::string problem;
};

// Moves whatever is at `path` (a file, a FIFO, a link, a folder) to the first of
// "<path>.refused", "<path>.refused-2" … "<path>.refused-100" that nothing holds. Nothing there is
// ever replaced: what an earlier run set aside may be the only copy of a write, and a person's
// file is theirs. The move itself claims the name, so a file that appears under it meanwhile is
// not replaced either.
SetAside setAside(const std::string& path);

}  // namespace trevio

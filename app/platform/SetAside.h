#pragma once

#include <sys/stat.h>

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

// Whether an entry of this kind holds no data of its own: a FIFO, a socket, a device or a
// symbolic link (what a link points to is not the link's).
bool holdsNoData(mode_t kind);

// How removing an entry went, and what to say of it.
struct Removal {
  enum class Outcome {
    removed,
    // Something else is at the name now (or nothing): it is left there, to be looked at again.
    changed,
    failed,
  };
  Outcome outcome;
  std::string said;
};

// Removes the entry at `path` that lstat found as `seen`, one that holds no data (holdsNoData):
// the entry itself, never what a link points to. It is first moved into a folder made for it
// beside, and removed there only if it is still the entry seen, so a file that took the name
// meanwhile is never removed: it is put back, or where it cannot be, said where it is.
Removal removeHoldingNoData(const std::string& path, const struct stat& seen);

}  // namespace trevio

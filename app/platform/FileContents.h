#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace trevio {

// Who must own a file for it to be read.
enum class FileOwner { anyone, thisUser };

// The whole file's bytes; nothing when it cannot be opened or read, is not a regular file or
// holds more than `limit` bytes. Paths may come from other processes: a FIFO would block the
// read for ever and a device never end, so neither is read, and the file is checked again on
// its descriptor in case the path changed meanwhile.
std::optional<std::string> readFileContents(const std::string& path,
                                            std::size_t limit = std::size_t{16} << 20,
                                            FileOwner owner = FileOwner::anyone);

}  // namespace trevio

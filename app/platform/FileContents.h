#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace trevio {

// Who must own a file for it to be read.
enum class FileOwner { anyone, thisUser };

// Why a file was not read: the system's error number where a call failed (ENOENT when there is
// no such file, EISDIR for a folder), 0 where the reader refused it; and the reason in words.
struct FileRefusal {
  int error = 0;
  std::string reason;
};

// A whole file's bytes, or why they were not read.
struct FileRead {
  std::optional<std::string> bytes;
  FileRefusal refusal;  // when there are no bytes
};

// Paths may come from other processes: a FIFO would block the read for ever and a device never
// end, so neither is read, and the file is checked again on its descriptor in case the path
// changed meanwhile. Nothing is read from a file that is not a regular file, holds more than
// `limit` bytes or has the wrong owner.
FileRead readFile(const std::string& path, std::size_t limit = std::size_t{16} << 20,
                  FileOwner owner = FileOwner::anyone);

// readFile's bytes alone.
std::optional<std::string> readFileContents(const std::string& path,
                                            std::size_t limit = std::size_t{16} << 20,
                                            FileOwner owner = FileOwner::anyone);

// Opens `path` for reading without waiting on a FIFO's writer or a device, and answers the
// descriptor only when it is a regular file; -1 and why otherwise.
int openRegularFile(const std::string& path, FileRefusal& refusal);

}  // namespace trevio

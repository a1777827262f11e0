#pragma once

#include <QString>
#include <functional>
#include <string>

namespace trevio::testing {

// The file system under the renames (renameat2) made in a folder while the object lives, as a
// test needs it: another process that acts the moment a file has been renamed, or a file system
// that cannot rename without replacing. Renames elsewhere, Qt's own included, go on as ever.
// One at a time.
class RenamesMeanwhile {
 public:
  explicit RenamesMeanwhile(const QString& folder);
  ~RenamesMeanwhile();
  RenamesMeanwhile(const RenamesMeanwhile&) = delete;
  RenamesMeanwhile& operator=(const RenamesMeanwhile&) = delete;

  // Runs `then` with the old path of each rename that succeeded, right after it.
  void afterEach(std::function<void(const std::string& from)> then);
  // Answers EINVAL to RENAME_NOREPLACE, as a file system without it does.
  void withoutNoReplace();
};

}  // namespace trevio::testing

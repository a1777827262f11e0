/*
 * Replaces the C library's renameat2 and linkat for the whole test executable with versions that
 * pass each call to the kernel. Before they do, each checks whether the old path lies under the
 * folder of the live RenamesMeanwhile. For those calls the replacements may refuse with an error,
 * or run the test's callbacks around the rename. The settings live in a heap-allocated Meanwhile
 * published through an atomic pointer, so a rename on any thread reads them. The setters write
 * into that object, so they are called while the RenamesMeanwhile lives.
 */
#include "tests/support/app/RenamesMeanwhile.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QFile>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string_view>

namespace trevio::testing {
namespace {

struct Meanwhile {
  std::string folder;
  std::function<void(const std::string&)> then;
  std::function<void(const std::string&, const std::string&)> first;
  bool noReplaceRefused = false;
  bool linksRefused = false;
};

// Null while no RenamesMeanwhile lives; the replacements then only pass calls through.
std::atomic<Meanwhile*> active{nullptr};

bool under(const Meanwhile& meanwhile, const char* path) {
  // A plain prefix match on the path as given. The trailing slash added in the constructor keeps
  // "/tmp/a/" from matching "/tmp/ab/x". A relative path matches only when it spells out the same
  // prefix.
  return path && std::string_view(path).starts_with(meanwhile.folder);
}

}  // namespace

RenamesMeanwhile::RenamesMeanwhile(const QString& folder) {
  // The folder is encoded with Qt's file-name encoding, so the prefix compares against the same
  // bytes the C calls receive.
  active.store(new Meanwhile{QFile::encodeName(folder).toStdString() + "/", {}, {}, false, false});
}

RenamesMeanwhile::~RenamesMeanwhile() {
  delete active.exchange(nullptr);
}

void RenamesMeanwhile::afterEach(std::function<void(const std::string& from)> then) {
  active.load()->then = std::move(then);
}

void RenamesMeanwhile::beforeEach(
    std::function<void(const std::string& from, const std::string& to)> first) {
  active.load()->first = std::move(first);
}

void RenamesMeanwhile::withoutNoReplace() {
  active.load()->noReplaceRefused = true;
}

void RenamesMeanwhile::withoutLinks() {
  active.load()->linksRefused = true;
}

}  // namespace trevio::testing

// Takes the place of the C library's for the whole test executable; the kernel does the rename.
extern "C" int renameat2(int oldFolder, const char* oldPath, int newFolder, const char* newPath,
                         unsigned int flags) noexcept {
  using trevio::testing::active;
  const trevio::testing::Meanwhile* meanwhile = active.load();
  const bool watched = meanwhile && trevio::testing::under(*meanwhile, oldPath);
  // This refusal comes before `first` runs, so beforeEach never sees a rename refused this way.
  if (watched && meanwhile->noReplaceRefused && (flags & RENAME_NOREPLACE) != 0) {
    errno = EINVAL;
    return -1;
  }
  if (watched && meanwhile->first) meanwhile->first(oldPath, newPath);
  const int done =
      static_cast<int>(::syscall(SYS_renameat2, oldFolder, oldPath, newFolder, newPath, flags));
  if (done == 0 && watched && meanwhile->then) {
    // errno is saved and put back around `then`, so the callback's own file calls do not change
    // what the caller reads afterwards.
    const int saved = errno;
    meanwhile->then(oldPath);
    errno = saved;
  }
  return done;
}

extern "C" int linkat(int oldFolder, const char* oldPath, int newFolder, const char* newPath,
                      int flags) noexcept {
  using trevio::testing::active;
  const trevio::testing::Meanwhile* meanwhile = active.load();
  // Only the old path decides here: a link made from outside the folder into it still goes
  // through.
  if (meanwhile && meanwhile->linksRefused && trevio::testing::under(*meanwhile, oldPath)) {
    errno = EPERM;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_linkat, oldFolder, oldPath, newFolder, newPath, flags));
}

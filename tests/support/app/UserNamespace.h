#pragma once

#include <functional>
#include <optional>
#include <string>

namespace trevio::testing {

// A user namespace of the test's own: inotify limits of its own (unset ones stay as they
// are) and, when asked, mounts of its own.
struct UserNamespace {
  std::optional<int> inotifyWatches;    // user.max_inotify_watches
  std::optional<int> inotifyInstances;  // user.max_inotify_instances
  bool ownMounts = false;               // a mount namespace too, so the body may mount
};

// Runs `body` in a child process inside a new user namespace, so a test can run out of
// inotify watches or instances, or mount file systems, without touching the machine's.
// Answers what the body answered; nothing when this system gives no user namespaces (the
// caller skips). The body runs in a forked copy of the test process: it reports through its
// answer, not assertions, and is best started before the test starts threads of its own.
std::optional<std::string> runInUserNamespace(UserNamespace space,
                                              const std::function<std::string()>& body);

}  // namespace trevio::testing

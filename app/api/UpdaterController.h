#pragma once

namespace trevio {

// The software updater as the application shell runs it. Main thread only.
class UpdaterController {
 public:
  virtual ~UpdaterController() = default;

  // Starts a check the user asked for (not from a menu item, so with no sender).
  virtual void checkForUpdates() = 0;
};

}  // namespace trevio

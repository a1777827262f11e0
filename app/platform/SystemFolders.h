#pragma once

#include <string>

namespace trevio {

// The folders of the system that the observation clients read and write.
struct SystemFolders {
  // Where application bundles ("Ableton Live 12 Suite.app") are installed.
  std::string applications;
  // Ableton Live's User Library, which holds the Remote Scripts folder.
  std::string userLibrary;
  // The application's own shipped resources (the bridge Remote Script folder "TREVIO").
  std::string resources;

  // On Linux: applications in "/opt" (the system has no applications folder; /opt is where
  // self-contained application folders go), the User Library at the home folder followed by
  // "/Music/Ableton/User Library" as on every system, and the resources in the folder
  // "resources" beside the executable.
  static SystemFolders standard();

  bool operator==(const SystemFolders&) const = default;
};

}  // namespace trevio

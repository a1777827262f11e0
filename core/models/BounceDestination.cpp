#include "core/models/BounceDestination.h"

namespace trevio {

std::string BounceDestination::classify(std::string_view path, std::string_view homeDirectory) {
  // Cloud folders first: a Dropbox folder on an external volume or a cloud folder in the home
  // folder is still cloud storage. "/Google Drive" has no trailing "/" on purpose: its folders
  // carry suffixes such as the account name.
  for (std::string_view cloud :
       {"/Library/CloudStorage/", "/Dropbox/", "/Mobile Documents/", "/Google Drive"}) {
    if (path.find(cloud) != std::string_view::npos) return "cloud_storage";
  }
  if (path.starts_with("/Volumes/")) return "external_volume";
  if (path.starts_with(homeDirectory)) return "home";
  return "other";
}

}  // namespace trevio

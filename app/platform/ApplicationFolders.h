#pragma once

#include <QString>

namespace trevio {

// The application's own data folder: the per-user data location ($XDG_DATA_HOME, else
// ~/.local/share) with "trevio-macos" appended. Not created here.
QString applicationSupportFolder();

}  // namespace trevio

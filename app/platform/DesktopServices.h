#pragma once

#include <QUrl>
#include <functional>

namespace trevio {

// Opens a URL with the user's preferred application (a web page in the default browser);
// answers whether an application took it. Main thread only.
using OpenURL = std::function<bool(const QUrl&)>;

// The desktop's opener (QDesktopServices: the desktop portal or xdg-open).
bool openWithDesktop(const QUrl& url);

}  // namespace trevio

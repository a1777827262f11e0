#pragma once

#include <QUrl>
#include <optional>

#include "core/models/WebEvent.h"

namespace trevio {

// Whether `url` is a "trevio" address with the host "import": how the upload form reports
// its outcome. Scheme and host are compared exactly.
bool isImportURL(const QUrl& url);

// The form's outcome that an import address reports, by its last path component: "cancel",
// "saved", or anything else for a finished import, whose song page is the first "song_url"
// query item (none when missing, empty or not a URL).
WebEvent importOutcome(const QUrl& url);

// The path's last component, decoded, trailing slashes ignored ("/" for the root path).
QString lastPathComponent(const QUrl& url);

// The value of the first query item named `name`; none when there is no such item or it has
// no value.
std::optional<QString> firstQueryValue(const QUrl& url, const QString& name);

}  // namespace trevio

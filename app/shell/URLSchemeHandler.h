#pragma once

#include <QString>
#include <QUrl>
#include <memory>

#include "app/api/EventLog.h"
#include "app/platform/DesktopServices.h"
#include "app/platform/FileManager.h"
#include "app/platform/StandardOutput.h"
#include "core/features/app/AppFeature.h"
#include "core/runtime/ScopedStore.h"

namespace trevio {

// What the handler reaches outside the store: the file manager for folders and files, the
// application's page opener for song pages, standard output for its trace lines.
struct URLSchemeServices {
  std::shared_ptr<FileManager> fileManager;
  OpenURL openURL;
  PrintLine print = printLine;
};

// The "trevio" addresses the desktop hands to the application: the end of a sign-in ("auth"),
// the upload form's outcome ("import/cancel", "import/saved", any other "import/…" with an
// optional "song_url") and folders to show ("open" with "dropbox_path" or "path"). Anything
// else is printed as rejected. Main thread only.
class URLSchemeHandler {
 public:
  using RootStore = ScopedStore<AppFeature::State, AppFeature::Action>;

  URLSchemeHandler(RootStore store, EventLog& eventLog, URLSchemeServices services);

  // `address` as the desktop or a later start handed it over, not yet parsed.
  void handle(const QString& address);

  // Shows the folder that `path` names relative to the user's Dropbox folder; logs the path
  // as it arrived when there is no Dropbox folder or the path leads out of it.
  void openFolder(const QString& path);

 private:
  void handleImport(const QUrl& url);
  void handleOpen(const QUrl& url);
  void showLocalPath(const QString& path);

  RootStore store_;
  EventLog& eventLog_;
  URLSchemeServices services_;
};

// The scheme and host of an address exactly as written: no case folding, no decoding; empty
// when the address has none.
struct RawAddress {
  QString scheme;
  QString host;

  static RawAddress of(const QString& address);
};

// The query items as the trace prints them: "[name=value, name]", decoded; "[]" without any.
QString queryItemsText(const QUrl& url);

// `path` with a leading "~" (alone or before "/") replaced by `home`.
QString expandTilde(const QString& path, const QString& home);

}  // namespace trevio

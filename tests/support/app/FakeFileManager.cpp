/*
 * Puts a file manager on a D-Bus connection and records every URI it is asked to show. registered_
 * is true only when both the object path and the service name were taken; when the object fails,
 * the name is not requested. The startup id is ignored.
 */
#include "tests/support/app/FakeFileManager.h"

#include <utility>

namespace trevio::testing {

FakeFileManager::FakeFileManager(QDBusConnection bus) : bus_(std::move(bus)) {
  registered_ =
      bus_.registerObject("/org/freedesktop/FileManager1", this, QDBusConnection::ExportAllSlots) &&
      bus_.registerService("org.freedesktop.FileManager1");
}

FakeFileManager::~FakeFileManager() {
  bus_.unregisterService("org.freedesktop.FileManager1");
  bus_.unregisterObject("/org/freedesktop/FileManager1");
}

void FakeFileManager::ShowFolders(const QStringList& uris, const QString&) {
  // An empty list records nothing; two URIs record two entries.
  for (const QString& uri : uris) calls.push_back("ShowFolders " + uri);
}

void FakeFileManager::ShowItems(const QStringList& uris, const QString&) {
  for (const QString& uri : uris) calls.push_back("ShowItems " + uri);
}

}  // namespace trevio::testing

#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <vector>

namespace trevio::testing {

// A file manager ("org.freedesktop.FileManager1") on a test bus: records what it is asked to
// show.
class FakeFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  // Takes the service's name and object path on `bus`.
  explicit FakeFileManager(QDBusConnection bus);
  ~FakeFileManager() override;

  bool isRegistered() const { return registered_; }

  // "ShowFolders <uri>" or "ShowItems <uri>", one per call and URI.
  std::vector<QString> calls;

 public slots:
  void ShowFolders(const QStringList& uris, const QString& startupId);
  void ShowItems(const QStringList& uris, const QString& startupId);

 private:
  QDBusConnection bus_;
  bool registered_ = false;
};

}  // namespace trevio::testing

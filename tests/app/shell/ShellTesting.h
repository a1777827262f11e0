#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "app/platform/FileManager.h"
#include "core/features/app/AppFeature.h"

namespace trevio::testing {

// The file manager as the shell uses it: "folder <path>" and "select <path>", in call order.
// Offline, nothing can show a place: each call fails.
struct RecordingFileManager : FileManager {
  void showFolder(const QString& folder) override { show("folder ", folder); }
  void selectFile(const QString& file) override { show("select ", file); }
  void show(const QString& kind, const QString& place) {
    if (offline) return failed(place);
    shown.push_back(kind + place);
  }
  std::vector<QString> shown;
  bool offline = false;
};

// A folder of the test's own, with helpers to fill it.
struct TempTree {
  QTemporaryDir dir;

  QString path(const QString& relative = {}) const {
    return relative.isEmpty() ? dir.path() : dir.filePath(relative);
  }
  QString makeFolder(const QString& relative) const {
    QDir().mkpath(path(relative));
    return path(relative);
  }
  QString write(const QString& relative, const QByteArray& content) const {
    QDir().mkpath(QFileInfo(path(relative)).absolutePath());
    QFile file(path(relative));
    file.open(QIODevice::WriteOnly);
    file.write(content);
    return path(relative);
  }
};

// The root state as the application starts it, with the settings of the current registry.
inline AppFeature::State launchState() {
  return AppFeature::State(CaptureFeature::State{}, AuthFeature::State{},
                           EnvironmentFeature::State(), OnboardingFeature::State());
}

// An upload panel as it stands while its form is shown.
inline UploadFeature::State openPanel() {
  return UploadFeature::State(
      BounceDraft{"/b/Night.wav", "Night.wav", SessionInfo{}, DAWProfile::ID::abletonLive},
      UploadFeature::State::Phase::formReady(), UploadFeature::State::Mode::early);
}

}  // namespace trevio::testing

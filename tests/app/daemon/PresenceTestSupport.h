#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "app/daemon/DropboxPathResolver.h"
#include "app/daemon/PairingSocket.h"
#include "app/daemon/PresenceFrames.h"
#include "app/platform/QtMainExecutor.h"
#include "tests/support/app/EventLoop.h"
#include "tests/support/app/FakeCable.h"
#include "tests/support/app/ManualClock.h"
#include "tests/support/app/QtPrinting.h"

namespace trevio::testing {

// The fake cable endpoint, a manual clock for the socket's timers, and a home folder whose
// Dropbox information file names a Dropbox folder with "Band/Mixes" in it. The reveal callback
// keeps each path it is given and the folder the Dropbox resolver made of it.
class PresenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    cable.start();
    ASSERT_TRUE(QDir().mkpath(dropboxFolder() + "/Band/Mixes"));
    ASSERT_TRUE(QDir().mkpath(home.filePath(".dropbox")));
    QFile info(home.filePath(".dropbox/info.json"));
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    info.write(QByteArray::fromStdString(
        nlohmann::json{{"personal", {{"path", dropboxFolder().toStdString()}}}}.dump()));
  }

  void TearDown() override {
    // Sockets that were let go of are deleted on the next turn of the loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  QString dropboxFolder() const { return home.filePath("Dropbox (Personal)"); }

  std::function<void(std::string)> reveal() {
    return [this](std::string path) {
      revealed.push_back(path);
      const auto resolver = DropboxPathResolver::make(home.path());
      const auto folder = resolver ? resolver->resolve(QString::fromStdString(path)) : std::nullopt;
      opened.push_back(folder ? folder->toLocalFile() : QString());
    };
  }

  PairingSocket::Options socketOptions() const {
    PairingSocket::Options options;
    options.clock = clock;
    options.executor = executor;
    return options;
  }

  const std::vector<std::string>& frames() const { return cable.last().frames; }
  bool awaitFrames(std::size_t count) {
    return runEventLoopUntil(
        [&] { return cable.connectionCount() > 0 && cable.last().frames.size() >= count; });
  }
  bool awaitConnections(std::size_t count) {
    return runEventLoopUntil([&] { return cable.connectionCount() >= count; });
  }
  // Lets in-flight frames arrive when the test expects none.
  static void quietly() { runEventLoopFor(std::chrono::milliseconds(60)); }

  static std::string confirmation(std::string_view identifier) {
    nlohmann::ordered_json frame;
    frame["identifier"] = std::string(identifier);
    frame["type"] = "confirm_subscription";
    return frame.dump();
  }
  static std::string message(const nlohmann::json& payload) {
    return nlohmann::json{{"identifier", std::string(kPresenceIdentifier)}, {"message", payload}}
        .dump();
  }
  static std::string hello(const std::string& daemonId) {
    nlohmann::ordered_json payload;
    payload["type"] = "hello";
    payload["daemonId"] = daemonId;
    payload["capabilities"] = {"openFolder"};
    return cableRelayFrame(payload);
  }

  QTemporaryDir home;
  std::shared_ptr<QtMainExecutor> executor = std::make_shared<QtMainExecutor>();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  FakeCable cable;
  std::vector<std::string> revealed;
  std::vector<QString> opened;
};

}  // namespace trevio::testing

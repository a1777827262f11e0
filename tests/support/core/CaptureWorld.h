#pragma once

// Capture's view of the world as test clients: every stream it opens (workspace events,
// Accessibility trust and events, audio and render files) is a continuation the test feeds,
// and the reads it makes answer what the test set. Shared by capture's own tests and by the
// root's, which run capture as a child.

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/clients/AccessibilityClient.h"
#include "core/clients/FileSystemClient.h"
#include "core/clients/WorkspaceClient.h"
#include "core/models/AXEvent.h"
#include "core/models/AnalyticsValue.h"
#include "core/models/DAWProfile.h"
#include "core/models/FileEvent.h"
#include "core/models/HostApp.h"
#include "core/models/SaveAnchor.h"
#include "core/runtime/AsyncStream.h"
#include "core/runtime/Date.h"
#include "core/runtime/Dependencies.h"
#include "core/runtime/Task.h"

namespace trevio::capture_test {

struct Event {
  std::string name;
  AnalyticsProperties properties;
  bool operator==(const Event&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const Event& e) {
    os << e.name << " {";
    for (const auto& [k, v] : e.properties) os << " " << k << "=" << v;
    return os << " }";
  }
};

struct AxStream {
  std::int32_t pid;
  DAWProfile::DialogStrategy strategy;
  DAWProfile::EarlyFormTrigger trigger;
  DAWProfile::RenderEndWitness renderEndWitness;
  AsyncStream<AXEvent>::Continuation continuation;
};

// What the test clients hold and record; shared by every copy of the clients.
struct World {
  std::vector<std::string> logs;
  std::vector<Event> events;
  std::vector<AnalyticsProperties> registered;
  Date date = Date::fromSecondsSince1970(1'700'000'000);

  std::vector<HostApp> runningHosts;
  std::optional<SaveAnchor> anchor;    // what an anchor read answers
  std::optional<SessionInfo> session;  // what a session read answers
  std::vector<std::int32_t> anchorReads;
  std::vector<std::int32_t> sessionReads;

  std::optional<AsyncStream<WorkspaceEvent>::Continuation> workspace;
  // The latest trust stream opened; every one of them, for a store where several consumers
  // (capture and environment monitoring) each open their own.
  std::optional<AsyncStream<bool>::Continuation> trust;
  std::vector<AsyncStream<bool>::Continuation> trustStreams;
  std::optional<AsyncStream<FileEvent>::Continuation> audio;
  std::optional<AsyncStream<FileEvent>::Continuation> aad;
  std::vector<std::string> audioFolders;
  std::string aadFolder;
  std::vector<CaptureLog> watchLogs;  // where the file streams were told to report failures
  std::vector<AxStream> axStreams;
};

template <class T>
std::pair<AsyncStream<T>, typename AsyncStream<T>::Continuation> openStream() {
  return AsyncStream<T>::makeStream();
}

// Keeps the log a file stream was given while the stream runs; the log refers back to the
// world, which must not hold it for longer.
inline void holdWatchLog(const std::shared_ptr<World>& w,
                         const AsyncStream<FileEvent>::Continuation& stream, CaptureLog log) {
  const std::size_t slot = w->watchLogs.size();
  w->watchLogs.push_back(std::move(log));
  stream.setOnTermination([world = std::weak_ptr<World>(w), slot] {
    if (auto w = world.lock()) w->watchLogs[slot] = CaptureLog::noop();
  });
}

// Installs the workspace, Accessibility and file-system endpoints capture uses over `w`,
// keeping the other endpoints of those clients that the registry already holds.
inline void installObservationClients(DependencyRegistry& r, const std::shared_ptr<World>& w) {
  WorkspaceClient workspace = r.get<WorkspaceClient>();
  workspace.events = [w] {
    auto [stream, continuation] = openStream<WorkspaceEvent>();
    w->workspace = continuation;
    return stream;
  };
  workspace.runningHosts = [w]() -> Task<std::vector<HostApp>> { co_return w->runningHosts; };
  r.set(workspace);

  AccessibilityClient ax = r.get<AccessibilityClient>();
  ax.trustStream = [w] {
    auto [stream, continuation] = openStream<bool>();
    w->trust = continuation;
    w->trustStreams.push_back(continuation);
    return stream;
  };
  ax.events = [w](std::int32_t pid, DAWProfile::DialogStrategy strategy,
                  DAWProfile::EarlyFormTrigger trigger, DAWProfile::RenderEndWitness witness) {
    auto [stream, continuation] = openStream<AXEvent>();
    w->axStreams.push_back({pid, std::move(strategy), trigger, std::move(witness), continuation});
    return stream;
  };
  ax.readSaveAnchor = [w](std::int32_t pid,
                          DAWProfile::DialogStrategy) -> Task<std::optional<SaveAnchor>> {
    w->anchorReads.push_back(pid);
    co_return w->anchor;
  };
  ax.readSession = [w](std::int32_t pid,
                       DAWProfile::ProjectIdentityStrategy) -> Task<std::optional<SessionInfo>> {
    w->sessionReads.push_back(pid);
    co_return w->session;
  };
  r.set(ax);

  FileSystemClient files = r.get<FileSystemClient>();
  files.audioEvents = [w](std::vector<std::string> folders, CaptureLog log) {
    auto [stream, continuation] = openStream<FileEvent>();
    w->audioFolders = std::move(folders);
    holdWatchLog(w, continuation, std::move(log));
    w->audio = continuation;
    return stream;
  };
  files.aadEvents = [w](std::string folder, CaptureLog log) {
    auto [stream, continuation] = openStream<FileEvent>();
    w->aadFolder = std::move(folder);
    holdWatchLog(w, continuation, std::move(log));
    w->aad = continuation;
    return stream;
  };
  r.set(files);
}

// Ends every stream opened over `world`, as the live clients do when the process quits, so
// the effects consuming them end.
inline void finishStreams(World& world) {
  for (auto* c : {&world.audio, &world.aad}) {
    if (*c) (*c)->finish();
  }
  if (world.workspace) world.workspace->finish();
  for (auto& t : world.trustStreams) t.finish();
  for (auto& s : world.axStreams) s.continuation.finish();
}

}  // namespace trevio::capture_test

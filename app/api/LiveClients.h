#pragma once

#include "app/api/BounceDiagnosticsProbe.h"
#include "app/api/EventLog.h"
#include "app/api/ExportHistory.h"
#include "app/api/TrevioAPI.h"
#include "app/api/UpdaterController.h"
#include "core/clients/AuthClient.h"
#include "core/clients/CaptureLog.h"
#include "core/clients/HistoryClient.h"
#include "core/clients/TrevioAPIClient.h"
#include "core/clients/UpdaterClient.h"
#include "core/models/Error.h"
#include "core/runtime/Dependencies.h"
#include "core/runtime/Executor.h"

// The live values of the clients through which the state machines reach the web service, the
// export history, the event log and the updater. Thin adapters: they turn interface values into
// the objects' own, run the work on the main executor and turn the answers back. The objects
// they are built from must outlive them (the application keeps all of them for the life of the
// process).

namespace trevio {

// Signed in when the web views' session cookie gets the signed-in user; any failure is
// signed out.
AuthClient liveAuthClient(TrevioAPI& api, ExecutorRef main);

// The upload flow's web service. The file wait takes 30 s (or the stabilization's cap) polling
// every 0.5 s; the two upload streams carry the diagnostics with full imports only.
TrevioAPIClient liveTrevioAPIClient(TrevioAPI& api, BounceDiagnosticsProbe& probe,
                                    ExecutorRef main);

// An attach refusal (a 4xx reply whose body is a JSON object with a string "error") as the
// AttachServerError the upload flow shows; every other error unchanged.
Error uploadErrorDetails(const Error& error);

// Bounces recorded once per file (same path, compared as Unicode canonical equivalents, and
// same inode), with their upload state and moves.
HistoryClient liveHistoryClient(ExportHistory& history, ExecutorRef main,
                                DateGenerator now = DependencyKey<DateGenerator>::liveValue());

UpdaterClient liveUpdaterClient(UpdaterController& updater, ExecutorRef main);

// "[capture] <message>" under "Ableton", appended on the main executor after the call returns.
CaptureLog liveCaptureLog(EventLog& eventLog, ExecutorRef main);

// The live values the application writes into the store's registry when it creates the store.
struct LiveClients {
  AuthClient authClient;
  TrevioAPIClient trevioAPIClient;
  HistoryClient historyClient;
  CaptureLog captureLog;
  UpdaterClient updaterClient;

  // Built over the one web-service client (and the event log it writes to), history, probe and
  // updater of the process.
  static LiveClients make(TrevioAPI& api, ExportHistory& history, BounceDiagnosticsProbe& probe,
                          UpdaterController& updater, ExecutorRef main,
                          DateGenerator now = DependencyKey<DateGenerator>::liveValue());

  void writeInto(DependencyRegistry& registry) const;
};

}  // namespace trevio

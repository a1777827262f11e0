// Every endpoint of every client: its unimplemented report and neutral value, and the
// registry keys with their test and preview values.
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/clients/AbletonBridgeClient.h"
#include "core/clients/AbletonDetectorClient.h"
#include "core/clients/AccessibilityClient.h"
#include "core/clients/AnalyticsClient.h"
#include "core/clients/AuthClient.h"
#include "core/clients/BridgeProbeClient.h"
#include "core/clients/CaptureLog.h"
#include "core/clients/DaemonClient.h"
#include "core/clients/FileSystemClient.h"
#include "core/clients/HistoryClient.h"
#include "core/clients/LoginItemClient.h"
#include "core/clients/NotificationClient.h"
#include "core/clients/PairingClient.h"
#include "core/clients/RemoteScriptInstallerClient.h"
#include "core/clients/TrevioAPIClient.h"
#include "core/clients/URLOpenerClient.h"
#include "core/clients/UpdaterClient.h"
#include "core/clients/WorkspaceClient.h"
#include "tests/support/core/RunTask.h"

namespace trevio {
namespace {

// Iterates a stream to its end: it must end at once, without an element and without error.
template <class T>
void expectFinished(AsyncStream<T> stream) {
  // drain collects every element the stream yields, so only an empty vector passes, and a neutral
  // stream that yields even one element fails the case.
  EXPECT_TRUE(drain(std::move(stream)).empty());
}

// Used for endpoints whose neutral behaviour is to throw: the call must raise
// UnimplementedEndpointError carrying the bare endpoint name, for example "createDraft" without
// the client prefix used in issue messages. Any other exception type is not caught here and
// escapes to the test framework.
void expectThrowsUnimplemented(const std::function<void()>& call, const std::string& endpoint) {
  try {
    call();
    // Reached only if the call returned normally, which counts as a failure because these
    // endpoints have no neutral value to answer.
    ADD_FAILURE() << "no error thrown";
  } catch (const UnimplementedEndpointError& e) {
    // Compares only the name; the issue the endpoint reports before throwing is checked separately
    // by the loop in the test.
    EXPECT_EQ(e.endpoint, endpoint);
  }
}

// One table row: a name used for the trace, the expected issue text and the expected header, plus
// a closure that calls the endpoint and checks its neutral answer.
struct EndpointCase {
  std::string endpoint;  // "<Client>.<endpoint>", as reported
  std::function<void()> callAndCheck;
};

// Each closure uses a default-constructed client, so every call must both report exactly one issue
// and hand back a neutral value: false, nullopt, an empty or finished stream, zero, a fixed
// outcome, or nothing for void endpoints.
TEST(ClientsTest, EveryUnimplementedEndpointReportsOnceAndAnswersItsNeutralValue) {
  using Strategy = DAWProfile::DialogStrategy;
  // Shared arguments captured by reference in the closures; their contents do not affect any
  // expected result.
  const Strategy stock{Strategy::StockSavePanel{}};
  const ImportRequest request{"/a.wav", {}, {}, {}, "x", {}, "ableton_live"};
  const UUID id = UUID::random();
  // Dereferences the parse result directly, relying on the literal being a valid URL.
  const auto url = *URL::parse("https://trevio.app/songs/1");

  const std::vector<EndpointCase> cases = {
      // Workstation observation.
      {"AccessibilityClient.isTrusted", [] { EXPECT_FALSE(AccessibilityClient{}.isTrusted()); }},
      {"AccessibilityClient.trustStream",
       [] { expectFinished(AccessibilityClient{}.trustStream()); }},
      {"AccessibilityClient.events",
       [&] {
         expectFinished(AccessibilityClient{}.events(
             7, stock, DAWProfile::EarlyFormTrigger::aadFile,
             DAWProfile::RenderEndWitness{DAWProfile::RenderEndWitness::None{}}));
       }},
      {"AccessibilityClient.readSaveAnchor",
       [&] { EXPECT_EQ(runTask(AccessibilityClient{}.readSaveAnchor(7, stock)), std::nullopt); }},
      {"AccessibilityClient.readSession",
       [] {
         EXPECT_EQ(runTask(AccessibilityClient{}.readSession(
                       7, DAWProfile::ProjectIdentityStrategy::axDocument)),
                   std::nullopt);
       }},
      {"AccessibilityClient.openSettings", [] { AccessibilityClient{}.openSettings(); }},
      {"FileSystemClient.audioEvents",
       [] { expectFinished(FileSystemClient{}.audioEvents({"/Users/a"}, CaptureLog::noop())); }},
      {"FileSystemClient.aadEvents",
       [] { expectFinished(FileSystemClient{}.aadEvents("/a", CaptureLog::noop())); }},
      {"FileSystemClient.waitUntilStable",
       [] { EXPECT_EQ(runTask(FileSystemClient{}.waitUntilStable("/a.wav")), std::nullopt); }},
      {"FileSystemClient.fileSize",
       [] { EXPECT_EQ(FileSystemClient{}.fileSize("/a.wav"), std::nullopt); }},
      {"WorkspaceClient.events", [] { expectFinished(WorkspaceClient{}.events()); }},
      {"WorkspaceClient.runningHosts",
       [] { EXPECT_TRUE(runTask(WorkspaceClient{}.runningHosts()).empty()); }},
      {"AbletonBridgeClient.snapshot",
       [] { EXPECT_EQ(runTask(AbletonBridgeClient{}.snapshot()), std::nullopt); }},
      {"AbletonBridgeClient.probeVersion",
       [] { EXPECT_EQ(runTask(AbletonBridgeClient{}.probeVersion()), std::nullopt); }},
      {"AbletonDetectorClient.snapshot",
       [] {
         // The detector's neutral snapshot is a whole value rather than nullopt: Live missing, the
         // second field false and the last empty.
         EXPECT_EQ(runTask(AbletonDetectorClient{}.snapshot()),
                   (DetectorSnapshot{{AbletonInstallStatus::Missing{}}, false, std::nullopt}));
       }},
      {"AbletonDetectorClient.openLive", [] { AbletonDetectorClient{}.openLive(); }},
      {"BridgeProbeClient.portResponding",
       [] { EXPECT_FALSE(runTask(BridgeProbeClient{}.portResponding())); }},
      {"BridgeProbeClient.scriptOnDisk", [] { EXPECT_FALSE(BridgeProbeClient{}.scriptOnDisk()); }},
      {"BridgeProbeClient.probeVersion",
       [] { EXPECT_EQ(runTask(BridgeProbeClient{}.probeVersion()), std::nullopt); }},
      {"RemoteScriptInstallerClient.bundledVersion",
       [] { EXPECT_EQ(RemoteScriptInstallerClient{}.bundledVersion(), 0); }},
      {"RemoteScriptInstallerClient.installedVersion",
       [] { EXPECT_EQ(RemoteScriptInstallerClient{}.installedVersion(), std::nullopt); }},
      {"RemoteScriptInstallerClient.needsResync",
       [] { EXPECT_FALSE(RemoteScriptInstallerClient{}.needsResync()); }},
      {"RemoteScriptInstallerClient.install",
       [] {
         // Installing reports the issue yet still answers Success.
         EXPECT_EQ(runTask(RemoteScriptInstallerClient{}.install()),
                   InstallOutcome{InstallOutcome::Success{}});
       }},
      {"RemoteScriptInstallerClient.openAppManagementSettings",
       [] { RemoteScriptInstallerClient{}.openAppManagementSettings(); }},
      // The web service.
      {"TrevioAPIClient.waitForFileReady",
       [] {
         // The neutral readiness outcome is TimedOut, not nullopt.
         EXPECT_EQ(runTask(TrevioAPIClient{}.waitForFileReady(
                       "/a.wav", DAWProfile::Stabilization::atomicRenameStandard())),
                   FileReadyOutcome{FileReadyOutcome::TimedOut{}});
       }},
      {"TrevioAPIClient.createImport",
       [&] { expectFinished(TrevioAPIClient{}.createImport(request)); }},
      {"TrevioAPIClient.createDraft",
       [] {
         // createDraft and deleteImport have no neutral value: they report the issue and then
         // throw.
         expectThrowsUnimplemented(
             [] {
               runTask(TrevioAPIClient{}.createDraft(DraftRequest{"Mix", {}, "x", "logic_pro"}));
             },
             "createDraft");
       }},
      {"TrevioAPIClient.attachAudio",
       [&] { expectFinished(TrevioAPIClient{}.attachAudio("imp_1", request)); }},
      {"TrevioAPIClient.deleteImport",
       [] {
         expectThrowsUnimplemented([] { runTask(TrevioAPIClient{}.deleteImport("imp_1")); },
                                   "deleteImport");
       }},
      // Application services.
      {"AnalyticsClient.capture",
       [] {
         // Analytics endpoints return nothing, so only their report is checked.
         AnalyticsClient{}.capture("e", {{"a", true}});
       }},
      {"AnalyticsClient.register",
       [] {
         // registerProperties reports under the shorter name "register", which the case name has
         // to match.
         AnalyticsClient{}.registerProperties({{"a", 1}});
       }},
      {"AnalyticsClient.captureFailure",
       [] { AnalyticsClient{}.captureFailure("Bounce upload failed", "m", {}); }},
      {"AnalyticsClient.identify", [] { AnalyticsClient{}.identify(std::nullopt); }},
      {"AuthClient.check", [] { EXPECT_EQ(runTask(AuthClient{}.check()), std::nullopt); }},
      {"AuthClient.signOut", [] { runTask(AuthClient{}.signOut()); }},
      {"CaptureLog.log", [] { CaptureLog{}.log("line"); }},
      {"HistoryClient.record",
       [&] {
         // One client serves both calls so the two identifiers come from the same instance.
         HistoryClient client;
         const HistoryRecord record{"/a.wav", 1, {}, {}, {}, {}};
         // The two answers must differ; both calls report, which gives this case its count of two.
         EXPECT_NE(runTask(client.record(record)), runTask(client.record(record)));
       }},
      {"HistoryClient.setUploadState",
       [&] { runTask(HistoryClient{}.setUploadState(id, UploadState::uploaded)); }},
      {"HistoryClient.setPath", [&] { runTask(HistoryClient{}.setPath(id, "/b.wav")); }},
      {"LoginItemClient.isEnabled", [] { EXPECT_FALSE(LoginItemClient{}.isEnabled()); }},
      {"LoginItemClient.setEnabled", [] { LoginItemClient{}.setEnabled(true); }},
      {"LoginItemClient.reconcile", [] { LoginItemClient{}.reconcile(); }},
      {"NotificationClient.deliverSilentFailure",
       [] { runTask(NotificationClient{}.deliverSilentFailure()); }},
      {"NotificationClient.clearSilentFailure", [] { NotificationClient{}.clearSilentFailure(); }},
      {"URLOpenerClient.open", [&] { URLOpenerClient{}.open(url); }},
      {"UpdaterClient.checkForUpdates", [] { runTask(UpdaterClient{}.checkForUpdates()); }},
      {"DaemonClient.start", [] { DaemonClient{}.start(); }},
      {"DaemonClient.stop", [] { DaemonClient{}.stop(); }},
      {"DaemonClient.refreshCert", [] { runTask(DaemonClient{}.refreshCert()); }},
      {"PairingClient.start", [] { PairingClient{}.start(); }},
      {"PairingClient.stop", [] { PairingClient{}.stop(); }},
      {"PairingClient.setAbletonActive", [] { PairingClient{}.setAbletonActive(true); }},
      {"PairingClient.ringReceived", [] { PairingClient{}.ringReceived("token"); }},
  };

  // All cases run in one test; SCOPED_TRACE tags every failure with the endpoint name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    // Constructed per case, so the count below covers only this case's calls.
    IssueCollector issues;
    c.callAndCheck();
    const auto reported = issues.issues();
    // record is called twice to show that each call answers a fresh identifier.
    const std::size_t expected = c.endpoint == "HistoryClient.record" ? 2 : 1;
    // ASSERT stops the whole test at the first wrong count, so later cases are not run.
    ASSERT_EQ(reported.size(), expected);
    for (const auto& issue : reported) {
      // For example "AuthClient.check" must produce exactly "Unimplemented: 'AuthClient.check'".
      EXPECT_EQ(issue.message, "Unimplemented: '" + c.endpoint + "'");
      // The report points at the endpoint's declaration in its client's header.
      const std::string header = c.endpoint.substr(0, c.endpoint.find('.')) + ".h";
      EXPECT_TRUE(issue.file.ends_with("core/clients/" + header)) << issue.file;
      // Checks only that a positive line number was recorded, not which one.
      EXPECT_GT(issue.line, 0u);
    }
  }
}

// Reads the static name the registry key for Client declares.
template <class Client>
std::string_view keyName() {
  return DependencyKey<Client>::name;
}

// Each key is the client type's name with a lower-case first letter, except URLOpenerClient, whose
// key is "urlOpener".
TEST(ClientsTest, RegistryKeysAreNamedAfterTheirClients) {
  const std::vector<std::pair<std::string_view, std::string_view>> keys = {
      {keyName<AbletonBridgeClient>(), "abletonBridgeClient"},
      {keyName<AbletonDetectorClient>(), "abletonDetectorClient"},
      {keyName<AccessibilityClient>(), "accessibilityClient"},
      {keyName<AnalyticsClient>(), "analyticsClient"},
      {keyName<AuthClient>(), "authClient"},
      {keyName<BridgeProbeClient>(), "bridgeProbeClient"},
      {keyName<CaptureLog>(), "captureLog"},
      {keyName<DaemonClient>(), "daemonClient"},
      {keyName<TrevioAPIClient>(), "trevioAPIClient"},
      {keyName<FileSystemClient>(), "fileSystemClient"},
      {keyName<HistoryClient>(), "historyClient"},
      {keyName<LoginItemClient>(), "loginItemClient"},
      {keyName<NotificationClient>(), "notificationClient"},
      {keyName<PairingClient>(), "pairingClient"},
      {keyName<RemoteScriptInstallerClient>(), "remoteScriptInstallerClient"},
      {keyName<URLOpenerClient>(), "urlOpener"},
      {keyName<UpdaterClient>(), "updaterClient"},
      {keyName<WorkspaceClient>(), "workspaceClient"},
  };
  // Compared pair by pair, so a failure shows the actual and expected strings but not the client
  // type.
  for (const auto& [actual, expected] : keys) EXPECT_EQ(actual, expected);
}

// One collector spans every call: the first check covers the analytics and capture-log test and
// preview values plus the URL opener's preview, and the second shows the URL opener's test value
// is the one that still reports.
TEST(ClientsTest, AnalyticsAndTheCaptureLogAreQuietInTestsAndPreviews) {
  IssueCollector issues;
  // Both values go through the same four calls, including identify with a signed-in user, and none
  // of them may report.
  for (const auto& analytics : {DependencyKey<AnalyticsClient>::testValue(),
                                DependencyKey<AnalyticsClient>::previewValue()}) {
    analytics.capture("e", {});
    analytics.registerProperties({});
    analytics.captureFailure("f", std::nullopt, {});
    analytics.identify(SignedInUser{"u1", "Ada", std::nullopt, 2});
  }
  DependencyKey<CaptureLog>::testValue().log("line");
  DependencyKey<CaptureLog>::previewValue().log("line");
  // Opening through the preview value must stay silent, unlike the test value further down.
  DependencyKey<URLOpenerClient>::previewValue().open(*URL::parse("https://trevio.app"));
  EXPECT_TRUE(issues.messages().empty());

  DependencyKey<URLOpenerClient>::testValue().open(*URL::parse("https://trevio.app"));
  // Exactly one message, which shows the earlier calls added none and this call added only its own
  // report.
  EXPECT_EQ(issues.messages(), std::vector<std::string>{"Unimplemented: 'URLOpenerClient.open'"});
}

// Under the test runner the registry answers each key's test value: LoginItemClient's reports and
// answers false, while CaptureLog's stays quiet, so one message is expected.
TEST(ClientsTest, TheRegistryHandsOutTestValuesUnderTheTestRunner) {
  DependencyRegistry registry;
  IssueCollector issues;
  EXPECT_FALSE(registry.get<LoginItemClient>().isEnabled());
  // Logged only to show the capture log's test value adds no issue.
  registry.get<CaptureLog>().log("quiet");
  EXPECT_EQ(issues.messages(),
            std::vector<std::string>{"Unimplemented: 'LoginItemClient.isEnabled'"});
}

}  // namespace
}  // namespace trevio

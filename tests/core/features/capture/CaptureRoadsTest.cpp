// One bounce's whole road per workstation, fed through the streams capture opens itself: the
// save panel, the anchor, the witness the profile trusts, the file, and the notices the
// parent acts on.
#include <gtest/gtest.h>

#include "tests/core/features/capture/CaptureHarness.h"

namespace trevio::capture_test {
namespace {

// Starts capture with `hosts` running and Accessibility granted; the lines and events of the
// start itself are checked by the Ableton Live road.
void startTrusted(Harness& h, Store& store, const std::vector<HostApp>& hosts) {
  // The hosts must be in place before the task starts, because each running workstation then comes
  // back as one launched action, in the order of `hosts`.
  h.world->runningHosts = hosts;
  store.send(act::onTask());
  for (const auto& host : hosts) {
    // The profile lookup result is dereferenced without a check, so every host passed here must
    // have a workstation profile for its bundle ID.
    const ID daw = DAWProfile::profileForBundleID(host.bundleID)->id;
    store.receive(act::launched(host), [&](State& s) { s.daws[daw] = tracked(host); });
  }
  // Trust arrives only after every launch is received, so each workstation is attached untrusted
  // first and then gains its Accessibility stream.
  h.world->trust->yield(true);
  store.receive(act::trust(true), [](State& s) { s.trusted = true; });
  // Start-up lines and events are drained so that each caller's first checks see only what its own
  // road produces.
  h.takeLogs();
  h.takeEvents();
}

// The export dialog opens and its anchor is read: the workstation is armed.
void openDialog(Harness& h, Store& store, ID daw, std::int32_t pid, const SaveAnchor& anchor) {
  // The anchor is set before the panel event because reading the anchor is the panel's effect, and
  // that read returns whatever the world holds then.
  h.world->anchor = anchor;
  h.yieldAx(pid, AXEvent{AXEvent::SavePanelAppeared{}});
  // The panel action itself changes no state; only the anchor read that follows arms the
  // workstation.
  store.receive(act::ax(daw, AXEvent::SavePanelAppeared{}));
  store.receive(act::anchorRead(daw, anchor),
                [&](State& s) { s.daws[daw].detection = expecting(anchor); });
  // The profile's raw value is the name the log lines use, for example "logic_pro" for Logic Pro.
  const std::string id(rawValue(daw));
  EXPECT_EQ(h.takeLogs(), (Lines{"AX: save panel appeared (" + id + ")",
                                 "save panel anchor: " + anchor.filename + " (" + id + ")"}));
  // This is an assert rather than an expect so that indexing the first event below cannot run past
  // an empty list.
  ASSERT_EQ(h.world->events.size(), 1u);
  EXPECT_EQ(h.takeEvents()[0].name, "macos_save_panel_seen");
}

TEST(CaptureRoads, AbletonLiveIsConfirmedAfterItsRenderFileWitnessedTheExport) {
  Harness h;
  // Finder runs too, but only Live comes back as a launched action below, so a host that is not a
  // workstation is never attached.
  h.world->runningHosts = {HostApp{7, "com.apple.finder", "Finder", "14.0"}, liveHost()};
  const SessionInfo session{"/Users/a/Music/Song Project/Song.als", "Song"};
  h.world->session = session;
  h.world->anchor = bounces("Mix.wav");
  Store store = h.makeStore();

  store.send(act::onTask());
  // The audio watch covers the user's home and the two removable-media roots named after the same
  // user.
  EXPECT_EQ(h.world->audioFolders,
            (std::vector<std::string>{"/Users/a", "/media/a", "/run/media/a"}));
  EXPECT_EQ(h.world->aadFolder, kRenderFolder);
  // Live attaches before trust is granted, which is why its attach line reads trusted=false.
  store.receive(act::launched(liveHost()), [](State& s) { s.daws[kLive] = tracked(liveHost()); });
  // Both file watches say their failures in the capture log.
  ASSERT_EQ(h.world->watchLogs.size(), 2u);
  h.world->watchLogs[0].log("audio watch failed");
  h.world->watchLogs[1].log("render watch failed");
  EXPECT_EQ(h.takeLogs(),
            (Lines{"capture started", "host attached: Live (ableton_live) pid=101 trusted=false",
                   "audio watch failed", "render watch failed"}));
  // No Accessibility stream runs while trust is missing; one exists for pid 101 only after the
  // trust action.
  EXPECT_EQ(h.runningAxStreams(), 0u);

  h.world->trust->yield(true);
  store.receive(act::trust(true), [](State& s) { s.trusted = true; });
  // Trust is also registered as a standing analytics property, not sent as an event.
  EXPECT_EQ(h.world->registered,
            (std::vector<AnalyticsProperties>{{{"accessibility_trusted", true}}}));
  ASSERT_NE(h.axStream(101), nullptr);
  // Live's early witness is the render file, and its dialog strategy is the one from the Ableton
  // Live profile.
  EXPECT_EQ(h.axStream(101)->trigger, DAWProfile::EarlyFormTrigger::aadFile);
  EXPECT_EQ(h.axStream(101)->strategy, DAWProfile::abletonLive().dialogStrategy);

  // A main-window change leads to a session read, whose result is stored so that exportStarted and
  // bounceReady can carry it later.
  h.yieldAx(101, AXEvent{AXEvent::MainWindowChanged{}});
  store.receive(act::ax(kLive, AXEvent::MainWindowChanged{}));
  store.receive(act::sessionRead(kLive, session),
                [&](State& s) { s.daws[kLive].session = session; });

  h.yieldAx(101, AXEvent{AXEvent::SavePanelAppeared{}});
  store.receive(act::ax(kLive, AXEvent::SavePanelAppeared{}));
  store.receive(act::anchorRead(kLive, bounces("Mix.wav")),
                [](State& s) { s.daws[kLive].detection = expecting(bounces("Mix.wav")); });
  // The anchor is read exactly once, from the workstation whose pid raised the panel.
  EXPECT_EQ(h.world->anchorReads, std::vector<std::int32_t>{101});
  EXPECT_EQ(h.takeLogs(), (Lines{"AX: save panel appeared (ableton_live)",
                                 "save panel anchor: Mix.wav (ableton_live)"}));
  EXPECT_EQ(h.takeEvents(), (Events{{"macos_save_panel_seen",
                                     {{"daw", "ableton_live"},
                                      {"daw_version", "12.1"},
                                      {"anchor_read", true},
                                      {"destination", "home"}}}}));

  // A name typed into the open dialog replaces the expected anchor; the folder stays, so "Mix
  // 2.wav" is what the render and audio files must now match.
  h.yieldAx(101, AXEvent{AXEvent::SaveNameChanged{"Mix 2.wav"}});
  store.receive(act::ax(kLive, AXEvent::SaveNameChanged{"Mix 2.wav"}),
                [](State& s) { s.daws[kLive].detection = expecting(bounces("Mix 2.wav")); });
  // The dismissal time is recorded from the harness clock; it is the reference for the
  // progress-window gate tested in ExportDetection.
  h.yieldAx(101, AXEvent{AXEvent::SavePanelDismissed{}});
  store.receive(act::ax(kLive, AXEvent::SavePanelDismissed{}),
                [&](State& s) { s.daws[kLive].panelDismissedAt = h.date(); });
  EXPECT_EQ(h.takeLogs(),
            (Lines{"save name changed → Mix 2.wav", "AX: save panel dismissed (ableton_live)"}));

  // Two seconds after the dismissal, "Mix 2.wav.aad" appears in the render folder; its stem
  // matches the anchor, so Live moves to rendering with the render-file witness.
  h.advance(Duration::seconds(2));
  h.world->aad->yield(fileAt(kRenderFolder + "/Mix 2.wav.aad"));
  store.receive(act::aad(kRenderFolder + "/Mix 2.wav.aad"), [](State& s) {
    s.daws[kLive].detection = rendering(bounces("Mix 2.wav"));
    s.daws[kLive].renderingWitnesses = {Witness::aadFile};
  });
  // exportStarted carries the session read earlier from the main window.
  store.receive(act::exportStarted(kLive, bounces("Mix 2.wav"), session));
  EXPECT_EQ(h.takeLogs(), Lines{"export started (aad_file, ableton_live): Mix 2.wav"});
  EXPECT_EQ(h.takeEvents(), (Events{{"macos_export_started_detected",
                                     {{"daw", "ableton_live"},
                                      {"daw_version", "12.1"},
                                      {"witness", "aad_file"},
                                      {"destination", "home"}}}}));

  // Forty seconds later the finished file lands in the anchor's folder; the file moves Live to
  // finalizing, confirmation returns it to idle and clears its witnesses, and bounceReady follows.
  h.advance(Duration::seconds(40));
  const std::string bounce = "/Users/a/Music/Bounces/Mix 2.wav";
  h.world->audio->yield(fileAt(bounce));
  store.receive(act::file(bounce), [&](State& s) {
    s.daws[kLive].detection = finalizing(bounce, bounces("Mix 2.wav"));
  });
  store.receive(act::confirmed(kLive, bounce, "Mix 2.wav"), [](State& s) {
    s.daws[kLive].detection = idle();
    s.daws[kLive].renderingWitnesses = {};
  });
  store.receive(act::bounceReady(kLive, bounce, session, "Mix 2.wav"));
  EXPECT_EQ(h.takeLogs(), (Lines{"file Mix 2.wav: anchor match (ableton_live) → confirmed",
                                 "bounce ready: Mix 2.wav (ableton_live)"}));
  // aad_file_fired is true here because the render-file witness was recorded before confirmation
  // cleared it.
  EXPECT_EQ(h.takeEvents(), (Events{{"macos_bounce_detected",
                                     {{"daw", "ableton_live"},
                                      {"daw_version", "12.1"},
                                      {"confirm_path", "anchor"},
                                      {"had_anchor", true},
                                      {"destination", "home"},
                                      {"file_ext", "wav"},
                                      {"aad_file_fired", true},
                                      {"progress_window_fired", false}}}}));
  // No sleeper remains on the clock after the match, so no watchdog is left to fire for this
  // export.
  EXPECT_EQ(h.clock->sleeperCount(), 0u) << "the match stops the watchdog";

  // Termination is reported by pid; the workstation's entry is removed and its Accessibility
  // stream stops.
  h.world->workspace->yield(WorkspaceEvent{WorkspaceEvent::Terminated{101}});
  store.receive(act::terminated(101), [](State& s) { s.daws.erase(kLive); });
  EXPECT_EQ(h.takeLogs(), Lines{"host detached: ableton_live pid=101"});
  EXPECT_EQ(h.runningAxStreams(), 0u);
  EXPECT_TRUE(h.takeEvents().empty());

  h.endStreams();
}

TEST(CaptureRoads, LogicProIsConfirmedAfterItsProgressWindowFollowedTheDialog) {
  Harness h;
  Store store = h.makeStore();
  // Capture starts trusted with no workstation running.
  startTrusted(h, store, {});

  // Logic Pro starts after capture: the workspace stream reports it.
  h.world->workspace->yield(WorkspaceEvent{WorkspaceEvent::Launched{logicHost()}});
  store.receive(act::launched(logicHost()),
                [](State& s) { s.daws[kLogic] = tracked(logicHost()); });
  EXPECT_EQ(h.takeLogs(), Lines{"host attached: Logic Pro (logic_pro) pid=202 trusted=true"});
  ASSERT_NE(h.axStream(202), nullptr);

  // This anchor lies under /Volumes, which the events report as an external_volume destination.
  const SaveAnchor anchor{"/Volumes/Studio/Bounces", "Song.aif"};
  openDialog(h, store, kLogic, 202, anchor);

  h.yieldAx(202, AXEvent{AXEvent::SavePanelDismissed{}});
  store.receive(act::ax(kLogic, AXEvent::SavePanelDismissed{}),
                [&](State& s) { s.daws[kLogic].panelDismissedAt = h.date(); });
  // The progress window appears exactly five seconds after the dismissal, the last moment the gate
  // still accepts it.
  h.advance(Duration::seconds(5));
  h.yieldAx(202, AXEvent{AXEvent::ProgressWindowAppeared{}});
  store.receive(act::ax(kLogic, AXEvent::ProgressWindowAppeared{}), [&](State& s) {
    s.daws[kLogic].detection = rendering(anchor);
    s.daws[kLogic].renderingWitnesses = {Witness::progressWindow};
  });
  // No session was read on this road, so the export carries an empty SessionInfo.
  store.receive(act::exportStarted(kLogic, anchor, SessionInfo{}));
  EXPECT_EQ(h.takeLogs(), (Lines{"AX: save panel dismissed (logic_pro)",
                                 "export started (progress_window, logic_pro): Song.aif"}));
  EXPECT_EQ(h.takeEvents(), (Events{{"macos_export_started_detected",
                                     {{"daw", "logic_pro"},
                                      {"daw_version", "11.0"},
                                      {"witness", "progress_window"},
                                      {"destination", "external_volume"}}}}));

  // The vanishing window only yields renderLikelyEnded and changes no state; the export still ends
  // only when its file appears.
  h.advance(Duration::seconds(60));
  h.yieldAx(202, AXEvent{AXEvent::ProgressWindowVanished{}});
  store.receive(act::ax(kLogic, AXEvent::ProgressWindowVanished{}));
  store.receive(act::renderLikelyEnded(kLogic));
  EXPECT_EQ(h.takeLogs(), Lines{"AX: progress window vanished (logic_pro) — render likely ended"});

  const std::string bounce = "/Volumes/Studio/Bounces/Song.aif";
  h.world->audio->yield(fileAt(bounce));
  store.receive(act::file(bounce),
                [&](State& s) { s.daws[kLogic].detection = finalizing(bounce, anchor); });
  store.receive(act::confirmed(kLogic, bounce, "Song.aif"), [](State& s) {
    s.daws[kLogic].detection = idle();
    s.daws[kLogic].renderingWitnesses = {};
  });
  store.receive(act::bounceReady(kLogic, bounce, SessionInfo{}, "Song.aif"));
  EXPECT_EQ(h.takeLogs(), (Lines{"file Song.aif: anchor match (logic_pro) → confirmed",
                                 "bounce ready: Song.aif (logic_pro)"}));
  // progress_window_fired is true and aad_file_fired false, mirroring the witness Logic Pro
  // recorded.
  EXPECT_EQ(h.takeEvents(), (Events{{"macos_bounce_detected",
                                     {{"daw", "logic_pro"},
                                      {"daw_version", "11.0"},
                                      {"confirm_path", "anchor"},
                                      {"had_anchor", true},
                                      {"destination", "external_volume"},
                                      {"file_ext", "aif"},
                                      {"aad_file_fired", false},
                                      {"progress_window_fired", true}}}}));
  h.endStreams();
}

TEST(CaptureRoads, FLStudioGoesFromExpectingStraightToItsFile) {
  Harness h;
  // This session has no project path, only the window title.
  const SessionInfo session{std::nullopt, "Beat 12.flp - FL Studio 21"};
  h.world->session = session;
  Store store = h.makeStore();
  startTrusted(h, store, {flHost()});

  // For FL Studio, a title change is what triggers the session read.
  h.yieldAx(303, AXEvent{AXEvent::TitleChanged{}});
  store.receive(act::ax(kFL, AXEvent::TitleChanged{}));
  store.receive(act::sessionRead(kFL, session), [&](State& s) { s.daws[kFL].session = session; });

  // A Dropbox folder is reported as the cloud_storage destination, as checked at the end of this
  // road.
  const SaveAnchor anchor{"/Users/a/Dropbox/Beats", "Beat 12.wav"};
  openDialog(h, store, kFL, 303, anchor);

  // FL Studio has no early witness: its progress window is not one.
  h.yieldAx(303, AXEvent{AXEvent::ProgressWindowAppeared{}});
  // The ignored window leaves FL Studio expecting, with no witness.
  store.receive(act::ax(kFL, AXEvent::ProgressWindowAppeared{}));
  // A vanishing render window still reports that the render likely ended, even though FL Studio
  // never entered rendering.
  h.yieldAx(303, AXEvent{AXEvent::RenderWindowVanished{}});
  store.receive(act::ax(kFL, AXEvent::RenderWindowVanished{}));
  store.receive(act::renderLikelyEnded(kFL));
  EXPECT_EQ(h.takeLogs(), (Lines{"AX: progress window ignored — fl_studio trigger is not "
                                 "progress_window",
                                 "render window vanished (fl_studio) → render likely ended"}));

  const std::string bounce = "/Users/a/Dropbox/Beats/Beat 12.wav";
  h.world->audio->yield(fileAt(bounce));
  // The file takes FL Studio from expecting straight to finalizing; confirmation has no witnesses
  // to clear.
  store.receive(act::file(bounce),
                [&](State& s) { s.daws[kFL].detection = finalizing(bounce, anchor); });
  store.receive(act::confirmed(kFL, bounce, "Beat 12.wav"),
                [](State& s) { s.daws[kFL].detection = idle(); });
  store.receive(act::bounceReady(kFL, bounce, session, "Beat 12.wav"));
  // Only the properties this road is about are checked: the destination and the two witness flags,
  // both false.
  const Events events = h.takeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].properties.at("destination"), AnalyticsValue("cloud_storage"));
  EXPECT_EQ(events[0].properties.at("aad_file_fired"), AnalyticsValue(false));
  EXPECT_EQ(events[0].properties.at("progress_window_fired"), AnalyticsValue(false));
  h.endStreams();
}

TEST(CaptureRoads, ProToolsMatchesItsFileByStemAndReportsDialogDrift) {
  Harness h;
  Store store = h.makeStore();
  startTrusted(h, store, {proToolsHost()});

  // Drift carries the kind of mismatch and the window title seen; it changes no state and is
  // reported as both a log line and an event.
  h.yieldAx(404, AXEvent{AXEvent::DialogRecognitionDrift{
                     DAWProfile::CustomDialogAssessment::Drift::title, "Bounce"}});
  store.receive(act::ax(
      kProTools,
      AXEvent::DialogRecognitionDrift{DAWProfile::CustomDialogAssessment::Drift::title, "Bounce"}));
  EXPECT_EQ(h.takeLogs(), Lines{"dialog recognition drift (pro_tools): title — window title "
                                "\"Bounce\""});
  // The drift event carries no daw_version property, unlike the bounce events.
  EXPECT_EQ(h.takeEvents(),
            (Events{{"macos_dialog_recognition_drift",
                     {{"daw", "pro_tools"}, {"drift", "title"}, {"window_title", "Bounce"}}}}));

  // The dialog names the bounce without its extension; Pro Tools adds one when it writes.
  const SaveAnchor anchor{"/Users/a/Music/Sessions/Bounced Files", "Verse"};
  // The anchor keeps the extension-less name from the dialog.
  openDialog(h, store, kProTools, 404, anchor);

  const std::string bounce = "/Users/a/Music/Sessions/Bounced Files/Verse.wav";
  h.world->audio->yield(fileAt(bounce));
  store.receive(act::file(bounce),
                [&](State& s) { s.daws[kProTools].detection = finalizing(bounce, anchor); });
  // Confirmation carries the anchor name "Verse", while the log lines name the file that was
  // actually written, "Verse.wav".
  store.receive(act::confirmed(kProTools, bounce, "Verse"),
                [](State& s) { s.daws[kProTools].detection = idle(); });
  store.receive(act::bounceReady(kProTools, bounce, SessionInfo{}, "Verse"));
  EXPECT_EQ(h.takeLogs(), (Lines{"file Verse.wav: anchor match (pro_tools) → confirmed",
                                 "bounce ready: Verse.wav (pro_tools)"}));
  EXPECT_EQ(h.takeEvents(), (Events{{"macos_bounce_detected",
                                     {{"daw", "pro_tools"},
                                      {"daw_version", "unknown"},
                                      {"confirm_path", "anchor"},
                                      {"had_anchor", true},
                                      {"destination", "home"},
                                      {"file_ext", "wav"},
                                      {"aad_file_fired", false},
                                      {"progress_window_fired", false}}}}));
  h.endStreams();
}

}  // namespace
}  // namespace trevio::capture_test

// The windows' shared pieces and the pure rules of the upload panel: palette, button looks,
// the Live icon, the progress texts, form and outcome addresses, and the panel's geometry.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>
#include <cmath>
#include <limits>
#include <optional>

#include "app/windows/HeightSync.h"
#include "app/windows/ImportURL.h"
#include "app/windows/LiveIconView.h"
#include "app/windows/Palette.h"
#include "app/windows/TrevioButtons.h"
#include "app/windows/UploadPanelChrome.h"
#include "app/windows/UploadPanelController.h"
#include "app/windows/UploadPanelGeometry.h"

namespace trevio {
namespace {

using Phase = UploadFeature::State::Phase;

// The canvas has one fixed colour per appearance, and appearanceOf sorts a palette by its Window
// colour: (30, 30, 30) counts as dark and (236, 236, 236) as light.
TEST(PaletteTest, CanvasFollowsTheAppearance) {
  EXPECT_EQ(trevioCanvas(Appearance::dark), QColor(33, 33, 33));
  EXPECT_EQ(trevioCanvas(Appearance::light), QColor(227, 226, 215));
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(30, 30, 30));
  QPalette light;
  light.setColor(QPalette::Window, QColor(236, 236, 236));
  EXPECT_EQ(appearanceOf(dark), Appearance::dark);
  EXPECT_EQ(appearanceOf(light), Appearance::light);
  EXPECT_EQ(trevioAmber(), QColor(254, 183, 84));
}

// Each motion is {pressed, hovering}. The pressed-and-hovering row matches the pressed-only row
// exactly, which shows that pressing wins.
TEST(ButtonLookTest, PressingWinsOverHovering) {
  struct Case {
    ButtonMotion motion;
    double brightness;
    double scale;
    double secondaryFill;
  };
  // Hovering alone raises the brightness by 0.03 and the secondary fill from 0.12 to 0.18.
  // Pressing darkens by 0.04, scales to 0.985 and sets the fill to 0.24.
  const Case cases[] = {
      {{0, 0}, 0, 1, 0.12},
      {{0, 1}, 0.03, 1, 0.18},
      {{1, 0}, -0.04, 0.985, 0.24},
      {{1, 1}, -0.04, 0.985, 0.24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "pressed " << c.motion.pressed << ", hovering " << c.motion.hovering);
    const PrimaryLook look = primaryLook(c.motion);
    // The looks are doubles, so they are compared within 1e-12 rather than for exact equality.
    EXPECT_NEAR(look.brightness, c.brightness, 1e-12);
    EXPECT_NEAR(look.scale, c.scale, 1e-12);
    EXPECT_NEAR(secondaryFillOpacity(c.motion), c.secondaryFill, 1e-12);
  }
}

TEST(LiveIconViewTest, PlaceholderWithoutAnImageAndDimmingFadesAndDesaturates) {
  LiveIconView missing(std::nullopt, 64, false);
  EXPECT_TRUE(missing.showsPlaceholder());
  // A radius of 14.08 is 0.22 of the 64-point size that the view was given.
  EXPECT_DOUBLE_EQ(missing.cornerRadius(), 14.08);
  EXPECT_DOUBLE_EQ(missing.opacity(), 1.0);
  EXPECT_DOUBLE_EQ(missing.saturation(), 1.0);
  // The tile is the dark grey of the placeholder, with the note in its middle.
  const QImage picture = missing.content();
  // The sample is taken a tenth of the way in from the left, away from the note in the middle, so
  // it reads the tile's own grey.
  EXPECT_EQ(picture.pixelColor(picture.width() / 10, picture.height() / 2), QColor(41, 41, 41));

  // Dimming changes only opacity and saturation, to 0.4 and 0.6.
  missing.setDimmed(true);
  EXPECT_DOUBLE_EQ(missing.opacity(), 0.4);
  EXPECT_DOUBLE_EQ(missing.saturation(), 0.6);

  // The test binary's own path is a file that surely exists, so this view is given a real image
  // and no placeholder.
  LiveIconView installed(QUrl::fromLocalFile(QCoreApplication::applicationFilePath()), 62, true);
  EXPECT_FALSE(installed.showsPlaceholder());
  // A path the desktop has no icon for shows the generic one, never an empty square.
  LiveIconView unknown(QUrl::fromLocalFile("/opt/Ableton Live 12 Suite.app"), 64, false);
  const QImage tile = unknown.content();
  EXPECT_FALSE(unknown.showsPlaceholder());
  EXPECT_GT(tile.pixelColor(tile.width() / 2, tile.height() / 2).alpha(), 0);
  EXPECT_FALSE(controlSurfaceImage().has_value());
}

TEST(ProgressLabelTest, TextPerPhase) {
  const QString wait = QStringLiteral("Waiting for Ableton Live to finish exporting…");
  struct Case {
    Phase phase;
    QString text;
  };
  // Fractions are truncated, not rounded: 0.429 gives 42% and 0.999 gives 99%. A fraction of 1.0
  // or NaN gives "Saving…". Attaching shows one text whatever its fraction. Phases without
  // progress fall back to "Working…".
  const Case cases[] = {
      {Phase::uploading(0.0), "Uploading your bounce… 0%"},
      {Phase::uploading(0.429), "Uploading your bounce… 42%"},
      {Phase::uploading(0.999), "Uploading your bounce… 99%"},
      {Phase::uploading(1.0), "Saving…"},
      {Phase::uploading(std::nan("")), "Saving…"},
      {Phase::attaching(0.5), "Uploading…"},
      {Phase::attaching(1.0), "Uploading…"},
      {Phase::preparingBounce(), "Uploading your bounce…"},
      {Phase::creatingDraft(), "Preparing…"},
      {Phase::loadingForm(), "Opening…"},
      {Phase::waitingForRender(), wait},
      {Phase::failed("x", true), "Working…"},
      {Phase::formReady(), "Working…"},
      {Phase::completed(), "Working…"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(progressLabel(c.phase, wait), c.text);
  }
}

TEST(FormURLTest, AppendsPanelCancelAfterTheExistingItems) {
  struct Case {
    const char* edit;
    const char* form;
  };
  // panel_cancel=1 goes after the query items already present, even an existing panel_cancel.
  // Those items keep their encoding (%20 stays as it is), and a fragment stays last.
  const Case cases[] = {
      {"https://trevio.kestan.co/imports/7/edit",
       "https://trevio.kestan.co/imports/7/edit?panel_cancel=1"},
      {"https://x.test/i/7/edit?tab=song&b=%20c",
       "https://x.test/i/7/edit?tab=song&b=%20c&panel_cancel=1"},
      {"https://x.test/i/7/edit?panel_cancel=0",
       "https://x.test/i/7/edit?panel_cancel=0&panel_cancel=1"},
      {"https://x.test/i/7/edit#form", "https://x.test/i/7/edit?panel_cancel=1#form"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UploadPanelController::formURL(QUrl(c.edit)).toString(QUrl::FullyEncoded), c.form);
  }
  // An address that does not parse is returned unchanged.
  const QUrl unparsable(QStringLiteral("http://[broken"));
  EXPECT_EQ(UploadPanelController::formURL(unparsable), unparsable);
}

TEST(ImportURLTest, OutcomeByLastPathComponent) {
  const auto song = URL::parse("https://trevio.kestan.co/songs/42");
  struct Case {
    const char* url;
    bool intercepted;
    WebEvent outcome;
  };
  // Only the trevio scheme with the import host is intercepted. The outcome comes from the last
  // path component, ignoring a trailing slash. The first song_url is used once percent-decoded,
  // and a missing, empty or non-URL value gives ImportDone without a song.
  const Case cases[] = {
      {"trevio://import/cancel", true, {WebEvent::ImportCancelled{}}},
      {"trevio://import/saved", true, {WebEvent::ImportSaved{}}},
      {"trevio://import/x/saved/", true, {WebEvent::ImportSaved{}}},
      {"trevio://import/done?song_url=https%3A%2F%2Ftrevio.kestan.co%2Fsongs%2F42",
       true,
       {WebEvent::ImportDone{song}}},
      {"trevio://import/done?a=1&song_url=https://trevio.kestan.co/songs/42&song_url=x",
       true,
       {WebEvent::ImportDone{song}}},
      {"trevio://import/done", true, {WebEvent::ImportDone{}}},
      {"trevio://import/done?song_url", true, {WebEvent::ImportDone{}}},
      {"trevio://import/done?song_url=", true, {WebEvent::ImportDone{}}},
      {"trevio://import/done?song_url=not%20a%20url", true, {WebEvent::ImportDone{}}},
      {"trevio://auth/cancel", false, {WebEvent::ImportCancelled{}}},
      {"https://import/cancel", false, {WebEvent::ImportCancelled{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const QUrl url(QString::fromUtf8(c.url));
    EXPECT_EQ(isImportURL(url), c.intercepted);
    // The outcomes listed for the two addresses that are not intercepted are never compared.
    if (c.intercepted) EXPECT_EQ(importOutcome(url), c.outcome);
  }
}

TEST(HeightBridgeTest, OnlyPositiveNumbersAreHeights) {
  std::vector<double> heights;
  // Integers and doubles above zero count as heights. The text "584", zero, a negative number, a
  // bool and an empty QVariant do not.
  for (const QVariant& value :
       {QVariant(qlonglong(584)), QVariant(12.5), QVariant(int(3)), QVariant(QStringLiteral("584")),
        QVariant(0), QVariant(-20.0), QVariant(true), QVariant()}) {
    if (const auto height = WebViewHeightBridge::heightOf(value)) heights.push_back(*height);
  }
  EXPECT_EQ(heights, (std::vector<double>{584, 12.5, 3}));
}

// The page posts {height, load}; the web channel hands whole numbers over as integers, others
// as doubles. Anything else posted is dropped.
TEST(HeightBridgeTest, APostIsAHeightWithTheLoadOfItsPage) {
  // Leaving out an invalid argument drops its key, which is how the "no load" and "no height"
  // cases are built.
  const auto post = [](QVariant height, QVariant load) {
    QVariantMap body;
    if (height.isValid()) body.insert(QStringLiteral("height"), height);
    if (load.isValid()) body.insert(QStringLiteral("load"), load);
    return QVariant(body);
  };
  struct Case {
    const char* name;
    QVariant body;
    std::optional<PostedHeight> posted;
  };
  // The load must be a whole, non-negative, finite number that is not too large: 2.5, -1, 2^40,
  // infinity and the text "3" are all rejected. A height of 0 is rejected as well.
  const Case cases[] = {
      {"a height of load 3", post(qlonglong(584), qlonglong(3)), PostedHeight{584, 3}},
      {"load 0", post(12.5, qlonglong(0)), PostedHeight{12.5, 0}},
      {"numbers as doubles", post(584.0, 3.0), PostedHeight{584, 3}},
      {"a bare number", QVariant(584.0), std::nullopt},
      {"no load", post(584.0, {}), std::nullopt},
      {"no height", post({}, 3.0), std::nullopt},
      {"a height of 0", post(0.0, 3.0), std::nullopt},
      {"a load in words", post(584.0, QStringLiteral("3")), std::nullopt},
      {"a load in parts", post(584.0, 2.5), std::nullopt},
      {"a load below 0", post(584.0, -1.0), std::nullopt},
      {"a load past every number given", post(584.0, qlonglong(1) << 40), std::nullopt},
      {"a load that is no number", post(584.0, std::numeric_limits<double>::infinity()),
       std::nullopt},
  };
  std::vector<PostedHeight> received;
  // The bridge's callback is checked to fire only for posts that postedHeightOf accepts.
  WebViewHeightBridge bridge([&](PostedHeight posted) { received.push_back(posted); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WebViewHeightBridge::postedHeightOf(c.body), c.posted);
    // Clearing before each post makes every comparison see only that case's post.
    received.clear();
    bridge.postMessage(c.body);
    EXPECT_EQ(received,
              c.posted ? std::vector<PostedHeight>{*c.posted} : std::vector<PostedHeight>{});
  }
}

// A failure needs 248 points, and every busy phase needs 150. The form-ready and completed phases
// have no compact height.
TEST(PanelGeometryTest, CompactHeightsByPhase) {
  using panelgeometry::compactHeight;
  EXPECT_EQ(compactHeight(Phase::failed("m", false)), 248);
  for (const Phase& phase :
       {Phase::uploading(0.2), Phase::attaching(0.2), Phase::preparingBounce(),
        Phase::creatingDraft(), Phase::loadingForm(), Phase::waitingForRender()}) {
    EXPECT_EQ(compactHeight(phase), 150);
  }
  EXPECT_EQ(compactHeight(Phase::formReady()), std::nullopt);
  EXPECT_EQ(compactHeight(Phase::completed()), std::nullopt);
}

TEST(PanelGeometryTest, FittedHeightIsBoundedByTheFormMinimumAndTheScreen) {
  using panelgeometry::fittedHeight;
  // This screen starts at y 25 and is 875 tall. A 500-point form plus 28 gives 528, 100 is raised
  // to 240, and 5000 is held to 795. With no screen, 5000 is held to 820.
  const QRect screen(0, 25, 1440, 875);
  EXPECT_EQ(fittedHeight(100, 28, screen), 240);
  EXPECT_EQ(fittedHeight(500, 28, screen), 528);
  EXPECT_EQ(fittedHeight(5000, 28, screen), 795);
  EXPECT_EQ(fittedHeight(5000, 28, QRect(0, 0, 800, 300)), 320);
  EXPECT_EQ(fittedHeight(5000, 28, std::nullopt), 820);
}

TEST(PanelGeometryTest, PlacedUnderTheAnchorAndKeptInsideTheScreen) {
  using panelgeometry::originUnder;
  using panelgeometry::topFor;
  const QRect screen(0, 30, 1440, 870);  // a top bar of 30
  const QSize panel(480, 150);
  // The panel is centred on the anchor: the anchor's centre at 712 minus half the panel's 480
  // gives 472.
  EXPECT_EQ(originUnder(QRect(700, 4, 24, 22), panel, screen), QPoint(472, 32));
  // Near the right edge the panel's right side stays 8 inside.
  EXPECT_EQ(originUnder(QRect(1420, 4, 24, 22), panel, screen), QPoint(1440 - 480 - 8, 32));
  // Wider than the screen: the left margin wins.
  EXPECT_EQ(originUnder(QRect(100, 4, 24, 22), QSize(900, 150), QRect(0, 0, 800, 600)).x(), 8);
  // A tray at the bottom: the panel rises to 8 above the visible frame's bottom.
  EXPECT_EQ(originUnder(QRect(700, 880, 24, 20), panel, QRect(0, 0, 1440, 870)).y(), 870 - 8 - 150);

  // With an anchor, the top matches originUnder's 32. Without an anchor and with the flag false,
  // the current top of 90 is kept.
  EXPECT_EQ(topFor(400, 90, QRect(700, 4, 24, 22), screen, true), 32);
  EXPECT_EQ(topFor(400, 90, std::nullopt, screen, false), 90);
  // The screen's bottom is 30 + 870 = 900, so an 880-point panel rises until it ends 8 above it,
  // at 12.
  EXPECT_EQ(topFor(880, 90, QRect(700, 4, 24, 22), screen, true), 900 - 8 - 880);
}

}  // namespace
}  // namespace trevio

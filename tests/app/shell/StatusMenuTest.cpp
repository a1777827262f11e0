// The set-up state, the status menu's items and the menu-bar icon's badge, each decided from
// the root state alone; and the open menu as the keyboard reaches it.
#include <gtest/gtest.h>

#include <QAction>
#include <QGuiApplication>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/MenuBarIcon.h"
#include "app/shell/StatusMenu.h"
#include "tests/app/shell/ShellTesting.h"
#include "tests/support/app/EventLoop.h"
#include "tests/support/app/PlatformKeyboard.h"

namespace trevio {
namespace {

using State = AppFeature::State;
using Lines = std::vector<std::string>;

const SignedInUser kAda{"u1", "Ada", "ada@example.com", 3};

// Turns a command into its enumerator's name so that expected menu lines can be written as plain
// text; the switch has no default, so a value that none of the cases name falls through to "?".
std::string commandName(MenuCommand command) {
  switch (command) {
    case MenuCommand::openWelcome:
      return "openWelcome";
    case MenuCommand::openAbletonSetup:
      return "openAbletonSetup";
    case MenuCommand::remindRestartAbleton:
      return "remindRestartAbleton";
    case MenuCommand::signOut:
      return "signOut";
    case MenuCommand::uploadBounceManually:
      return "uploadBounceManually";
    case MenuCommand::toggleAutoUpload:
      return "toggleAutoUpload";
    case MenuCommand::checkForUpdates:
      return "checkForUpdates";
    case MenuCommand::openDebugWindow:
      return "openDebugWindow";
    case MenuCommand::quit:
      return "quit";
  }
  return "?";
}

// "Title [x] (Ctrl+Q) -> command", "Title (disabled: tooltip)", "---".
Lines describe(const std::vector<StatusMenuItem>& items) {
  // Each item becomes one line, built in a fixed order: title, check mark, shortcut, then command
  // or " (disabled)", then tooltip. For example, an unchecked toggle with a command reads
  // "Automatically upload new bounces [ ] -> toggleAutoUpload".
  Lines lines;
  for (const auto& item : items) {
    // A separator has no title or command worth showing, so it becomes a bare "---" and skips the
    // rest of the line building.
    if (item.separator) {
      lines.push_back("---");
      continue;
    }
    std::string line = item.title.toStdString();
    // checked is optional: when it is absent the item is not checkable and gets no mark, and when
    // it is present it adds " [x]" or " [ ]".
    if (item.checked) line += *item.checked ? " [x]" : " [ ]";
    if (!item.shortcut.isEmpty()) line += " (" + item.shortcut.toString().toStdString() + ")";
    // An item without a command is shown as disabled, and its tooltip follows that word, e.g.
    // "Automatically upload new bounces [x] (disabled): <tip>".
    line += item.command ? " -> " + commandName(*item.command) : " (disabled)";
    if (!item.toolTip.isEmpty()) line += ": " + item.toolTip.toStdString();
    lines.push_back(line);
  }
  return lines;
}

// The root state after `edit`, the settings in a store of their own.
State stateWith(const std::function<void(State&)>& edit) {
  // Starting from the launch state means that each case differs from a fresh start only by the
  // edits it applies.
  State state = testing::launchState();
  edit(state);
  return state;
}

// Each helper below sets one fact of the root state. The cases combine them as plain function
// pointers, which are applied in the order listed.
void signIn(State& s) {
  s.auth.user = kAda;
}
void trust(State& s) {
  s.environment.accessibilityTrusted = true;
}
void installLive(State& s) {
  // The leading * dereferences the parse result, so this assumes the fixed file URL parses.
  s.environment.detector.installStatus = {
      AbletonInstallStatus::Installed{*URL::parse("file:///opt/Ableton%20Live%2012.app")}};
}
void configure(State& s) {
  // bridgeConfigured is only reachable through withLock, so the flag is set inside the lock's
  // callback rather than assigned directly.
  s.environment.bridgeConfigured.withLock([](bool& configured) { configured = true; });
}
void runLive(State& s) {
  s.environment.detector.isRunning = true;
}
void healthy(State& s) {
  s.environment.bridge.state = {BridgeConnectionState::Healthy{Date{}}};
}
void scriptInstalled(State& s) {
  s.environment.bridge.scriptInstalled = true;
}

// Each case starts from launch, applies its edits, and checks both setupState and the badge with
// no restart need confirmed. The table shows these rules: signing in and trust are both needed to
// leave needsOnboarding. With neither of them the badge is red, and with one it is yellow. An
// uninstalled install counts as ready. Once installed and configured, the presence of the script,
// not the health of the bridge, separates ready from needsAbletonConnection.
TEST(StatusMenuTest, SetUpStateAndBadgeFollowTheRootState) {
  struct Case {
    std::string name;
    std::vector<void (*)(State&)> edits;
    SetupState setup;
    std::optional<QColor> badge;
  };
  const std::vector<Case> cases = {
      {"right after launch", {}, SetupState::needsOnboarding, kBadgeRed},
      {"trusted, signed out", {trust}, SetupState::needsOnboarding, kBadgeYellow},
      {"signed in, not trusted", {signIn}, SetupState::needsOnboarding, kBadgeYellow},
      {"Live not installed", {signIn, trust}, SetupState::ready, std::nullopt},
      {"bridge not configured",
       {signIn, trust, installLive},
       SetupState::needsAbletonConnection,
       kBadgeYellow},
      {"Live running, bridge silent",
       {signIn, trust, installLive, configure, runLive},
       SetupState::needsAbletonConnection,
       kBadgeYellow},
      {"Live running, bridge answering",
       {signIn, trust, installLive, configure, runLive, healthy, scriptInstalled},
       SetupState::ready,
       std::nullopt},
      {"Live quit, script installed",
       {signIn, trust, installLive, configure, scriptInstalled},
       SetupState::ready,
       std::nullopt},
      {"Live quit, script gone",
       {signIn, trust, installLive, configure},
       SetupState::needsAbletonConnection,
       kBadgeYellow},
  };
  // SCOPED_TRACE names the failing case, because the loop runs every case under one test.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const State state = stateWith([&](State& s) {
      for (auto edit : c.edits) edit(s);
    });
    EXPECT_EQ(setupState(state), c.setup);
    EXPECT_EQ(menuBarBadge(state, false), c.badge);
  }
  // A confirmed restart need marks a ready set-up only.
  EXPECT_EQ(menuBarBadge(stateWith([](State& s) {
                           signIn(s);
                           trust(s);
                         }),
                         true),
            kBadgeYellow);
  EXPECT_EQ(menuBarBadge(testing::launchState(), true), kBadgeRed);
}

TEST(StatusMenuTest, ItemsByStateSignInOptionKeyAndVersion) {
  struct Case {
    std::string name;
    StatusMenuFacts facts;
    Lines items;
  };
  // The ending that every case shares, except the one where Alt is held.
  const Lines tail = {"---", "Check for updates… -> checkForUpdates", "Version 2.1.0 (disabled)",
                      "---", "Quit TREVIO (Ctrl+Q) -> quit"};
  // head is taken by value, so appending to it leaves the shared lists above untouched for the
  // cases that reuse them.
  const auto with = [](Lines head, const Lines& rest) {
    head.insert(head.end(), rest.begin(), rest.end());
    return head;
  };
  const Lines signedIn = {"Logged in as Ada (disabled)", "Sign out -> signOut", "---",
                          "Upload a bounce… -> uploadBounceManually", "---"};
  // The fields read positionally as: set-up state, restart needed, user name, auto-upload on,
  // option key held, version, and, where a seventh is given, whether bounces can be detected. A
  // needsOnboarding state shows only the set-up item, even when a restart is needed. Alt adds the
  // debug item with Ctrl+D. A missing version shows as "Version ?".
  const std::vector<Case> cases = {
      {"signed out",
       {SetupState::needsOnboarding, false, std::nullopt, true, false, "2.1.0"},
       with({"Finish setting up TREVIO… -> openWelcome", "---"}, tail)},
      {"needs Ableton, auto-upload off",
       {SetupState::needsAbletonConnection, false, "Ada", false, false, "2.1.0"},
       with(with({"Connect Ableton… -> openAbletonSetup", "---"}, signedIn),
            with({"Automatically upload new bounces [ ] -> toggleAutoUpload"}, tail))},
      {"ready",
       {SetupState::ready, false, "Ada", true, false, "2.1.0"},
       with(signedIn, with({"Automatically upload new bounces [x] -> toggleAutoUpload"}, tail))},
      {"ready, restart needed",
       {SetupState::ready, true, "Ada", true, false, "2.1.0"},
       with(
           with({"Restart Ableton Live to update TREVIO -> remindRestartAbleton", "---"}, signedIn),
           with({"Automatically upload new bounces [x] -> toggleAutoUpload"}, tail))},
      {"bounces never detected here",
       {SetupState::ready, false, "Ada", true, false, "2.1.0", false},
       with(signedIn, with({std::string("Automatically upload new bounces [x] (disabled): ") +
                            kNoBounceDetectionTip},
                           tail))},
      {"restart need while set-up is unfinished",
       {SetupState::needsOnboarding, true, std::nullopt, true, false, "2.1.0"},
       with({"Finish setting up TREVIO… -> openWelcome", "---"}, tail)},
      {"Alt held, no version",
       {SetupState::needsOnboarding, false, std::nullopt, true, true, std::nullopt},
       {"Finish setting up TREVIO… -> openWelcome", "---", "---",
        "Check for updates… -> checkForUpdates", "Show debug log… (Ctrl+D) -> openDebugWindow",
        "Version ? (disabled)", "---", "Quit TREVIO (Ctrl+Q) -> quit"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(statusMenuItems(c.facts)), c.items);
  }
}

// Triggering an action only schedules the command, which runs once the event loop turns. That is
// why perform can repopulate the very menu that owns the action being triggered.
TEST(StatusMenuTest, TheMenuRunsACommandAfterItsSignalAndCanBeRebuiltByIt) {
  QMenu menu;
  std::vector<MenuCommand> performed;
  StatusMenuFacts facts{SetupState::ready, false, "Ada", true, false, "1.0"};
  std::function<void(MenuCommand)> perform = [&](MenuCommand command) {
    performed.push_back(command);
    // Flipping the fact before rebuilding is what lets the check below see the toggle become
    // unchecked.
    facts.autoUploadEnabled = !facts.autoUploadEnabled;
    populateStatusMenu(menu, statusMenuItems(facts), perform);
  };
  populateStatusMenu(menu, statusMenuItems(facts), perform);
  // Matches on exact action text, which holds the bare title: no check mark or shortcut suffix,
  // unlike the lines that describe builds.
  const auto find = [&](const QString& title) -> QAction* {
    for (QAction* action : menu.actions()) {
      if (action->text() == title) return action;
    }
    return nullptr;
  };
  QAction* version = find("Version 1.0");
  ASSERT_NE(version, nullptr);
  EXPECT_FALSE(version->isEnabled());
  EXPECT_EQ(find("Quit TREVIO")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
  QAction* toggle = find("Automatically upload new bounces");
  ASSERT_NE(toggle, nullptr);
  EXPECT_TRUE(toggle->isCheckable());
  EXPECT_TRUE(toggle->isChecked());

  toggle->trigger();
  // Right after trigger nothing has run yet: the command waits for the loop.
  EXPECT_TRUE(performed.empty());
  ASSERT_TRUE(testing::runEventLoopUntil([&] { return performed.size() == 1; }));
  EXPECT_EQ(performed[0], MenuCommand::toggleAutoUpload);
  EXPECT_FALSE(find("Automatically upload new bounces")->isChecked());
  // The rebuild replaces the menu's actions rather than adding to them, so the count equals the
  // number of items again.
  EXPECT_EQ(menu.actions().size(), statusMenuItems(facts).size());
}

// The status menu open on screen as the shell keeps it: rebuilt from its facts, and again as Alt
// comes and goes. Keys reach it the way the window system hands them to Qt: to the menu's own
// window, which holds the keyboard while it is open, or to another window of the application
// that has the focus, as X11 does while one is shown.
struct OpenStatusMenu {
  // The menu is built first. From then on, followMenuKeys reports each change of Alt, and each
  // report stores optionHeld and rebuilds the menu. With keysToAnotherWindow set, a shown line
  // edit takes the focus, so key events go to it instead of the menu.
  explicit OpenStatusMenu(bool keysToAnotherWindow) {
    rebuild();
    followMenuKeys(menu, [this](bool held) {
      facts.optionHeld = held;
      rebuild();
    });
    if (keysToAnotherWindow) {
      focused = std::make_unique<QLineEdit>();
      focused->show();
      focused->activateWindow();
    }
  }

  // The same QMenu is repopulated in place. Commands are only recorded here, never carried out.
  void rebuild() {
    populateStatusMenu(menu, statusMenuItems(facts),
                       [this](MenuCommand command) { performed.push_back(command); });
  }

  // Opens the menu; from then on counts the times its window is hidden.
  bool open() {
    // Opening before the other window has the focus would send the keys elsewhere, so the method
    // waits for focus first and reports failure if it never comes.
    if (focused && !testing::runEventLoopUntil(
                       [&] { return QGuiApplication::focusWindow() == focused->windowHandle(); })) {
      return false;
    }
    menu.popup(QPoint(100, 100));
    if (!testing::runEventLoopUntil([&] { return menu.isVisible(); })) return false;
    // The connection is made only once the menu is visible, so the initial showing is not counted.
    // From then on, any hide, even a brief one during a rebuild, increments windowHidden.
    QObject::connect(menu.windowHandle(), &QWindow::visibleChanged, &menu, [this](bool visible) {
      if (!visible) ++windowHidden;
    });
    return true;
  }

  testing::PlatformKeyboard keyboard() const {
    // Keys go to whichever window the window system would hand them to: the focused line edit if
    // there is one, else the menu's own window.
    return testing::PlatformKeyboard(focused ? focused->windowHandle() : menu.windowHandle());
  }

  bool shows(const QString& title) const {
    const auto actions = menu.actions();
    return std::any_of(actions.begin(), actions.end(),
                       [&](const QAction* action) { return action->text() == title; });
  }

  QMenu menu;
  // Ready, signed in, auto-upload on, Alt not held: the debug item stays hidden until Alt is
  // pressed.
  StatusMenuFacts facts{SetupState::ready, false, "Ada", true, false, "1.0"};
  std::unique_ptr<QLineEdit> focused;
  std::vector<MenuCommand> performed;
  int windowHidden = 0;
};

// fromUtf8, because the title ends in a non-ASCII ellipsis character.
const QString kDebugItem = QString::fromUtf8("Show debug log…");

// On X11 an open menu whose window is hidden, even for a moment while it is rebuilt, loses the
// keyboard and closes; so does a menu that takes Alt for its own.
TEST(StatusMenuTest, AltFromTheKeyboardShowsTheOptionItemsWhileTheMenuStaysOpen) {
  for (const bool keysToAnotherWindow : {false, true}) {
    SCOPED_TRACE(keysToAnotherWindow ? "keys to another window" : "keys to the menu");
    OpenStatusMenu shown(keysToAnotherWindow);
    ASSERT_TRUE(shown.open());
    auto keyboard = shown.keyboard();
    EXPECT_FALSE(shown.shows(kDebugItem));

    keyboard.press(Qt::Key_Alt);
    EXPECT_TRUE(shown.shows(kDebugItem));
    // The second argument marks an auto-repeated press: the item must stay shown and the repeat
    // must not toggle it away.
    keyboard.press(Qt::Key_Alt, true);  // held down, the key repeats
    EXPECT_TRUE(shown.shows(kDebugItem));
    keyboard.release(Qt::Key_Alt);
    EXPECT_FALSE(shown.shows(kDebugItem));

    // A change of state rebuilds the open menu too.
    shown.facts.userName.reset();
    shown.rebuild();
    testing::runEventLoopFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(shown.menu.isVisible());
    EXPECT_EQ(shown.windowHidden, 0);
    EXPECT_TRUE(shown.performed.empty());
  }
}

// Qt matches no shortcut of a menu outside a menu bar, so the open menu answers the ones its
// items show; Alt, held to show the Option items, does not change them.
TEST(StatusMenuTest, TheShortcutsTheOpenMenuShowsRunTheirItems) {
  struct Case {
    std::string name;
    bool altHeld;
    QKeyCombination keys;
    std::vector<MenuCommand> performed;
  };
  // Ctrl+D works only with Alt held, because the debug item exists only then. An extra Shift, or Q
  // with no modifier, matches no item.
  const std::vector<Case> cases = {
      {"Ctrl+Q", false, Qt::CTRL | Qt::Key_Q, {MenuCommand::quit}},
      {"Ctrl+Q with Alt held", true, Qt::CTRL | Qt::Key_Q, {MenuCommand::quit}},
      {"Ctrl+D with Alt held", true, Qt::CTRL | Qt::Key_D, {MenuCommand::openDebugWindow}},
      {"Ctrl+D without Alt: no such item", false, Qt::CTRL | Qt::Key_D, {}},
      {"Ctrl+Shift+Q", false, Qt::CTRL | Qt::SHIFT | Qt::Key_Q, {}},
      {"Q alone", false, QKeyCombination(Qt::Key_Q), {}},
  };
  for (const bool keysToAnotherWindow : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (keysToAnotherWindow ? ", keys to another window" : ""));
      OpenStatusMenu shown(keysToAnotherWindow);
      ASSERT_TRUE(shown.open());
      auto keyboard = shown.keyboard();
      if (c.altHeld) keyboard.press(Qt::Key_Alt);
      keyboard.type(c.keys);
      // When no command is expected there is nothing to wait for, so a fixed 50 ms gives any wrong
      // command time to show up.
      if (c.performed.empty()) {
        testing::runEventLoopFor(std::chrono::milliseconds(50));
      } else {
        EXPECT_TRUE(testing::runEventLoopUntil([&] { return !shown.performed.empty(); }));
      }
      EXPECT_EQ(shown.performed, c.performed);
      // Like choosing an item, a shortcut closes the menu.
      EXPECT_EQ(shown.menu.isVisible(), c.performed.empty());
      if (c.altHeld) keyboard.release(Qt::Key_Alt);
    }
  }
}

// WCAG's contrast ratio of two colours; graphics need 3:1 against what is next to them.
double contrastRatio(const QColor& a, const QColor& b) {
  // Relative luminance weights the linearised sRGB channels, and the ratio (lighter + 0.05) /
  // (darker + 0.05) runs from 1 to 21. For example, mid grey 0x80 is a channel of 0.502, which
  // linearises to about 0.216, so against black it gives 0.266 / 0.05 ≈ 5.3.
  const auto lum = [](const QColor& c) {
    const auto lin = [](double v) {
      return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
  };
  const double la = lum(a);
  const double lb = lum(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The icon as the tray shows it on a panel of colour `panel`.
QImage onPanel(const QImage& icon, const QColor& panel, int size) {
  // Format_RGB32 has no alpha, so every pixel starts as the panel colour, and the icon is
  // composited over it with smooth scaling, as a tray of that size would draw it.
  QImage shown(size, size, QImage::Format_RGB32);
  shown.fill(panel);
  QPainter painter(&shown);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRect(0, 0, size, size), icon);
  return shown;
}

TEST(MenuBarIconTest, TheGlyphStandsOutOnDarkAndLightPanels) {
  const QImage shape = loadMenuBarImage();
  // A null image would make every later check meaningless, so the test stops here if the image
  // failed to load.
  ASSERT_FALSE(shape.isNull());
  const QColor panels[] = {QColor(0x20, 0x20, 0x20), QColor(0x00, 0x00, 0x00),
                           QColor(0x3C, 0x3F, 0x41), QColor(0xEF, 0xF0, 0xF1),
                           QColor(0xFF, 0xFF, 0xFF), QColor(0x80, 0x80, 0x80)};
  for (const QColor& panel : panels) {
    SCOPED_TRACE(panel.name().toStdString());
    const QColor glyph = trayGlyphColour(panel);
    EXPECT_GE(contrastRatio(glyph, panel), 3.0);
    // Drawn and scaled to a 22-pixel tray, the middle of the tallest bar keeps the glyph's
    // colour.
    const QImage shown = onPanel(menuBarIcon(shape, std::nullopt, glyph), panel, 22);
    // (11, 11) is the centre of the 22-pixel square after scaling.
    EXPECT_GE(contrastRatio(shown.pixelColor(11, 11), panel), 3.0);
  }
  // The theme's window colour stands for the panel, except on GNOME, whose bar is dark.
  QPalette light;
  light.setColor(QPalette::Window, QColor(0xEF, 0xF0, 0xF1));
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(0x2A, 0x2E, 0x32));
  // A desktop string containing GNOME, even after a prefix such as "ubuntu:", gives a dark colour
  // whatever the palette says; an empty desktop string falls back to the palette.
  EXPECT_EQ(desktopPanelColour(light, "KDE"), QColor(0xEF, 0xF0, 0xF1));
  EXPECT_EQ(desktopPanelColour(dark, "XFCE"), QColor(0x2A, 0x2E, 0x32));
  EXPECT_LT(desktopPanelColour(light, "ubuntu:GNOME").lightnessF(), 0.2);
  EXPECT_EQ(desktopPanelColour(light, ""), QColor(0xEF, 0xF0, 0xF1));
}

// A glyph drawn in the wrong tone for its panel still shows: its rim is the opposite tone.
TEST(MenuBarIconTest, TheRimKeepsAWronglyGuessedGlyphVisible) {
  const QImage shape = loadMenuBarImage();
  const QColor black(0, 0, 0);
  // The glyph colour is chosen for a white panel but drawn on black. Scanning the middle row of 44
  // pixels must find at least one pixel, from the rim, that reaches 3:1 against black.
  const QImage icon = menuBarIcon(shape, std::nullopt, trayGlyphColour(QColor(Qt::white)));
  const QImage shown = onPanel(icon, black, 44);
  double best = 0;
  for (int x = 0; x < 44; ++x) best = std::max(best, contrastRatio(shown.pixelColor(x, 22), black));
  EXPECT_GE(best, 3.0);
}

TEST(MenuBarIconTest, TheBadgeTakesAThirdOfTheHeightInTheTopRightCorner) {
  // A synthetic 44-pixel shape: an opaque 36-pixel square inset by 4 pixels, leaving a transparent
  // margin.
  QImage shape(44, 44, QImage::Format_ARGB32_Premultiplied);
  shape.fill(Qt::transparent);
  QPainter(&shape).fillRect(QRect(4, 4, 36, 36), Qt::black);
  const QColor glyph = trayGlyphColour(Qt::white);

  const QImage plain = menuBarIcon(shape, std::nullopt, glyph);
  EXPECT_EQ(plain.size(), shape.size());
  // Opaque pixels take the glyph colour, while the margin at (0, 43) keeps zero alpha.
  EXPECT_EQ(plain.pixelColor(10, 34), glyph);
  EXPECT_EQ(plain.pixelColor(38, 6), glyph);
  EXPECT_EQ(plain.pixelColor(0, 43).alpha(), 0);

  const QImage badged = menuBarIcon(shape, kBadgeRed, glyph);
  QRect badge;
  // Collects the bounding box of the pixels that are exactly the badge colour; |= unites the
  // rectangles.
  for (int y = 0; y < badged.height(); ++y) {
    for (int x = 0; x < badged.width(); ++x) {
      if (badged.pixelColor(x, y) == kBadgeRed) badge |= QRect(x, y, 1, 1);
    }
  }
  ASSERT_FALSE(badge.isEmpty());
  // 44 × 0.36 is 15.84, so neither side may exceed 15 pixels. A right edge at 42 or beyond and a
  // top at 1 or above put the badge in the top-right corner, away from (10, 34), which stays
  // glyph-coloured.
  EXPECT_LE(badge.height(), 44 * 0.36);
  EXPECT_LE(badge.width(), 44 * 0.36);
  EXPECT_GE(badge.right(), 42);
  EXPECT_LE(badge.top(), 1);
  EXPECT_EQ(badged.pixelColor(10, 34), glyph);

  // A null shape gives a null icon even when a badge is asked for.
  EXPECT_TRUE(menuBarIcon(QImage(), kBadgeYellow, glyph).isNull());
}

// The panel's colour is read from around the icon on screen, whatever size the tray gave it.
TEST(MenuBarIconTest, ThePanelColourIsReadAroundTheShownIcon) {
  const QImage shape = loadMenuBarImage();
  const QColor panel(0x20, 0x20, 0x20);
  // The screen shows the previous, badged icon while the current one is plain. Given both as
  // candidates, panelColourBehind must skip the pixels of either one and still find the panel,
  // including at the non-square 22×26 size.
  const QImage previous = menuBarIcon(shape, kBadgeRed, trayGlyphColour(Qt::white));
  const QImage current = menuBarIcon(shape, std::nullopt, trayGlyphColour(Qt::white));
  for (const QSize size : {QSize(22, 26), QSize(24, 24), QSize(44, 44)}) {
    SCOPED_TRACE(size.width());
    QImage screen(size, QImage::Format_RGB32);
    screen.fill(panel);
    QPainter painter(&screen);
    QIcon(QPixmap::fromImage(previous)).paint(&painter, screen.rect());
    painter.end();
    const auto read = panelColourBehind(screen, {current, previous});
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, panel);
  }
  // Nothing but the icon: no panel to read.
  QImage covered(22, 22, QImage::Format_RGB32);
  covered.fill(Qt::white);
  // The opaque icon covers the whole 22-pixel square, which is the screen's size, so no pixel
  // outside the icon remains and no colour is returned.
  QImage full(22, 22, QImage::Format_ARGB32_Premultiplied);
  full.fill(Qt::black);
  EXPECT_EQ(panelColourBehind(covered, {full}), std::nullopt);
}

}  // namespace
}  // namespace trevio

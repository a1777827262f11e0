// The set-up state, the status menu's items and the menu-bar icon's badge, each decided from
// the root state alone.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <functional>
#include <string>
#include <vector>

#include "app/shell/MenuBarIcon.h"
#include "app/shell/StatusMenu.h"
#include "tests/app/shell/ShellTesting.h"
#include "tests/support/app/EventLoop.h"

namespace trevio {
namespace {

using State = AppFeature::State;
using Lines = std::vector<std::string>;

const SignedInUser kAda{"u1", "Ada", "ada@example.com", 3};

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

// "Title [x] (Ctrl+Q) -> command", "Title (disabled)", "---".
Lines describe(const std::vector<StatusMenuItem>& items) {
  Lines lines;
  for (const auto& item : items) {
    if (item.separator) {
      lines.push_back("---");
      continue;
    }
    std::string line = item.title.toStdString();
    if (item.checked) line += *item.checked ? " [x]" : " [ ]";
    if (!item.shortcut.isEmpty()) line += " (" + item.shortcut.toString().toStdString() + ")";
    line += item.command ? " -> " + commandName(*item.command) : " (disabled)";
    lines.push_back(line);
  }
  return lines;
}

// The root state after `edit`, the settings in a store of their own.
State stateWith(const std::function<void(State&)>& edit) {
  State state = testing::launchState();
  edit(state);
  return state;
}

void signIn(State& s) {
  s.auth.user = kAda;
}
void trust(State& s) {
  s.environment.accessibilityTrusted = true;
}
void installLive(State& s) {
  s.environment.detector.installStatus = {
      AbletonInstallStatus::Installed{*URL::parse("file:///opt/Ableton%20Live%2012.app")}};
}
void configure(State& s) {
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
  const Lines tail = {"---", "Check for updates… -> checkForUpdates", "Version 2.1.0 (disabled)",
                      "---", "Quit TREVIO (Ctrl+Q) -> quit"};
  const auto with = [](Lines head, const Lines& rest) {
    head.insert(head.end(), rest.begin(), rest.end());
    return head;
  };
  const Lines signedIn = {"Logged in as Ada (disabled)", "Sign out -> signOut", "---",
                          "Upload a bounce… -> uploadBounceManually", "---"};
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

TEST(StatusMenuTest, TheMenuRunsACommandAfterItsSignalAndCanBeRebuiltByIt) {
  QMenu menu;
  std::vector<MenuCommand> performed;
  StatusMenuFacts facts{SetupState::ready, false, "Ada", true, false, "1.0"};
  std::function<void(MenuCommand)> perform = [&](MenuCommand command) {
    performed.push_back(command);
    facts.autoUploadEnabled = !facts.autoUploadEnabled;
    populateStatusMenu(menu, statusMenuItems(facts), perform);
  };
  populateStatusMenu(menu, statusMenuItems(facts), perform);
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
  EXPECT_TRUE(performed.empty());
  ASSERT_TRUE(testing::runEventLoopUntil([&] { return performed.size() == 1; }));
  EXPECT_EQ(performed[0], MenuCommand::toggleAutoUpload);
  EXPECT_FALSE(find("Automatically upload new bounces")->isChecked());
  EXPECT_EQ(menu.actions().size(), statusMenuItems(facts).size());
}

TEST(MenuBarIconTest, TheShapeTakesTheLabelColourAndTheBadgeSitsTopRight) {
  QImage shape(44, 44, QImage::Format_ARGB32_Premultiplied);
  shape.fill(Qt::transparent);
  QPainter(&shape).fillRect(QRect(4, 4, 36, 36), Qt::black);
  const QColor label(20, 40, 200);

  const QImage plain = menuBarIcon(shape, std::nullopt, label);
  EXPECT_EQ(plain.size(), shape.size());
  EXPECT_EQ(plain.pixelColor(10, 34), label);
  EXPECT_EQ(plain.pixelColor(36, 14), label);
  EXPECT_EQ(plain.pixelColor(1, 42).alpha(), 0);

  const QImage badged = menuBarIcon(shape, kBadgeRed, label);
  EXPECT_EQ(badged.pixelColor(10, 34), label);
  EXPECT_EQ(badged.pixelColor(36, 14), kBadgeRed);
  EXPECT_EQ(badged.pixelColor(1, 42).alpha(), 0);

  EXPECT_TRUE(menuBarIcon(QImage(), kBadgeYellow, label).isNull());
  const QImage shipped = loadMenuBarImage();
  ASSERT_FALSE(shipped.isNull());
  EXPECT_FALSE(menuBarIcon(shipped, kBadgeYellow, label).isNull());
}

}  // namespace
}  // namespace trevio

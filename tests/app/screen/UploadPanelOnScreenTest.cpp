// The upload panel as a person sees it: the whole application on a real X display (Xvfb), with a
// window manager and a tray, uploads bounce after bounce from the tray menu, and each form is
// read back from the screen. Every form is drawn, whatever ended the upload before it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWebEngineView>
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app/windows/UploadPanelController.h"
#include "app/windows/WelcomeWindowController.h"
#include "tests/app/shell/AppDelegateFixture.h"
#include "tests/support/app/TestAgain.h"
#include "tests/support/app/WebPageInput.h"
#include "tests/support/app/Widgets.h"
#include "tests/support/app/XDisplay.h"

namespace trevio {
namespace {

using namespace std::chrono_literals;
using testing::runEventLoopFor;
using testing::runEventLoopUntil;
using Phase = UploadFeature::State::Phase;
using Notice = CaptureFeature::Action::Delegate;

// How long a form may take to show its colour once the flow has it ready. An undrawn form stays
// undrawn for good; a drawn one shows within a second, but a loaded machine (the sanitizer build
// beside a compile) has taken over five to draw the form at its grown size.
constexpr auto kDrawnWithin = 30s;

// What ended the upload before the next one.
enum class Ending {
  cancelLink,     // the form's Cancel, a link
  cancelScript,   // the form's Cancel, a button whose script leaves for the address
  save,           // the form's Save: the panel stays, and the next upload replaces it
  done,           // the form's Done: the panel goes after the flow's pause
  closeButton,    // the panel's own close button
  failedForm,     // the form could not load; the user closes the error
  finishedHidden  // an early upload, saved and closed, finishes while the panel is hidden
};

const char* describe(Ending ending) {
  switch (ending) {
    case Ending::cancelLink:
      return "Cancel (a link)";
    case Ending::cancelScript:
      return "Cancel (a script)";
    case Ending::save:
      return "Save";
    case Ending::done:
      return "Done";
    case Ending::closeButton:
      return "the close button";
    case Ending::failedForm:
      return "a form that failed to load";
    case Ending::finishedHidden:
      return "an upload that finished while the panel was hidden";
  }
  return "?";
}

// A form of one colour over its whole page, with the outcomes the web service's form sends.
// Some forms take their colour from a script once loaded, as pages that style themselves do:
// until then the page has no background of its own.
QByteArray formPage(const QColor& colour, bool colouredLate) {
  const QByteArray css = colour.name().toUtf8();
  const QByteArray html = colouredLate ? "<html>" : "<html style=\"background:" + css + "\">";
  const QByteArray late =
      colouredLate ? "<script>setTimeout(() => { document.documentElement.style.background = '" +
                         css + "'; }, 300);</script>"
                   : QByteArray();
  return "<!doctype html>" + html +
         "<body style=\"margin:0\"><div style=\"height:400px\">"
         "<a id=\"cancel\" href=\"trevio://import/cancel\">Cancel</a> "
         "<a id=\"save\" href=\"trevio://import/saved\">Save</a> "
         "<a id=\"done\" href=\"trevio://import/done\">Done</a> "
         "<button id=\"scripted-cancel\" onclick=\"location.href = 'trevio://import/cancel'\">"
         "Cancel</button></div>" +
         late + "</body></html>";
}

testing::ScriptedReply htmlReply(QByteArray body) {
  auto reply = testing::ScriptedReply::raw(200, std::move(body));
  reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  return reply;
}

// The share of `image`'s pixels in `colour`, in percent.
int percentIn(const QImage& shown, const QColor& colour) {
  const QImage image = shown.convertToFormat(QImage::Format_RGB32);
  if (image.isNull()) return 0;
  qint64 matching = 0;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const int distance = std::abs(qRed(line[x]) - colour.red()) +
                           std::abs(qGreen(line[x]) - colour.green()) +
                           std::abs(qBlue(line[x]) - colour.blue());
      if (distance <= 12) ++matching;
    }
  }
  return int(matching * 100 / (qint64(image.width()) * image.height()));
}

struct UploadPanelOnScreenTest : testing::AppDelegateTest {
  // The part that runs on the display.
  void uploadOnScreen();

  UploadPanelController& panel() { return delegate->uploadPanel(); }
  const UploadFeature::State* upload() {
    return state().upload.isPresented() ? &*state().upload : nullptr;
  }
  bool formReady() { return upload() && upload()->phase.is<Phase::FormReady>(); }
  // What the screen shows where the panel's web view is.
  QImage webViewOnScreen() {
    QWebEngineView* view = panel().webView();
    const QRect area(view->mapToGlobal(QPoint(0, 0)), view->size());
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .toImage();
  }
  // Whether the screen shows `colour` over the web view, or comes to within `limit`. The screen
  // is read now and then, not at every turn of the loop, whose thread also draws the panel.
  bool comesToShow(const QColor& colour, std::chrono::milliseconds limit) {
    QElapsedTimer sinceRead;
    return runEventLoopUntil(
        [&] {
          if (sinceRead.isValid() && sinceRead.elapsed() < 50) return false;
          sinceRead.start();
          return percentIn(webViewOnScreen(), colour) >= 90;
        },
        limit);
  }
  void click(const char* element) {
    QWebEngineView& view = *panel().webView();
    ASSERT_TRUE(testing::clickElement(view, QString::fromUtf8(element)))
        << "no " << element << " in " << view.url().toString().toStdString() << ", which holds "
        << testing::evaluate(view, QStringLiteral("document.documentElement.outerHTML"))
               .value_or(QStringLiteral("(no answer)"))
               .toString()
               .toStdString()
        << "; the upload: " << (upload() ? nlohmann::json(*upload()).dump() : "none")
        << "; the log ends " << ::testing::PrintToString(lastLogLines());
  }
  testing::Lines lastLogLines() const {
    const testing::Lines lines = logLines();
    return testing::Lines(lines.end() - std::min<std::ptrdiff_t>(30, std::ssize(lines)),
                          lines.end());
  }
  bool waitForNoUpload() {
    return runEventLoopUntil([&] { return !state().upload.isPresented(); }, 30s);
  }

  // Starts the next upload as a person does, from the tray menu, with `form` as its form.
  void uploadFromTheMenu(testing::ScriptedReply form) {
    service.script("GET", "/imports/*", std::move(form), -1);
    chosenBounce = tree.write(QStringLiteral("Bounces/Take %1.wav").arg(++takes), "RIFF take");
    choose("Upload a bounce…");
  }
  // An upload started as the workstation's export starts; its form is ready before its file.
  void uploadAsTheExportStarts(testing::ScriptedReply form) {
    service.script("GET", "/imports/*", std::move(form), -1);
    earlyFile = QStringLiteral("Early %1.wav").arg(++takes);
    send(Action::capture({Notice{Notice::ExportStarted{
        DAWProfile::ID::abletonLive,
        SaveAnchor{tree.path("Bounces").toStdString(), earlyFile.toStdString()}, SessionInfo{}}}}));
  }
  void save() {
    click("save");
    ASSERT_TRUE(runEventLoopUntil([&] { return upload() && upload()->formSaved; }));
  }
  void closeThePanel() { static_cast<QAbstractButton*>(panel().panel()->closeButton())->click(); }
  // Ends the upload whose form is on screen.
  void end(Ending ending) {
    switch (ending) {
      case Ending::cancelLink:
      case Ending::cancelScript:
      case Ending::done:
        click(ending == Ending::cancelLink     ? "cancel"
              : ending == Ending::cancelScript ? "scripted-cancel"
                                               : "done");
        ASSERT_TRUE(waitForNoUpload());
        break;
      case Ending::save:
        save();
        break;
      case Ending::closeButton:
        closeThePanel();
        ASSERT_TRUE(waitForNoUpload());
        break;
      case Ending::failedForm:
        ASSERT_TRUE(
            runEventLoopUntil([&] { return upload() && upload()->phase.is<Phase::Failed>(); }));
        testing::click(panel().panel(), QStringLiteral("Close"));
        ASSERT_TRUE(waitForNoUpload());
        break;
      case Ending::finishedHidden: {
        save();
        closeThePanel();
        ASSERT_TRUE(runEventLoopUntil([&] { return upload() && upload()->windowHidden; }));
        const QString file = tree.write("Bounces/" + earlyFile, "RIFF early take");
        send(Action::capture(
            {Notice{Notice::BounceReady{DAWProfile::ID::abletonLive, file.toStdString(),
                                        SessionInfo{}, earlyFile.toStdString()}}}));
        ASSERT_TRUE(waitForNoUpload()) << (upload() ? nlohmann::json(*upload()).dump() : "");
        EXPECT_FALSE(panel().panel()->isVisible());
        break;
      }
    }
  }

  int takes = 0;
  QString earlyFile;
};

// One round of endings; each is followed by the next upload, whose form must be drawn. The
// Cancels come most, as they are what left forms undrawn.
const Ending kRound[] = {Ending::cancelLink,   Ending::cancelScript,  Ending::save,
                         Ending::cancelLink,   Ending::done,          Ending::cancelScript,
                         Ending::closeButton,  Ending::cancelLink,    Ending::failedForm,
                         Ending::cancelScript, Ending::finishedHidden};
constexpr int kRounds = 4;

void UploadPanelOnScreenTest::uploadOnScreen() {
  AppServices s = services();
  s.dependencies = {};  // the application's own clock: the flow's pauses pass as for a person
  launch(std::move(s));
  ASSERT_TRUE(waitForSignIn());
  // The set-up wizard is left for later, as by a person who only uploads: it floats above other
  // windows as the panel does, and where it stands it would cover part of the panel.
  ASSERT_TRUE(runEventLoopUntil(
      [&] { return delegate->welcome().window() && delegate->welcome().window()->isVisible(); }));
  testing::click(delegate->welcome().window(), QStringLiteral("Maybe later"));
  ASSERT_TRUE(runEventLoopUntil([&] { return !delegate->welcome().window()->isVisible(); }));
  service.script("GET", "/favicon.ico", testing::ScriptedReply::raw(404, {}), -1);

  std::vector<std::string> undrawn;
  std::string after = "the start";
  int formNumber = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (const Ending ending : kRound) {
      const bool fails = ending == Ending::failedForm;
      const QColor colour = QColor::fromHsv((formNumber * 47) % 360, 200, 220);
      const bool colouredLate = formNumber % 2 == 1;
      ++formNumber;
      const std::string which = "form " + std::to_string(formNumber) + " (after " + after +
                                (colouredLate ? ", coloured once loaded)" : ")");
      SCOPED_TRACE(which);
      const testing::ScriptedReply form = fails ? testing::ScriptedReply::raw(500, "unavailable")
                                                : htmlReply(formPage(colour, colouredLate));
      if (ending == Ending::finishedHidden) {
        uploadAsTheExportStarts(form);
      } else {
        uploadFromTheMenu(form);
      }
      if (!fails) {
        ASSERT_TRUE(runEventLoopUntil([&] { return formReady(); }, 60s))
            << (upload() ? nlohmann::json(*upload()).dump() : "no upload");
        ASSERT_TRUE(panel().panel()->isVisible());
        if (!comesToShow(colour, kDrawnWithin)) {
          undrawn.push_back(which + ": the screen shows " +
                            std::to_string(percentIn(webViewOnScreen(), colour)) +
                            "% of its colour");
        }
      }
      end(ending);
      if (::testing::Test::HasFatalFailure()) return;
      after = describe(ending);
    }
  }
  EXPECT_EQ(undrawn, std::vector<std::string>{});
  // Only the forms that could not load failed: no Cancel, hide or blank page counts as one.
  const testing::Lines lines = logLines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.rfind("UploadPanel: web view navigation failed", 0) == 0;
                          }),
            std::count(std::begin(kRound), std::end(kRound), Ending::failedForm) * kRounds);
}

TEST_F(UploadPanelOnScreenTest, EveryFormIsDrawnWhateverEndedTheUploadBefore) {
  if (testing::testPart() == "on screen") return uploadOnScreen();
  testing::XDisplay display;
  ASSERT_TRUE(display.started()) << "No X server could start, so no form can be seen: "
                                 << display.problem().toStdString();
  ASSERT_TRUE(display.startWindowManager()) << display.problem().toStdString();
  const auto tray = display.startTray(QColor(0xEE, 0xEE, 0xEE));
  QProcessEnvironment environment = display.environment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  EXPECT_TRUE(testing::runTestAgain(QStringLiteral("on screen"), environment, 24min));
}

}  // namespace
}  // namespace trevio

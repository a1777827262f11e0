// The updater's user interface on widgets: message boxes for the offer and the answers to a
// check, and the application's top-level widgets for fronting.
#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QWidget>
#include <utility>

#include "app/shell/AppUpdaterController.h"

namespace trevio {
namespace {

// Marks the updater's own windows, so fronting finds them even when they were up before.
constexpr char kUpdaterWindowProperty[] = "trevioUpdaterWindow";

// A message box sizes itself to its text; the window manager's title bar gets what is left,
// and a short text would cut the title. The box is made at least as wide as the title needs.
void fitTitle(QMessageBox& box) {
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (grid == nullptr) return;
  // The title bar's buttons and margins, beside the text (no display name is appended: none is
  // set).
  const int width = box.fontMetrics().horizontalAdvance(box.windowTitle()) + 160;
  grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                grid->rowCount(), 0, 1, grid->columnCount());
}

QMessageBox* alert(QMessageBox::Icon icon, const QString& text, const QString& informative) {
  auto* box = new QMessageBox(icon, "TREVIO — Software Update", text);
  box->setInformativeText(informative);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setProperty(kUpdaterWindowProperty, true);
  // Above the wizard, which floats.
  box->setWindowFlag(Qt::WindowStaysOnTopHint);
  fitTitle(*box);
  return box;
}

class MessageBoxUpdateDriver : public UpdateUserDriver {
 public:
  void showUpdateFound(const AppcastItem& item, const std::string& currentDisplayVersion,
                       UpdateCheckState, std::function<void(UpdateChoice)> reply) override {
    // Installing opens the release's page, or without one its download, in the browser: the
    // button and the question say which.
    const bool toPage = item.infoURL.has_value();
    QMessageBox* box = alert(
        QMessageBox::Information, "A new version of TREVIO is available!",
        QString("TREVIO %1 is now available—you have %2. Would you like to %3 now?")
            .arg(QString::fromStdString(item.displayVersion),
                 QString::fromStdString(currentDisplayVersion),
                 toPage ? QStringLiteral("see its release page") : QStringLiteral("download it")));
    QPushButton* install =
        box->addButton(toPage ? "Open release page" : "Download", QMessageBox::AcceptRole);
    QPushButton* skip = box->addButton("Skip This Version", QMessageBox::DestructiveRole);
    box->addButton("Remind Me Later", QMessageBox::RejectRole);
    box->setDefaultButton(install);
    QObject::connect(box, &QMessageBox::finished, box, [box, install, skip, reply] {
      const auto* clicked = box->clickedButton();
      reply(clicked == install ? UpdateChoice::install
                               : (clicked == skip ? UpdateChoice::skip : UpdateChoice::dismiss));
    });
    box->show();
  }

  void showUpToDate(const std::string& currentDisplayVersion) override {
    alert(QMessageBox::Information, "You're up to date!",
          QString("TREVIO %1 is currently the newest version available.")
              .arg(QString::fromStdString(currentDisplayVersion)))
        ->show();
  }

  void showUpdatesNotConfigured() override {
    alert(QMessageBox::Information, QString::fromUtf8(kNoUpdateFeedTitle),
          QString::fromUtf8(kNoUpdateFeedText))
        ->show();
  }

  void showUpdateError(const std::string& message) override {
    alert(QMessageBox::Warning, "Update Error!",
          "An error occurred in retrieving update information. Please try again later.\n\n" +
              QString::fromStdString(message))
        ->show();
  }
};

class WidgetUpdateWindows : public UpdateWindows {
 public:
  std::vector<UpdateWindow> visibleWindows() const override {
    std::vector<UpdateWindow> windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (!widget->isVisible()) continue;
      windows.push_back({reinterpret_cast<std::uintptr_t>(widget),
                         widget->property(kUpdaterWindowProperty).toBool()});
    }
    return windows;
  }

  // A desktop session activates an application through its windows: fronting does it.
  void activateApplication() override {}

  void front(std::uintptr_t number) override {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (reinterpret_cast<std::uintptr_t>(widget) != number) continue;
      widget->raise();
      widget->activateWindow();
    }
  }
};

}  // namespace

UpdaterServices UpdaterServices::standard(ExecutorRef main, SettingsStoreRef settings,
                                          OpenURL openPage, const InfoDictionary& info) {
  const auto feed = info.string(InfoDictionary::kUpdateFeedURL).value_or("");
  UpdaterServices services;
  services.options.feedURL = QUrl(QString::fromStdString(feed), QUrl::StrictMode);
  services.options.currentVersion = info.build();
  services.options.currentDisplayVersion = info.shortVersion();
  services.token = updaterToken(info);
  services.userDriver = std::make_shared<MessageBoxUpdateDriver>();
  services.windows = std::make_shared<WidgetUpdateWindows>();
  services.main = std::move(main);
  services.settings = std::move(settings);
  services.openURL = std::move(openPage);
  return services;
}

}  // namespace trevio

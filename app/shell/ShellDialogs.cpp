/*
 * Shows the application's file chooser and alert boxes. The chooser filters on every glob pattern
 * of the MIME database's audio types and sizes itself from the stored size or the font. It stores
 * its final size back whether or not a file was chosen. The restart alert blocks until dismissed;
 * other alerts are non-modal and delete themselves when closed.
 */
#include "app/shell/ShellDialogs.h"

#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QScreen>
#include <QSet>
#include <QTreeView>
#include <string>

namespace trevio {

QStringList audioFilePatterns() {
  // A set, because several audio types share patterns; sorting keeps the filter text in a fixed
  // order. With no audio types known, the list is empty.
  QSet<QString> patterns;
  for (const QMimeType& type : QMimeDatabase().allMimeTypes()) {
    if (!type.name().startsWith(QLatin1String("audio/"))) continue;
    for (const QString& pattern : type.globPatterns()) patterns.insert(pattern);
  }
  QStringList sorted(patterns.begin(), patterns.end());
  sorted.sort();
  return sorted;
}

namespace {

// Room for the sidebar, a long file name and the other columns whole, in this system's font.
QSize firstChooserSize(const QWidget& dialog) {
  const QFontMetrics metrics(dialog.font());
  // 120 average characters wide and 32 lines tall, so the size grows with the system font.
  return {metrics.averageCharWidth() * 120, metrics.height() * 32};
}

std::optional<QSize> storedChooserSize(const SettingsStore& settings) {
  const auto stored = settings.value(std::string(kBounceChooserSizeKey));
  if (!stored || !stored->is_object()) return std::nullopt;
  const auto width = stored->find("width");
  const auto height = stored->find("height");
  if (width == stored->end() || height == stored->end() || !width->is_number_integer() ||
      !height->is_number_integer()) {
    return std::nullopt;
  }
  const QSize size(width->get<int>(), height->get<int>());
  // A zero or negative side, like missing or non-integer fields, counts as no stored size, and the
  // font-based size is used instead.
  return size.isEmpty() ? std::nullopt : std::optional(size);
}

// The dialog's detail view (Qt's own file dialog names it "treeView"): the size, type and date
// columns take what their titles and entries need, the name the rest, following the dialog's
// width.
void fitColumns(QFileDialog& dialog) {
  auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
  // When the dialog has no such child, the columns keep their defaults.
  if (view == nullptr) return;
  QHeaderView* header = view->header();
  header->setStretchLastSection(false);
  header->setSectionResizeMode(QHeaderView::ResizeToContents);
  // Column 0 is the name; stretching it, now that the last section no longer stretches, gives it
  // all the spare width.
  header->setSectionResizeMode(0, QHeaderView::Stretch);
}

}  // namespace

std::optional<QString> chooseBounceFile(const QString& startFolder, SettingsStore& settings) {
  QFileDialog dialog(nullptr, QStringLiteral("Choose a bounce to upload"), startFolder);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Upload"));
  dialog.setNameFilter(QStringLiteral("Audio (") + audioFilePatterns().join(QLatin1Char(' ')) +
                       QLatin1Char(')'));
  dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
  fitColumns(dialog);
  const QSize screen = dialog.screen()->availableGeometry().size();
  // The size, stored or first, is clipped to the screen's available area: a stored 3000 by 1200 on
  // a 1920 by 1050 area opens at 1920 by 1050.
  dialog.resize(storedChooserSize(settings).value_or(firstChooserSize(dialog)).boundedTo(screen));
  dialog.show();
  dialog.raise();
  dialog.activateWindow();
  // exec blocks in a nested event loop until the dialog closes; the show, raise and activate calls
  // above bring it to the front first.
  const bool accepted = dialog.exec() == QDialog::Accepted;
  // Written even on cancel, so the next chooser opens at the size the user left it.
  settings.update(std::string(kBounceChooserSizeKey),
                  [size = dialog.size()](const std::optional<nlohmann::json>&) {
                    return nlohmann::json{{"width", size.width()}, {"height", size.height()}};
                  });
  if (!accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  // In ExistingFile mode at most one file can be chosen, so the first entry is the choice.
  return dialog.selectedFiles().constFirst();
}

void runRestartAlert() {
  QMessageBox alert(QMessageBox::Information, QStringLiteral("TREVIO"),
                    QString::fromUtf8(kRestartAlertTitle), QMessageBox::Ok);
  alert.setInformativeText(QString::fromUtf8(kRestartAlertText));
  alert.setWindowFlag(Qt::WindowStaysOnTopHint);
  alert.exec();
}

void showAlert(const QString& title, const QString& text) {
  // Allocated on the heap because the box outlives this call; WA_DeleteOnClose frees it once it is
  // closed.
  auto* alert =
      new QMessageBox(QMessageBox::Warning, QStringLiteral("TREVIO"), title, QMessageBox::Ok);
  alert->setInformativeText(text);
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setWindowFlag(Qt::WindowStaysOnTopHint);
  alert->show();
  alert->raise();
  alert->activateWindow();
}

}  // namespace trevio

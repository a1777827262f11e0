#include "app/shell/ShellDialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QSet>

namespace trevio {

QStringList audioFilePatterns() {
  QSet<QString> patterns;
  for (const QMimeType& type : QMimeDatabase().allMimeTypes()) {
    if (!type.name().startsWith(QLatin1String("audio/"))) continue;
    for (const QString& pattern : type.globPatterns()) patterns.insert(pattern);
  }
  QStringList sorted(patterns.begin(), patterns.end());
  sorted.sort();
  return sorted;
}

std::optional<QString> chooseBounceFile(const QString& startFolder) {
  QFileDialog dialog(nullptr, QStringLiteral("Choose a bounce to upload"), startFolder);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Upload"));
  dialog.setNameFilter(QStringLiteral("Audio (") + audioFilePatterns().join(QLatin1Char(' ')) +
                       QLatin1Char(')'));
  dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
  dialog.show();
  dialog.raise();
  dialog.activateWindow();
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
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

#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>

#include "app/windows/WindowStores.h"

class QProgressBar;

namespace trevio {

class KeyActions;

// The status line of the progress overlay for a phase; `renderWaitLabel` is the upload's
// waiting message.
QString progressLabel(const UploadFeature::State::Phase& phase, const QString& renderWaitLabel);

// One line of text, cut at the tail with "…" when it is too long for its width.
class ElidedLabel : public QLabel {
 public:
  using QLabel::QLabel;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Progress bar, status line and "Cancel" over the form while the upload works.
class ProgressOverlay : public QWidget {
 public:
  explicit ProgressOverlay(std::function<void()> onDismiss, QWidget* parent = nullptr);

  void present(const UploadFeature::State::Phase& phase, const QString& renderWaitLabel);

  QString label() const { return label_->text(); }
  // Determinate while uploading or attaching below 1; the value then runs from 0 to 1.
  bool isDeterminate() const;
  double value() const;
  QPushButton* cancelButton() const { return cancel_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QProgressBar* bar_;
  ElidedLabel* label_;
  QPushButton* cancel_;
};

// A check mark and "Saved" once the upload is filed.
class CompletedOverlay : public QWidget {
 public:
  explicit CompletedOverlay(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The failure message with "Close", and "Try Again" when the upload can be retried.
class ErrorOverlay : public QWidget {
 public:
  ErrorOverlay(std::function<void()> onRetry, std::function<void()> onDismiss,
               QWidget* parent = nullptr);

  void present(const QString& message, bool canRetry);

  QString title() const { return title_->text(); }
  QString message() const { return message_->text(); }
  QPushButton* closeButton() const { return close_; }
  QPushButton* retryButton() const { return retry_; }
  // What Return presses: "Try Again" when shown, else "Close".
  QPushButton* defaultButton() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* title_;
  QLabel* message_;
  QPushButton* close_;
  QPushButton* retry_;
};

// The wordmark in the panel's title bar; it lets clicks through.
class TitlebarWordmark : public QWidget {
 public:
  explicit TitlebarWordmark(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The panel's content: the web form with one overlay over it chosen by the upload's phase.
// "Try Again" retries through the upload's own store; "Cancel" and "Close" call `onDismiss`.
// Without an upload (before the first one) it shows the preparing overlay.
class UploadPanelChrome : public QWidget {
 public:
  enum class Overlay { none, progress, completed, error };

  UploadPanelChrome(UploadStore store, QWidget* webView, std::function<void()> onDismiss,
                    QWidget* parent = nullptr);

  Overlay shownOverlay() const { return shown_; }
  // The form is visible and usable (no overlay over it).
  bool formVisible() const { return shown_ == Overlay::none; }
  ProgressOverlay* progressOverlay() const { return progress_; }
  ErrorOverlay* errorOverlay() const { return error_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void render(const UploadFeature::State* state);

  UploadStore store_;
  QWidget* webView_;
  ProgressOverlay* progress_;
  CompletedOverlay* completed_;
  ErrorOverlay* error_;
  KeyActions* keys_;
  Overlay shown_ = Overlay::progress;
  UploadStore::Observation observation_;
};

}  // namespace trevio

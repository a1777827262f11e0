#pragma once

#include <QImage>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <optional>

namespace trevio {

// The first image among `names` that the application's resources hold (":/images/<name>.png"),
// or none.
std::optional<QImage> resourceImage(const QStringList& names);

// The picture of Ableton Live's control-surface setting that the wizard shows, when the
// application ships one.
std::optional<QImage> controlSurfaceImage();

// Ableton Live's icon: the file icon of the installed application, else the fallback image of
// the application's resources, else a grey tile with a music note. Dimmed, it is faded to
// 40 % and desaturated to 60 %.
class LiveIconView : public QWidget {
 public:
  LiveIconView(std::optional<QUrl> url, double size, bool dimmed, QWidget* parent = nullptr);

  // The icon of the application at `url` (the generic file icon when the path has none);
  // without a URL, or when the desktop has no icons at all, the fallback resource.
  static std::optional<QImage> iconImage(const std::optional<QUrl>& url, int pixels);

  void setURL(std::optional<QUrl> url);
  void setDimmed(bool dimmed);

  bool showsPlaceholder() const { return !image_.has_value(); }
  double opacity() const { return dimmed_ ? 0.4 : 1.0; }
  double saturation() const { return dimmed_ ? 0.6 : 1.0; }
  double cornerRadius() const { return 0.22 * size_; }
  // What the view draws, before dimming.
  QImage content() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<QUrl> url_;
  double size_;
  bool dimmed_;
  std::optional<QImage> image_;
  bool loaded_ = false;
};

}  // namespace trevio

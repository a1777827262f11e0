/*
 * Shows an application's file icon at a size given in logical pixels. setURL looks the icon up
 * into image_ only when the URL changes. content paints that image, or a placeholder tile, into a
 * rounded-corner canvas at twice the size, and paintEvent draws the canvas with the dimmed opacity
 * and saturation applied. resourceImage and controlSurfaceImage read bundled PNGs from the
 * resources.
 */
#include "app/windows/LiveIconView.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <utility>

#include "app/windows/Glyphs.h"

namespace trevio {
namespace {

QImage desaturated(QImage image, double saturation) {
  // Non-premultiplied ARGB32 lets the channel arithmetic below work on true colours while alpha is
  // copied unchanged.
  image = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = line[x];
      // Each channel is pulled toward the pixel's Rec. 709 luminance by the saturation factor.
      // Pure red at 0.6 has gray 54.2, so red becomes 54.2 + 0.6 × 200.8 ≈ 175, and green and blue
      // become 54.2 × 0.4 ≈ 22.
      const double gray = 0.2126 * qRed(p) + 0.7152 * qGreen(p) + 0.0722 * qBlue(p);
      auto mix = [&](int c) { return int(std::lround(gray + saturation * (c - gray))); };
      line[x] = qRgba(mix(qRed(p)), mix(qGreen(p)), mix(qBlue(p)), qAlpha(p));
    }
  }
  return image;
}

}  // namespace

std::optional<QImage> resourceImage(const QStringList& names) {
  for (const QString& name : names) {
    QImage image(QStringLiteral(":/images/%1.png").arg(name));
    // Names are tried in order and the first that loads wins, so control-surface is preferred over
    // its @2x file.
    if (!image.isNull()) return image;
  }
  return std::nullopt;
}

std::optional<QImage> controlSurfaceImage() {
  return resourceImage({QStringLiteral("control-surface"), QStringLiteral("control-surface@2x")});
}

LiveIconView::LiveIconView(std::optional<QUrl> url, double size, bool dimmed, QWidget* parent)
    : QWidget(parent), size_(size), dimmed_(dimmed) {
  // The widget is the size rounded up to whole pixels: a size of 40.5 gives a 41 px square.
  const int side = int(std::ceil(size));
  setFixedSize(side, side);
  setURL(std::move(url));
}

std::optional<QImage> LiveIconView::iconImage(const std::optional<QUrl>& url, int pixels) {
  if (url) {
    // A path the desktop cannot see has no icon of its own: like the system's, show the
    // generic file icon rather than nothing.
    const QFileIconProvider provider;
    QIcon icon = provider.icon(QFileInfo(url->toLocalFile()));
    // A path the provider cannot resolve falls back to the generic file icon. Only a null pixmap,
    // as on a desktop with no icons, leads to the bundled fallback.
    if (icon.isNull()) icon = provider.icon(QAbstractFileIconProvider::File);
    const QImage image = icon.pixmap(pixels, pixels).toImage();
    if (!image.isNull()) return image;
  }
  return resourceImage(
      {QStringLiteral("ableton-live-fallback"), QStringLiteral("ableton-live-fallback@2x")});
}

void LiveIconView::setURL(std::optional<QUrl> url) {
  // loaded_ makes the first call look the icon up even when it gets the same empty URL that url_
  // starts with. Later calls with an unchanged URL skip the lookup.
  if (loaded_ && url_ == url) return;
  loaded_ = true;
  url_ = std::move(url);
  // Twice the size in pixels matches the canvas that content() draws at a device pixel ratio of 2.
  image_ = iconImage(url_, int(std::ceil(size_ * 2)));
  update();
}

void LiveIconView::setDimmed(bool dimmed) {
  if (dimmed_ == dimmed) return;
  dimmed_ = dimmed;
  update();
}

QImage LiveIconView::content() const {
  const int side = int(std::ceil(size_));
  QImage canvas(side * 2, side * 2, QImage::Format_ARGB32_Premultiplied);
  canvas.setDevicePixelRatio(2);
  canvas.fill(Qt::transparent);
  QPainter p(&canvas);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF box(0, 0, size_, size_);
  QPainterPath clip;
  // The corner radius is 0.22 of the size: 8.8 for a 40-unit view.
  clip.addRoundedRect(box, cornerRadius(), cornerRadius());
  p.setClipPath(clip);
  if (image_) {
    p.drawImage(box, *image_);
  } else {
    p.fillPath(clip, QColor::fromRgbF(0.16f, 0.16f, 0.16f));
    // The placeholder note is half the view, centred: a 40-unit view gets a 20-unit note at (10,
    // 10).
    const double glyph = 0.5 * size_;
    QColor note(255, 255, 255);
    note.setAlphaF(0.85f);
    paintGlyph(p, Glyph::musicNote,
               QRectF(box.center() - QPointF(glyph / 2, glyph / 2), QSizeF(glyph, glyph)), note);
  }
  return canvas;
}

void LiveIconView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setOpacity(opacity());
  const QImage picture = content();
  painter.drawImage(QPointF(0, 0), dimmed_ ? desaturated(picture, saturation()) : picture);
}

}  // namespace trevio

#include "app/shell/MenuBarIcon.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>

// The resource lives in a static library: naming its initialiser keeps it linked in.
static void initShellResource() {
  Q_INIT_RESOURCE(shell);
}

namespace trevio {

std::optional<QColor> menuBarBadge(const AppFeature::State& state, bool restartConfirmed) {
  switch (setupState(state)) {
    case SetupState::needsOnboarding:
      if (!state.auth.isSignedIn() && !state.environment.accessibilityTrusted) return kBadgeRed;
      return kBadgeYellow;
    case SetupState::needsAbletonConnection:
      return kBadgeYellow;
    case SetupState::ready:
      break;
  }
  if (restartConfirmed) return kBadgeYellow;
  return std::nullopt;
}

QImage loadMenuBarImage() {
  initShellResource();
  return QImage(QStringLiteral(":/MenuBarIcon.png"));
}

QImage menuBarIcon(const QImage& shape, std::optional<QColor> badge, const QColor& label) {
  if (shape.isNull()) return {};
  QImage icon(shape.size(), QImage::Format_ARGB32_Premultiplied);
  icon.fill(Qt::transparent);
  QPainter painter(&icon);
  painter.setRenderHint(QPainter::Antialiasing);
  // The shape is a mask: its coverage, filled with the label colour.
  painter.drawImage(0, 0, shape.convertToFormat(QImage::Format_ARGB32_Premultiplied));
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(icon.rect(), label);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  if (badge) {
    const QRectF bounds = icon.rect();
    const qreal d = 0.65 * std::min(bounds.width(), bounds.height());
    const QRectF oval(bounds.right() - d, bounds.top(), d, d);
    painter.setPen(Qt::NoPen);
    painter.setBrush(*badge);
    painter.drawEllipse(oval);
    QFont font;
    font.setBold(true);
    font.setPixelSize(std::max(1, static_cast<int>(0.8 * d)));
    painter.setFont(font);
    painter.setPen(Qt::white);
    const QFontMetricsF metrics(font);
    const QSizeF text = metrics.size(Qt::TextSingleLine, QStringLiteral("!"));
    // One unit above the centre, as the glyph sits low in its line.
    const QRectF box(oval.center().x() - text.width() / 2,
                     oval.center().y() - text.height() / 2 - 1, text.width(), text.height());
    painter.drawText(box, Qt::AlignCenter, QStringLiteral("!"));
  }
  painter.end();
  return icon;
}

}  // namespace trevio

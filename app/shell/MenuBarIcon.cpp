#include "app/shell/MenuBarIcon.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <utility>

// The resource lives in a static library: naming its initialiser keeps it linked in.
static void initShellResource() {
  Q_INIT_RESOURCE(shell);
}

namespace trevio {
namespace {

const QColor kLightGlyph{0xF5, 0xF5, 0xF5};
const QColor kDarkGlyph{0x1E, 0x1E, 0x1E};
// GNOME Shell's top bar.
const QColor kGnomePanel{0x00, 0x00, 0x00};
// How often, and how many times at most, the panel is read again after the tray has exposed
// the icon.
constexpr auto kLookInterval = std::chrono::milliseconds(250);
constexpr int kMaxLooks = 40;
// Two readings this close (in the sum of the channels' differences) are the same panel.
constexpr int kSameColour = 6;
// The widget Qt shows a tray icon in where the tray embeds it (XEMBED). Its window is mapped
// only once a tray has taken it in, and made anew when another tray takes it.
constexpr char kTrayIconWidgetName[] = "QSystemTrayIconSys";

double luminance(const QColor& colour) {
  const auto linear = [](double c) {
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
         0.0722 * linear(colour.blueF());
}

int distance(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
         std::abs(a.blue() - b.blue());
}

double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// `image` as the tray draws it into a `size` rectangle: scaled to fit, centred.
QImage placed(const QImage& image, const QSize& size) {
  QImage out(size, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  if (image.isNull()) return out;
  QPainter painter(&out);
  QIcon(QPixmap::fromImage(image)).paint(&painter, out.rect());
  return out;
}

}  // namespace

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

QColor trayGlyphColour(const QColor& panel) {
  return contrast(kLightGlyph, panel) >= contrast(kDarkGlyph, panel) ? kLightGlyph : kDarkGlyph;
}

QImage menuBarIcon(const QImage& shape, std::optional<QColor> badge, const QColor& glyph) {
  if (shape.isNull()) return {};
  const QImage mask = shape.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const auto filled = [&mask](const QColor& colour) {
    QImage image = mask;
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), colour);
    return image;
  };

  QImage icon(shape.size(), QImage::Format_ARGB32_Premultiplied);
  icon.fill(Qt::transparent);
  QPainter painter(&icon);
  painter.setRenderHint(QPainter::Antialiasing);
  // The rim: the shape in the opposite tone, shifted around by about a screen pixel of a
  // 22-pixel tray icon, under the shape itself.
  QColor rimColour = trayGlyphColour(glyph);
  rimColour.setAlphaF(0.7);
  const QImage rim = filled(rimColour);
  const int r =
      std::max(1, static_cast<int>(std::lround(std::min(icon.width(), icon.height()) / 22.0)));
  for (int dx = -r; dx <= r; ++dx) {
    for (int dy = -r; dy <= r; ++dy) {
      if (dx != 0 || dy != 0) painter.drawImage(dx, dy, rim);
    }
  }
  painter.drawImage(0, 0, filled(glyph));

  if (badge) {
    const QRectF bounds = icon.rect();
    // A third of the height leaves the meter readable at 16 to 24 pixels.
    const qreal d = std::round(std::min(bounds.width(), bounds.height()) / 3.0);
    const QRectF oval(bounds.right() + 1 - d, bounds.top(), d, d);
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
    const QRectF box(oval.center().x() - text.width() / 2, oval.center().y() - text.height() / 2,
                     text.width(), text.height());
    painter.drawText(box, Qt::AlignCenter, QStringLiteral("!"));
  }
  painter.end();
  return icon;
}

std::optional<QColor> panelColourBehind(const QImage& screen, const std::vector<QImage>& shown) {
  if (screen.isNull()) return std::nullopt;
  const QImage pixels = screen.convertToFormat(QImage::Format_RGB32);
  std::vector<QImage> covers;
  for (const QImage& icon : shown) covers.push_back(placed(icon, pixels.size()));
  // A pixel next to a covered one may hold the icon's smoothed edge.
  const auto covered = [&covers](int x, int y) {
    for (const QImage& cover : covers) {
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int cx = x + dx;
          const int cy = y + dy;
          if (cx < 0 || cy < 0 || cx >= cover.width() || cy >= cover.height()) continue;
          if (qAlpha(cover.pixel(cx, cy)) > 0) return true;
        }
      }
    }
    return false;
  };
  double red = 0;
  double green = 0;
  double blue = 0;
  int count = 0;
  for (int y = 0; y < pixels.height(); ++y) {
    for (int x = 0; x < pixels.width(); ++x) {
      if (covered(x, y)) continue;
      const QRgb pixel = pixels.pixel(x, y);
      red += qRed(pixel);
      green += qGreen(pixel);
      blue += qBlue(pixel);
      ++count;
    }
  }
  if (count == 0 || count * 10 < pixels.width() * pixels.height()) return std::nullopt;
  return QColor(static_cast<int>(red / count), static_cast<int>(green / count),
                static_cast<int>(blue / count));
}

QColor desktopPanelColour(const QPalette& theme, const QString& desktop) {
  const QStringList names = desktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
  if (names.contains(QStringLiteral("GNOME"), Qt::CaseInsensitive)) return kGnomePanel;
  return theme.color(QPalette::Window);
}

TrayIconPainter::TrayIconPainter(QObject* parent) : QObject(parent) {
  look_.setInterval(kLookInterval);
  connect(&look_, &QTimer::timeout, this, [this] { lookAgain(); });
}

TrayIconPainter::~TrayIconPainter() {
  if (awaitingTray_ && QCoreApplication::instance()) {
    QCoreApplication::instance()->removeEventFilter(this);
  }
}

void TrayIconPainter::paint(QSystemTrayIcon& item, std::optional<QColor> badge) {
  if (!trayWidget_) watchTray();
  // Every store change calls this; only a new badge or item is worth a grab of the screen.
  if (item_ == &item && badge_ == badge && !shown_.isNull()) return;
  item_ = &item;
  badge_ = badge;
  repaint();
}

// Qt makes the widget when the item is shown where a tray takes icons in, and makes it anew
// when another tray comes: until there is one, the application's events are watched for it
// being shown.
void TrayIconPainter::watchTray() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == QLatin1String(kTrayIconWidgetName)) return watchTray(*widget);
  }
  if (awaitingTray_) return;
  awaitingTray_ = true;
  QCoreApplication::instance()->installEventFilter(this);
}

void TrayIconPainter::watchTray(QWidget& widget) {
  if (awaitingTray_) {
    awaitingTray_ = false;
    QCoreApplication::instance()->removeEventFilter(this);
  }
  trayWidget_ = &widget;
  widget.installEventFilter(this);
  connect(&widget, &QObject::destroyed, this, [this] {
    QTimer::singleShot(0, this, [this] {
      if (!trayWidget_) watchTray();
    });
  });
  watchTrayWindow();
}

void TrayIconPainter::watchTrayWindow() {
  QWindow* window = trayWidget_ ? trayWidget_->windowHandle() : nullptr;
  if (window == trayWindow_) return;
  trayWindow_ = window;
  if (window) window->installEventFilter(this);
}

// Before a tray has taken the icon in, its window sits unmapped at the screen's corner, and
// what is there is not the panel.
bool TrayIconPainter::embedded() const {
  return trayWindow_ && trayWindow_->isExposed();
}

// The tray exposes the icon's window when it takes it in and when it redraws what is behind
// it; the widget gets another window when it is shown again.
bool TrayIconPainter::eventFilter(QObject* watched, QEvent* event) {
  if (awaitingTray_ && event->type() == QEvent::Show && watched->isWidgetType() &&
      watched->objectName() == QLatin1String(kTrayIconWidgetName)) {
    watchTray(*static_cast<QWidget*>(watched));
  }
  if (watched == trayWidget_ && event->type() == QEvent::WinIdChange) watchTrayWindow();
  if (watched == trayWindow_ && event->type() == QEvent::Expose && trayWindow_->isExposed()) {
    lastRead_.reset();
    startLooking();
  }
  return QObject::eventFilter(watched, event);
}

void TrayIconPainter::startLooking() {
  looks_ = 0;
  if (!look_.isActive()) look_.start();
}

// A tray that has just started may take the icon in before it has drawn its panel: the panel
// is read again until two readings in a row agree.
void TrayIconPainter::lookAgain() {
  if (++looks_ >= kMaxLooks) look_.stop();
  if (!item_ || !embedded()) return;
  const auto read = readPanel(*item_);
  if (!read) return;
  if (lastRead_ && distance(*read, *lastRead_) <= kSameColour) look_.stop();
  lastRead_ = sampled_ = read;
  draw();
}

void TrayIconPainter::repaint() {
  if (!item_) return;
  if (embedded()) {
    if (const auto read = readPanel(*item_)) sampled_ = read;
  }
  draw();
}

void TrayIconPainter::draw() {
  const QColor panel = sampled_.value_or(
      desktopPanelColour(QGuiApplication::palette(), qEnvironmentVariable("XDG_CURRENT_DESKTOP")));
  glyph_ = trayGlyphColour(panel);
  if (shape_.isNull()) shape_ = loadMenuBarImage();
  const QImage icon = menuBarIcon(shape_, badge_, glyph_);
  if (icon == shown_) return;
  previous_ = std::exchange(shown_, icon);
  item_->setIcon(icon.isNull() ? QIcon() : QIcon(QPixmap::fromImage(icon)));
}

// A grab of an icon's size is cheap.
std::optional<QColor> TrayIconPainter::readPanel(const QSystemTrayIcon& item) const {
  const QRect where = item.geometry();
  if (where.isEmpty()) return std::nullopt;
  QScreen* screen = QGuiApplication::screenAt(where.center());
  if (screen == nullptr) return std::nullopt;
  const QRect local = where.translated(-screen->geometry().topLeft());
  const QImage grabbed =
      screen->grabWindow(0, local.x(), local.y(), local.width(), local.height()).toImage();
  std::vector<QImage> shown;
  if (!shown_.isNull()) shown.push_back(shown_);
  if (!previous_.isNull()) shown.push_back(previous_);
  return panelColourBehind(grabbed, shown);
}

}  // namespace trevio

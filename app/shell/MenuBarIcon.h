#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <optional>
#include <vector>

#include "app/shell/StatusMenu.h"

class QSystemTrayIcon;

namespace trevio {

// The badge colours, as the system's own red and yellow.
inline const QColor kBadgeRed{0xFF, 0x3B, 0x30};
inline const QColor kBadgeYellow{0xFF, 0xCC, 0x00};

// The badge the menu-bar icon carries: red while neither signed in nor trusted, yellow for the
// rest of the set-up and for a confirmed restart need, none when all is ready.
std::optional<QColor> menuBarBadge(const AppFeature::State& state, bool restartConfirmed);

// The artwork shipped as ":/MenuBarIcon.png" (a monochrome shape on transparency); a null
// image when it is missing.
QImage loadMenuBarImage();

// The glyph's colour on a panel of colour `panel`: near-white or near-black, whichever stands
// out more.
QColor trayGlyphColour(const QColor& panel);

// The icon as shown: the shape filled with `glyph` and edged with a thin rim of the opposite
// tone, so it stays visible on a panel whose colour was guessed wrong; with a badge, a filled
// circle of a third of the icon's height and a white "!" in its top-right corner. A null image
// gives a null icon.
QImage menuBarIcon(const QImage& shape, std::optional<QColor> badge, const QColor& glyph);

// The panel's colour in `screen` (what is on screen where the tray shows the icon, at any
// size): the average of the pixels that none of `shown` covers, the icon scaled and centred as
// the tray draws it. None when too little of the panel shows.
std::optional<QColor> panelColourBehind(const QImage& screen, const std::vector<QImage>& shown);

// The panel's colour as the desktop draws it: GNOME Shell's top bar is dark whatever the theme;
// other desktops draw their panels in the theme's window colour. `desktop` is
// $XDG_CURRENT_DESKTOP.
QColor desktopPanelColour(const QPalette& theme, const QString& desktop);

// Draws the tray icon in the colours of the panel it sits on. Where the tray embeds the icon's
// own window (XEMBED), the panel's colour is read from the screen around the icon once a tray
// has taken that window in (Qt maps it only then), again until two readings in a row agree (a
// tray just started may not have drawn its panel yet), whenever the tray exposes the window
// anew (another tray took it, its panel was redrawn) and at every new badge. Where the tray
// draws the icon itself, or until one has taken it in, the panel is the desktop's
// (desktopPanelColour). Main thread only.
class TrayIconPainter : public QObject {
 public:
  explicit TrayIconPainter(QObject* parent = nullptr);
  ~TrayIconPainter() override;
  TrayIconPainter(const TrayIconPainter&) = delete;
  TrayIconPainter& operator=(const TrayIconPainter&) = delete;

  // Sets `item`'s icon with `badge`, and keeps it in step with the panel from then on.
  void paint(QSystemTrayIcon& item, std::optional<QColor> badge);

  // The colour the glyph was last drawn in.
  const QColor& glyph() const { return glyph_; }
  // The panel's colour as last read from the screen around the embedded icon; none before.
  const std::optional<QColor>& sampledPanel() const { return sampled_; }

 private:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void watchTray();
  void watchTray(QWidget& widget);
  void watchTrayWindow();
  bool embedded() const;
  void startLooking();
  void lookAgain();
  // Reads the panel where it shows, then draws.
  void repaint();
  // Draws the icon in the colours of the panel last read (or guessed).
  void draw();
  // The panel's colour around the icon on screen; none when too little of it shows.
  std::optional<QColor> readPanel(const QSystemTrayIcon& item) const;

  QPointer<QSystemTrayIcon> item_;
  std::optional<QColor> badge_;
  QImage shape_;  // the glyph's shape, loaded once
  QColor glyph_;
  QImage shown_;     // the icon last set
  QImage previous_;  // the one before it: the tray may not have redrawn yet
  std::optional<QColor> sampled_;
  // Qt's widget for the icon, and its window, mapped only once a tray has taken it in.
  QPointer<QWidget> trayWidget_;
  QPointer<QWindow> trayWindow_;
  // The application's events are watched for that widget while there is none.
  bool awaitingTray_ = false;
  // Reads the panel again after an exposure.
  QTimer look_;
  int looks_ = 0;
  std::optional<QColor> lastRead_;
};

}  // namespace trevio

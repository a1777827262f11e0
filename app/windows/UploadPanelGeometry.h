#pragma once

#include <QRect>
#include <QSize>
#include <optional>

#include "core/features/upload/UploadFeature.h"

// Where the upload panel sits and how tall it is, in screen coordinates (y grows downwards).
// The anchor is the rectangle of the application's icon in the system tray; the panel hangs
// below it.

namespace trevio::panelgeometry {

inline constexpr int kWidth = 480;
inline constexpr int kInitialHeight = 720;
inline constexpr int kProgressHeight = 150;
inline constexpr int kFailedHeight = 248;
inline constexpr int kMinimumFormHeight = 240;
inline constexpr int kUnknownScreenCap = 820;
inline constexpr int kAnchorGap = 6;
inline constexpr int kScreenMargin = 8;

// The fixed height of a phase; none for the phases whose height follows the form.
std::optional<int> compactHeight(const UploadFeature::State::Phase& phase);

// The panel's height for a form of `formHeight` under a title bar of `chromeHeight`: at least
// 240, at most the visible screen height less 80 (never below 320), or 820 without a screen.
double fittedHeight(double formHeight, double chromeHeight, const std::optional<QRect>& visible);

// The panel's top edge when its height becomes `height`: 6 below the anchor, or where it was
// without one; with `clampToScreen`, never closer than 8 to the visible frame's bottom.
int topFor(int height, int currentTop, const std::optional<QRect>& anchor,
           const std::optional<QRect>& visible, bool clampToScreen);

// The anchor that stands in for the tray icon when its position is not known: the top-right
// corner of the visible frame, so the panel hangs 8 inside it.
QRect substituteAnchor(const QRect& visible);

// Centred under the anchor, 6 below it, kept 8 inside the visible frame's sides and bottom
// (the left margin wins when the panel is wider than the screen); no limit at the top.
QPoint originUnder(const QRect& anchor, QSize panel, const QRect& visible);

}  // namespace trevio::panelgeometry

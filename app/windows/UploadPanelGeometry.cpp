/*
 * Computes the upload panel's height and position from the tray anchor and the visible screen
 * frame. The controller takes fixed heights from compactHeight, form-following heights from
 * fittedHeight, a new top edge from topFor whenever the height changes, and the initial origin
 * from originUnder, with substituteAnchor standing in when the icon is unknown.
 */
#include "app/windows/UploadPanelGeometry.h"

#include <algorithm>

namespace trevio::panelgeometry {

using Phase = UploadFeature::State::Phase;

std::optional<int> compactHeight(const Phase& phase) {
  if (phase.is<Phase::Failed>()) return kFailedHeight;
  if (phase.is<Phase::FormReady>() || phase.is<Phase::Completed>()) return std::nullopt;
  return kProgressHeight;
}

double fittedHeight(double formHeight, double chromeHeight, const std::optional<QRect>& visible) {
  const double cap = visible ? std::max(visible->height() - 80.0, 320.0) : kUnknownScreenCap;
  // With a 1000-high screen the cap is 920; a 500 form plus a 28 title bar gives 528, while a 100
  // form rises to 240.
  return std::min(cap, std::max(double(kMinimumFormHeight), formHeight + chromeHeight));
}

int topFor(int height, int currentTop, const std::optional<QRect>& anchor,
           const std::optional<QRect>& visible, bool clampToScreen) {
  int top = anchor ? anchor->y() + anchor->height() + kAnchorGap : currentTop;
  if (clampToScreen && visible) {
    top = std::min(top, visible->y() + visible->height() - kScreenMargin - height);
  }
  return top;
}

QRect substituteAnchor(const QRect& visible) {
  // Height 2 plus the 6 gap puts the panel's top 8 below the frame's top.
  return QRect(visible.right(), visible.top(), 1, kScreenMargin - kAnchorGap);
}

QPoint originUnder(const QRect& anchor, QSize panel, const QRect& visible) {
  const double middle = anchor.x() + anchor.width() / 2.0;
  int x = int(middle - 0.5 * panel.width());
  x = std::min(x, visible.x() + visible.width() - panel.width() - kScreenMargin);
  // The left clamp runs last, so it wins when the panel is wider than the frame.
  x = std::max(x, visible.x() + kScreenMargin);
  int y = anchor.y() + anchor.height() + kAnchorGap;
  y = std::min(y, visible.y() + visible.height() - kScreenMargin - panel.height());
  return QPoint(x, y);
}

}  // namespace trevio::panelgeometry

#include "widgets/windowplacement.h"

#include <algorithm>

namespace orv {

QRect keepOnScreen(const QRect& frame, const QList<QRect>& available) {
    if (available.isEmpty()) return frame;
    QRect screen = available.first();
    qint64 best = 0;
    for (const QRect& s : available) {
        const QRect overlap = s.intersected(frame);
        const qint64 area = overlap.isEmpty() ? 0 : qint64(overlap.width()) * overlap.height();
        if (area > best) {
            best = area;
            screen = s;
        }
    }
    if (best == 0) {
        // Off every screen: the nearest, by the gap between the rectangles.
        qint64 nearest = -1;
        for (const QRect& s : available) {
            const qint64 dx = std::max({0, s.left() - frame.right(), frame.left() - s.right()});
            const qint64 dy = std::max({0, s.top() - frame.bottom(), frame.top() - s.bottom()});
            const qint64 gap = dx * dx + dy * dy;
            if (nearest < 0 || gap < nearest) {
                nearest = gap;
                screen = s;
            }
        }
    }
    QRect r = frame;
    r.setWidth(std::clamp(frame.width(), 1, screen.width()));
    r.setHeight(std::clamp(frame.height(), 1, screen.height()));
    // A frame the operator left hanging over an edge stays, as long as its title bar (the frame's
    // top edge) can be grabbed: below the screen's top, above its bottom, with a piece of it on it.
    const int grabW = std::min(kReachableWidth, r.width());
    const int grabH = std::min(kReachableHeight, r.height());
    const bool grabbable = best > 0 && r.top() >= screen.top() && r.top() <= screen.bottom() + 1 - grabH &&
                           r.left() + r.width() - grabW >= screen.left() && r.left() <= screen.right() + 1 - grabW;
    if (grabbable) return r;
    const int left = std::clamp(r.left(), screen.left(), screen.right() + 1 - r.width());
    const int top = std::clamp(r.top(), screen.top(), screen.bottom() + 1 - r.height());
    r.moveTo(left, top);
    return r;
}

} // namespace orv

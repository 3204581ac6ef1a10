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
    QRect r = frame;
    r.setWidth(std::clamp(frame.width(), 1, screen.width()));
    r.setHeight(std::clamp(frame.height(), 1, screen.height()));
    const int grabW = std::min(kReachableWidth, r.width());
    const int grabH = std::min(kReachableHeight, r.height());
    // The title bar is the frame's top edge: it must be below the screen's top and above its
    // bottom, and at least grabW pixels of it between the screen's left and right edges.
    const int left = std::clamp(r.left(), screen.left() - (r.width() - grabW), screen.right() + 1 - grabW);
    const int top = std::clamp(r.top(), screen.top(), screen.bottom() + 1 - grabH);
    r.moveTo(left, top);
    return r;
}

} // namespace orv

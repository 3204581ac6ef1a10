#pragma once
// Where a restored top-level window goes: its outer frame as stored, moved only as far as needed
// to keep it reachable on one of the screens.
#include <QList>
#include <QRect>

namespace orv {

// How much of a window's title bar must stay on a screen so the operator can grab it.
inline constexpr int kReachableWidth = 120;
inline constexpr int kReachableHeight = 40;

// The frame rectangle to apply for a stored one, given the screens' available areas (the first is
// the primary screen). The screen the frame overlaps most holds it; one that overlaps none (saved
// on a screen that is gone, or on a larger one) goes to the screen nearest to it. The frame keeps
// its place when its top edge lies within that screen and a piece of its title bar is on it (the
// operator left it hanging over an edge); otherwise it is moved just far enough to lie on the
// screen whole. A frame larger than the screen is shrunk to it. Without screens the frame is
// returned unchanged.
QRect keepOnScreen(const QRect& frame, const QList<QRect>& available);

} // namespace orv

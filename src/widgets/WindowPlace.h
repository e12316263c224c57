#pragma once

#include <QList>
#include <QRect>
#include <QSize>

#include <optional>

namespace vorlin::widgets {

// Where a window opens: the stored place when there is one and its top-left part (where a
// title bar would be) lies on a screen, else the preferred size centred on the first screen.
// The size is never below `minimum` and, where the screen allows, never larger than it.
QRect windowPlace(const std::optional<QRect>& stored, QSize minimum, QSize preferred,
                  const QList<QRect>& screens);

// The size of a picture panel in a window that can grow: `base` at the window's `designed`
// size or below it; beyond it the panel takes half the width and all the height the window
// gained, keeping base's shape (whichever of the two allows less).
QSize grownPanel(QSize window, QSize designed, QSize base);

} // namespace vorlin::widgets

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

} // namespace vorlin::widgets

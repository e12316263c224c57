#pragma once

#include <QStringList>

class QWidget;

namespace vorlin::test {

// Every shown label, button, check box, radio button, group title, tab and list header of a
// window whose whole text has no room in the running font and scale, each named with the
// room it has and the room it needs. Labels that wrap or elide on purpose are left out.
QStringList captionsThatDoNotFit(QWidget& window);

} // namespace vorlin::test

#pragma once

#include <QObject>

namespace vorlin::widgets {

// Gives a new widget of a form the object name that tests and style sheets find it by.
template <typename W> W* named(W* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

} // namespace vorlin::widgets

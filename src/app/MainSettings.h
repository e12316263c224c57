#pragma once

#include <QString>

class QWidget;

namespace vorlin::app {

// Writes one key of the settings section; when the file refuses it (a value it cannot hold, a
// read-only or full disk) the user is told and false comes back.
bool storeSetting(QWidget* parent, const QString& key, const QString& value);

// The folder stored under key, or the default output folder (stored in its place) when the
// stored one cannot be written to.
QString checkedFolder(QWidget* parent, const QString& key);

} // namespace vorlin::app

#pragma once

// Saving a snapshot from a window: the files as the settings say, with the folder's warning
// and a write failure shown to the user.

#include <QImage>
#include <QString>

class QWidget;

namespace vorlin::jobs {

// Saves a snapshot as the settings say, showing the folder warning and a write failure through
// the dialogs seam. Returns the folder used; empty when there was no picture to save.
QString SaveSnapshot(QWidget* parent, const QString& settingsFile, const QImage& full,
                     const QImage& small);

} // namespace vorlin::jobs

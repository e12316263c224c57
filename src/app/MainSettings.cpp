/*
 * Helpers for the settings file: storeSetting writes one key and warns the user on failure, and
 * checkedFolder reads a stored folder, swapping in the default output folder when it cannot be
 * written to.
 */
#include "app/MainSettings.h"

#include "formats/IniFile.h"
#include "platform/GlobalUnit.h"
#include "platform/Platform.h"
#include "widgets/Dialogs.h"

namespace vorlin::app {

namespace {
const QString kSettings = QStringLiteral("settings");
}

bool storeSetting(QWidget* parent, const QString& key, const QString& value) {
    if (formats::IniFile(GlobalObj->SettingsFile()).writeString(kSettings, key, value))
        return true;
    widgets::dialogs().warn(parent, "Warning",
                            "Cannot save " + key + " in the settings file " +
                                GlobalObj->SettingsFile() +
                                ". The value stored before stays in use.");
    return false;
}

QString checkedFolder(QWidget* parent, const QString& key) {
    formats::IniFile ini(GlobalObj->SettingsFile());
    QString folder = ini.readString(kSettings, key, platform::defaultOutputFolder());
    // An unwritable folder is replaced and the default is written back, so the next read finds it;
    // a failed write only warns.
    if (!GlobalObj->CanWriteTo(folder)) {
        folder = platform::defaultOutputFolder();
        storeSetting(parent, key, folder);
    }
    return folder;
}

} // namespace vorlin::app

#pragma once

#include <QObject>

struct MainWindowParts;
class MainJobs;
class QWidget;
class TfmDirectory;
class TfrmSettings;

// The main window's format chooser, the settings dialog's three entry points and the output
// folder field with its Browse and Open buttons.
class MainFormats : public QObject {
    Q_OBJECT
public:
    MainFormats(MainWindowParts& ui, MainJobs& jobs, QWidget* window);

    // Makes the format chooser and connects the fields and buttons.
    void connectControls();

    void btnOptionsClick();
    void btnSettingsClick();
    void Settings1Click();
    void btnBrowsClick();
    void btnOpenClick();
    void edDirectoryChange();

    TfrmSettings* frmSettings = nullptr; // created on first opening
    TfmDirectory* fmDirectory = nullptr; // created by the first Browse

private:
    // Shows the stored output folder in the field (without storing it again).
    void showStoredOutputFolder();

    MainWindowParts& ui;
    MainJobs& jobs_;
    QWidget* window_;
};

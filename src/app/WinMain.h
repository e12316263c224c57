#pragma once

#include "app/MainWindowParts.h"

#include <QString>
#include <QWidget>

#include <memory>

class MainEdit;
class MainFormats;
class MainJobs;
class MainPreview;
class MainRun;
class TfrmAbout;

// The main window: job list, format and folder fields, preview box, menus and tool buttons.
// It creates and lays out the controls (MainWindowParts) and holds its life cycle, the
// application events, skins and help; each feature is a part of its own that the window
// makes and connects: the preview (MainPreview), the job list (MainJobs, which may stop and
// start the preview), formats and folder (MainFormats, which refresh the list's destinations),
// the run (MainRun) and the editing dialogs (MainEdit).
class TfrmMain : public QWidget, public MainWindowParts {
    Q_OBJECT
public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    // The size the window opens at the first time (larger where its content needs it).
    static constexpr int kWidth = 786;
    static constexpr int kHeight = 480;
    // The preview panel at that size; it grows with the window.
    static constexpr int kPanelWidth = 256;
    static constexpr int kPanelHeight = 183;

    MainPreview& preview() { return *preview_; }
    MainJobs& jobs() { return *jobs_; }
    MainFormats& formats() { return *formats_; }
    MainRun& run() { return *run_; }
    MainEdit& edit() { return *edit_; }

    // Life cycle
    void FormCreate();
    void FormShow();
    // The close question; true when the window may close (and everything was released).
    bool FormCloseQuery();

    // Application events
    void ApplicationEvents1Message(QObject* watched, QEvent* event);
    void ApplicationEvents1Deactivate();

    // Skins, help and about
    void Skin1Click();
    void SkinClick(int index); // Skin11Click ... Skin71Click
    void Help2Click();
    void WebSite1Click();
    void Support1Click();
    void About1Click();

    // Web addresses of the product's own site.
    static QString SupportURL();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createMenus();
    void createControls();
    void layOutControls();
    void createParts();
    // The window's size and place from the settings file (once), and back into it on exit.
    void restoreWindowPlace();
    void storeWindowPlace();
    void readSettingsAtShow();
    void buildListColumns();
    void loadMediaLibraries();

    // The parts go before the controls they drive (members die before the widget's children).
    std::unique_ptr<MainPreview> preview_;
    std::unique_ptr<MainJobs> jobs_;
    std::unique_ptr<MainFormats> formats_;
    std::unique_ptr<MainRun> run_;
    std::unique_ptr<MainEdit> edit_;
    TfrmAbout* frmAbout_ = nullptr;
    bool placed_ = false;
    bool closeConfirmed_ = false;
};

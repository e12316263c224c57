#pragma once

#include <QObject>
#include <QStringList>

struct MainWindowParts;
class MainPreview;
class QWidget;

namespace vorlin::media {
class ProbeWorker;
struct ProbeAnswer;
} // namespace vorlin::media

// The job list of the main window: adding (probed on a worker), removing, clearing, check
// marks, the rows' destinations and the menus that act on the selected row.
class MainJobs : public QObject {
    Q_OBJECT
public:
    MainJobs(MainWindowParts& ui, MainPreview& preview, QWidget* window);

    void connectControls();

    void btnAddClick();
    // Add, then play the first file: Play pressed on an empty list.
    void addThenPlay();
    // Forgets a Play that waits for files (the window shown again).
    void forgetPendingPlay() { PlayAfterAdd = false; }
    // Adds files as chosen in the open dialog or dropped on the list: their rows appear at
    // once, and a worker probes them in order, filling in each length as its answer comes
    // (a file that cannot be opened leaves the list again).
    void AddFiles(const QStringList& files);
    // Files added whose probe has not answered yet.
    int ProbesPending() const;
    void probeAnswered(const vorlin::media::ProbeAnswer& answer);
    // Adds the QuickTime files among the program's arguments (a file manager's "Open with")
    // as the Add command would, and selects the first of them.
    void AddCommandLineFiles(const QStringList& arguments);
    // The output-folder messages of the naming rule, one "Warning" box each.
    void showOutputFolderWarnings(const QStringList& warnings);
    // Shows again every row's destination as a run started now would name it; called after
    // each change of the output format or folder.
    void refreshDestinations();
    void btnRemoveClick();
    void btnClearClick();
    void CheckAll1Click();
    void UncheckAll1Click();
    void ReserveCheck1Click();
    void Check1Click();
    void Uncheck1Click();
    void Edit2Click();
    void suiPopupMenu1Popup();
    void lvFilesMouseDown(const QPoint& globalPos);
    void BtnEditClick();

private:
    MainWindowParts& ui;
    MainPreview& preview_;
    QWidget* window_;
    bool PlayAfterAdd = false;
    vorlin::media::ProbeWorker* probes_ = nullptr; // made by the first AddFiles
};

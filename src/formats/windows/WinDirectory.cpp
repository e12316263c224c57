/*
 * Builds and runs a modal folder chooser whose tree shows only folders and reads each folder's
 * subfolders only when needed. buildRoots places the home folder, the desktop and videos folders
 * when they exist apart from home, and a "Computer" place holding "/" and the user's mounted
 * volumes. Each folder node carries its path in kPathRole and a read flag in kLoadedRole.
 * Expanding a node calls RefreshNode, which rereads the folder and merges the result into the
 * existing children. findNode walks down from the deepest matching root and reads nodes on the
 * way, so SelectFolder can reach folders that were never expanded; Ok rechecks the chosen folder
 * on disk before accepting.
 */
#include "formats/windows/WinDirectory.h"

#include "widgets/Dialogs.h"
#include "widgets/ThemeManager.h"

#include <QBoxLayout>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTreeWidget>

#include <map>

namespace {

// An empty path marks a place such as "Computer"; SelectedPath, RefreshNode and findNode all use
// this to tell places from folders.
constexpr int kPathRole = Qt::UserRole;       // the folder of a node; empty for a place
// addFolderNode sets this false and RefreshNode sets it true; findNode rereads a node only while
// it is false, whereas expanding a node rereads it every time.
constexpr int kLoadedRole = Qt::UserRole + 1; // the node's folders have been read

// A single function-local provider, created on first use and shared by every dialog.
const QFileIconProvider& icons() {
    static const QFileIconProvider provider;
    return provider;
}

// Makes paths comparable as map keys and prefixes: relative paths become absolute and "..", "."
// and trailing separators go, so "/home/u/../u/" becomes "/home/u".
QString cleanAbsolute(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The separator check keeps "/home/user2" from counting as under "/home/user". The root needs its
// own case because "/" plus "/" gives "//", which no cleaned path starts with.
bool isUnder(const QString& path, const QString& folder) {
    if (folder == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// Only asks whether a first subfolder exists, so a large folder is not listed in full just to
// decide whether its node shows an expand arrow.
bool hasSubfolders(const QString& path) {
    QDirIterator it(path, QDir::Dirs | QDir::NoDotAndDotDot);
    return it.hasNext();
}

QString nodePath(const QTreeWidgetItem* node) {
    return node ? node->data(0, kPathRole).toString() : QString();
}

// Volumes the user mounted or plugged in; the system's own mounts stay under "/".
bool isUserVolume(const QStorageInfo& volume) {
    const QString root = volume.rootPath();
    return volume.isValid() && volume.isReady() &&
           (root.startsWith(QLatin1String("/media/")) ||
            root.startsWith(QLatin1String("/run/media/")) ||
            root.startsWith(QLatin1String("/mnt/")));
}

} // namespace

// Builds the widgets and the fixed roots once; which folder is selected is decided on every show
// by FormShow.
TfmDirectory::TfmDirectory(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("fmDirectory"));
    setWindowTitle(QStringLiteral("Brows"));
    setModal(true);

    lblPrompt = new QLabel(QStringLiteral("Please select an output directory:"), this);
    stview_selectdir = new QTreeWidget(this);
    stview_selectdir->setObjectName(QStringLiteral("stview_selectdir"));
    stview_selectdir->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    lblPrompt->setBuddy(stview_selectdir);
    stview_selectdir->setHeaderHidden(true);
    stview_selectdir->setColumnCount(1);
    stview_selectdir->setSelectionMode(QAbstractItemView::SingleSelection);
    stview_selectdir->setUniformRowHeights(true);
    stview_selectdir->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    stview_selectdir->header()->setStretchLastSection(false);
    btnOk = new QPushButton(QStringLiteral("&Ok"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(btnOk, QDialogButtonBox::AcceptRole);
    buttons->addButton(btnCancel, QDialogButtonBox::RejectRole);
    auto* form = new QVBoxLayout(this);
    form->addWidget(lblPrompt);
    form->addWidget(stview_selectdir, 1);
    form->addWidget(buttons);
    resize(kWidth, kHeight);

    // Ok's enabled state follows clicks; expanding a node rereads its folder from disk.
    connect(stview_selectdir, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem*, int) { stview_selectdirClick(); });
    connect(stview_selectdir, &QTreeWidget::itemExpanded, this, &TfmDirectory::RefreshNode);
    connect(btnOk, &QPushButton::clicked, this, &TfmDirectory::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfmDirectory::btnCancelClick);
    buildRoots();
}

QString TfmDirectory::StartFolder() {
    return vorlin::platform::userProfileFolder();
}

// Desktop and videos are skipped when missing, not folders, or the same as home, so a profile
// without them shows Home alone.
void TfmDirectory::buildRoots() {
    QTreeWidgetItem* root = stview_selectdir->invisibleRootItem();
    const QString home = cleanAbsolute(vorlin::platform::userProfileFolder());
    addFolderNode(root, home, QStringLiteral("Home"));
    const auto userFolder = [&](QStandardPaths::StandardLocation location, const QString& text) {
        const QString path = QStandardPaths::writableLocation(location);
        if (!path.isEmpty() && QFileInfo(path).isDir() && cleanAbsolute(path) != home)
            addFolderNode(root, cleanAbsolute(path), text);
    };
    userFolder(QStandardPaths::DesktopLocation, QStringLiteral("Desktop"));
    userFolder(QStandardPaths::MoviesLocation, QStringLiteral("Videos"));

    auto* computer = new QTreeWidgetItem(root, {QStringLiteral("Computer")});
    computer->setIcon(0, icons().icon(QFileIconProvider::Computer));
    // Computer has no path and keeps the children built here, so it is marked read from the start.
    computer->setData(0, kLoadedRole, true);
    QTreeWidgetItem* fileSystem =
        addFolderNode(computer, QStringLiteral("/"), QStringLiteral("File System"));
    fileSystem->setIcon(0, icons().icon(QFileIconProvider::Drive));
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (!isUserVolume(volume))
            continue;
        // A volume without a label is named by its mount point's last part.
        const QString root = cleanAbsolute(volume.rootPath());
        // Example: an unlabelled volume mounted at /media/u/USB is shown as "USB".
        const QString label = volume.name().isEmpty() ? QFileInfo(root).fileName() : volume.name();
        QTreeWidgetItem* node = addFolderNode(computer, root, label);
        node->setIcon(0, icons().icon(QFileIconProvider::Drive));
    }
    computer->setExpanded(true);
}

// parent may be null: RefreshNode builds detached nodes and adds them all at once. Children are
// not read here, so the arrow comes only from hasSubfolders.
QTreeWidgetItem* TfmDirectory::addFolderNode(QTreeWidgetItem* parent, const QString& path,
                                             const QString& text) {
    auto* node = new QTreeWidgetItem(parent, {text});
    node->setIcon(0, icons().icon(QFileIconProvider::Folder));
    node->setData(0, kPathRole, path);
    node->setData(0, kLoadedRole, false);
    node->setToolTip(0, QDir::toNativeSeparators(path));
    node->setChildIndicatorPolicy(hasSubfolders(path) ? QTreeWidgetItem::ShowIndicator
                                                      : QTreeWidgetItem::DontShowIndicator);
    return node;
}

// Merges by path: a folder still on disk keeps its old node, subtree and selection. Example:
// children a, b, c with a, c, d on disk keeps a and c, deletes b, creates d, and orders them as
// the sorted listing.
void TfmDirectory::RefreshNode(QTreeWidgetItem* node) {
    const QString path = nodePath(node);
    if (!node || path.isEmpty())
        return; // places keep the entries they were built with
    // Existing nodes are kept (with what lies open under them); vanished folders go.
    std::map<QString, QTreeWidgetItem*> existing;
    // Taking children out loses their expanded state, so it is recorded here and restored after
    // they are added back.
    std::map<QTreeWidgetItem*, bool> expanded;
    for (int i = 0; i < node->childCount(); ++i) {
        QTreeWidgetItem* child = node->child(i);
        existing[nodePath(child)] = child;
        expanded[child] = child->isExpanded();
    }
    QTreeWidgetItem* current = stview_selectdir->currentItem();
    const QFileInfoList folders = QDir(path).entryInfoList(
        QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase | QDir::LocaleAware);
    // All children are detached first; reused ones go back through addChildren, and those left in
    // existing are deleted below.
    const QList<QTreeWidgetItem*> old = node->takeChildren();
    QList<QTreeWidgetItem*> children;
    for (const QFileInfo& folder : folders) {
        const QString childPath = cleanAbsolute(folder.absoluteFilePath());
        const auto found = existing.find(childPath);
        if (found != existing.end()) {
            children.append(found->second);
            existing.erase(found);
            continue;
        }
        QTreeWidgetItem* child = addFolderNode(nullptr, childPath, folder.fileName());
        children.append(child);
    }
    bool currentGone = false;
    // When the current item is a deleted child or lies below one, the selection moves to the
    // refreshed node instead of being lost.
    for (auto& [childPath, child] : existing) {
        for (QTreeWidgetItem* p = current; p; p = p->parent())
            currentGone = currentGone || p == child;
        delete child;
    }
    node->addChildren(children);
    for (QTreeWidgetItem* child : children) {
        const auto was = expanded.find(child);
        if (was != expanded.end() && was->second)
            child->setExpanded(true);
    }
    node->setData(0, kLoadedRole, true);
    node->setChildIndicatorPolicy(children.isEmpty() ? QTreeWidgetItem::DontShowIndicator
                                                     : QTreeWidgetItem::ShowIndicator);
    // A current item that was a direct child is set again after being taken out and re-added.
    if (currentGone)
        stview_selectdir->setCurrentItem(node);
    else if (current && children.contains(current))
        stview_selectdir->setCurrentItem(current);
}

// Example: with roots /home/u and "/", the path /home/u/Videos/x lies under both; the longer
// /home/u wins, so the node is found under Home. Then it steps down one matching child per level,
// reading unread nodes, and returns null when no child leads further (hidden, missing or
// unreadable folders).
QTreeWidgetItem* TfmDirectory::findNode(const QString& path) const {
    const QString wanted = cleanAbsolute(path);
    // The deepest root that holds the folder: home before the file system.
    QTreeWidgetItem* best = nullptr;
    QList<QTreeWidgetItem*> roots;
    QTreeWidgetItem* top = stview_selectdir->invisibleRootItem();
    for (int i = 0; i < top->childCount(); ++i) {
        QTreeWidgetItem* node = top->child(i);
        if (nodePath(node).isEmpty()) {
            for (int j = 0; j < node->childCount(); ++j)
                roots.append(node->child(j));
        } else {
            roots.append(node);
        }
    }
    for (QTreeWidgetItem* root : roots) {
        const QString rootPath = nodePath(root);
        if (isUnder(wanted, rootPath) && (!best || rootPath.size() > nodePath(best).size()))
            best = root;
    }
    QTreeWidgetItem* node = best;
    // Reading nodes changes the tree, so the const search calls RefreshNode through a non-const
    // pointer.
    auto* self = const_cast<TfmDirectory*>(this);
    while (node && nodePath(node) != wanted) {
        if (!node->data(0, kLoadedRole).toBool())
            self->RefreshNode(node);
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < node->childCount() && !next; ++i) {
            const QString childPath = nodePath(node->child(i));
            // A child path of "/" would match every path, so it is never taken as a step.
            if (childPath != QLatin1String("/") && isUnder(wanted, childPath))
                next = node->child(i);
        }
        node = next;
    }
    return node;
}

bool TfmDirectory::SelectFolder(const QString& path) {
    QTreeWidgetItem* node = findNode(path);
    if (!node)
        return false;
    // Expanding emits itemExpanded, so each ancestor is read again through RefreshNode before the
    // node is selected.
    for (QTreeWidgetItem* p = node->parent(); p; p = p->parent())
        p->setExpanded(true);
    stview_selectdir->setCurrentItem(node);
    stview_selectdir->scrollToItem(node);
    return true;
}

QString TfmDirectory::SelectedPath() const {
    return nodePath(stview_selectdir->currentItem());
}

void TfmDirectory::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Shows from the window system, such as restoring from minimized, are skipped, so the
    // selection resets only when the program shows the dialog.
    if (!event->spontaneous())
        FormShow();
}

void TfmDirectory::FormShow() {
    // When the home folder cannot be found, the previous selection stays and Ok is set from it.
    SelectFolder(StartFolder());
    stview_selectdirClick();
    vorlin::widgets::ThemeManager::applyMainTheme(this);
}

void TfmDirectory::stview_selectdirClick() {
    const QString path = SelectedPath();
    // Places, and folders removed since they were read, leave Ok disabled.
    btnOk->setEnabled(!path.isEmpty() && QFileInfo(path).isDir());
}

void TfmDirectory::btnOkClick() {
    const QString path = SelectedPath();
    QTreeWidgetItem* node = stview_selectdir->currentItem();
    // The folder is checked again because it can vanish after the click. Refreshing the parent
    // removes its node, and RefreshNode moves the selection to the parent.
    if (!path.isEmpty() && !QFileInfo(path).isDir()) {
        // Deleted or moved away while the dialog was open.
        SelectedDir.clear();
        vorlin::widgets::dialogs().info(this, vorlin::widgets::applicationTitle(),
                                        QStringLiteral("The folder ") +
                                            QDir::toNativeSeparators(path) +
                                            QStringLiteral(" does not exist any more. "
                                                           "Please select another folder."));
        if (node && node->parent())
            RefreshNode(node->parent());
        stview_selectdirClick();
        return;
    }
    // An empty path accepts with an empty SelectedDir.
    SelectedDir = path.isEmpty() ? QString() : QDir::toNativeSeparators(path);
    // An output folder on an optical disc is refused and the dialog stays open with SelectedDir
    // empty.
    if (!path.isEmpty() && DriveTypeOf(path) == vorlin::platform::DriveType::CdRom) {
        SelectedDir.clear();
        vorlin::widgets::dialogs().info(
            this, vorlin::widgets::applicationTitle(),
            QStringLiteral("Output folder cannot be located in CD-ROM.Please select another "
                           "folder."));
        return;
    }
    accept();
}

void TfmDirectory::btnCancelClick() {
    reject();
}

// Escape and the close button also arrive here, so SelectedDir is empty after every way of
// cancelling.
void TfmDirectory::reject() {
    SelectedDir.clear();
    QDialog::reject();
}

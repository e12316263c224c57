/*
 * Builds the main window and runs its life. The constructor creates the controls, menus, layout
 * and the five parts, then FormCreate sets up the global object, the settings files, the theme and
 * the media libraries. Each non-spontaneous show reads the settings back and places the window
 * once; a skin change hides and shows the window to run that path again. An application-wide event
 * filter watches mouse events to hide the format list and finish slider drags. Closing asks first,
 * then stores the window place, detaches the run and stops the preview before the global object is
 * dropped, and later handlers check that object for null.
 */
#include "app/WinMain.h"

#include "app/AppException.h"
#include "app/MainEdit.h"
#include "app/MainFormats.h"
#include "app/MainJobs.h"
#include "app/MainPreview.h"
#include "app/MainRun.h"
#include "app/MainSettings.h"
#include "app/VorlinApplication.h"
#include "effects/FrameCompositing.h"
#include "formats/DeliveredFiles.h"
#include "formats/IniFile.h"
#include "formats/windows/FormatChooser.h"
#include "jobs/windows/JobListView.h"
#include "jobs/windows/WinProgress.h"
#include "media/FFmpegLibraryCheck.h"
#include "media/convert/MediaConverter.h"
#include "media/player/MediaPlayer.h"
#include "platform/GlobalUnit.h"
#include "platform/Platform.h"
#include "platform/Shell.h"
#include "preview/windows/WinAbout.h"
#include "widgets/Dialogs.h"
#include "widgets/SeekBar.h"
#include "widgets/ThemeManager.h"
#include "widgets/VideoSurface.h"
#include "widgets/WindowPlace.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

using vorlin::formats::IniFile;

namespace {

// Section name for every key this file reads or writes in the settings file.
const QString kSettings = QStringLiteral("settings");
const QString kHelpUrl = QStringLiteral("https://www.vorlinsoft.com/movmp4/help.htm");
const QString kWebSiteUrl = QStringLiteral("https://www.vorlinsoft.com/");

// A screen reader announces the main window as a window (a plain QWidget reads as a "filler").
QAccessibleInterface* mainWindowAccessible(const QString& className, QObject* object) {
    // Qt offers each accessible object's class name to the factory; only the main window's class
    // gets a Window role, and nullptr lets Qt use its default interface for all others.
    if (className == QLatin1String("TfrmMain") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}

// Sets the object name and hands the same widget back, so creation, naming and assignment fit in
// one expression.
template <typename W> W* named(W* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

} // namespace

TfrmMain::TfrmMain(QWidget* parent) : QWidget(parent) {
    setObjectName("frmMain");
    // The function-local static runs the lambda once per process, so the factory is installed only
    // once even if more main windows are made.
    static const bool spokenAsWindow = [] {
        QAccessible::installFactory(mainWindowAccessible);
        return true;
    }();
    (void)spokenAsWindow;
    setWindowIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    // The theme manager exists before any control and is registered as the main theme; the
    // destructor clears that registration only if it still points here.
    suiFileTheme1 = new vorlin::widgets::ThemeManager(this);
    suiFileTheme1->setObjectName("suiFileTheme1");
    vorlin::widgets::ThemeManager::setMainTheme(suiFileTheme1);
    // Order matters: the layout needs the controls and the menu bar, the parts connect to controls
    // that already exist, and FormCreate runs last because it writes to mmoLog and themes the
    // finished window.
    createControls();
    createMenus();
    layOutControls();
    createParts();
    // Installed on the application, the filter sees events for every object;
    // ApplicationEvents1Message narrows them to mouse events on widgets.
    qApp->installEventFilter(this);
    // Losing activation, for example to another application, hides an open format list.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
        if (s != Qt::ApplicationActive)
            ApplicationEvents1Deactivate();
    });
    FormCreate();
}

TfrmMain::~TfrmMain() {
    // The filter goes first so no further event is handled by a window being destroyed.
    qApp->removeEventFilter(this);
    // The player renders into pan1: it closes before its panel goes.
    FFPlayer->PlayerStop(true);
    if (vorlin::widgets::ThemeManager::mainTheme() == suiFileTheme1)
        vorlin::widgets::ThemeManager::setMainTheme(nullptr);
}

void TfrmMain::createParts() {
    // Each part is connected once the ones it uses exist; none uses a part made after it.
    preview_ = std::make_unique<MainPreview>(*this, this);
    jobs_ = std::make_unique<MainJobs>(*this, *preview_, this);
    formats_ = std::make_unique<MainFormats>(*this, *jobs_, this);
    run_ = std::make_unique<MainRun>(*this, *preview_, *jobs_, *formats_, this);
    edit_ = std::make_unique<MainEdit>(*this, *preview_, this);
    // Controls are connected only after all five parts exist; if two parts connect the same
    // signal, Qt calls their slots in this connection order.
    jobs_->connectControls();
    run_->connectControls();
    formats_->connectControls();
    preview_->connectControls();
    edit_->connectControls();
}

QString TfrmMain::SupportURL() {
    // Built from a constant, so it needs no global object and still works after closing has reset
    // it.
    return kWebSiteUrl + "support.htm";
}

void TfrmMain::createControls() {
    // Tool buttons: icon above text, in one row under the menu bar.
    const auto toolButton = [this](const char* name, const QString& text,
                                   QStyle::StandardPixmap icon) {
        // Each tool button gets the same icon size, minimum size and flat look; the ampersand in
        // its text gives it an Alt shortcut.
        auto* b = named(new QToolButton(this), name);
        b->setText(text);
        b->setIcon(style()->standardIcon(icon));
        b->setIconSize(QSize(24, 24));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setMinimumSize(62, 48);
        b->setAutoRaise(true);
        return b;
    };
    btnAdd = toolButton("btnAdd", "&Add", QStyle::SP_FileDialogNewFolder);
    btnRemove = toolButton("btnRemove", "&Remove", QStyle::SP_DialogDiscardButton);
    btnClear = toolButton("btnClear", "&Clear", QStyle::SP_DialogResetButton);
    BtnEdit = toolButton("BtnEdit", "&Edit", QStyle::SP_FileDialogDetailedView);
    btnStart = toolButton("btnStart", "&Start", QStyle::SP_MediaPlay);
    btnExit = toolButton("btnExit", "E&xit", QStyle::SP_DialogCloseButton);
    btnSettings = toolButton("btnSettings", "&Settings", QStyle::SP_FileDialogContentsView);
    btnRemove->setEnabled(false);
    btnClear->setEnabled(false);
    btnStart->setEnabled(false);
    // Exit goes through close(), so it meets the same confirmation in closeEvent as the window's
    // close box.
    connect(btnExit, &QToolButton::clicked, this, &QWidget::close);

    lvFiles = new TJobListView(this);
    lvFiles->setAccessibleName("Files to convert");
    CCAVC = new MediaConverter(this);
    CCAVC->setObjectName("CCAVC");
    CCAVC->SetPreviewBitmap(true);

    suiGroupBox1 = named(new QGroupBox("Preview", this), "suiGroupBox1");
    pan1 = named(new vorlin::widgets::VideoSurface(suiGroupBox1), "pan1");
    // The panel grows with the window from this size on (see resizeEvent); the player draws
    // at the panel's size.
    pan1->setMinimumSize(kPanelWidth, kPanelHeight);
    pan1->setPreferredSize(QSize(kPanelWidth, kPanelHeight));
    pan1->setBackgroundColor(Qt::gray);
    trcPreview = named(new vorlin::widgets::SeekBar(suiGroupBox1), "trcPreview");
    trcPreview->setTickPosition(QSlider::NoTicks);
    lblTime = named(new QLabel("00:00:00", suiGroupBox1), "lblTime");
    lblPTS = named(new QLabel("00:00:00", suiGroupBox1), "lblPTS");
    lblPTS->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Icon-only buttons say what they do to a screen reader.
    const auto mediaButton = [this](const char* name, const QString& hint,
                                    QStyle::StandardPixmap icon, const QString& spoken) {
        auto* b = named(new QToolButton(suiGroupBox1), name);
        b->setIcon(style()->standardIcon(icon));
        b->setToolTip(hint);
        b->setAccessibleName(spoken);
        b->setAutoRaise(true);
        return b;
    };
    imgbtnPlay = mediaButton("imgbtnPlay", "play", QStyle::SP_MediaPlay, "Play");
    imgbtnPAuse = mediaButton("imgbtnPAuse", "pause", QStyle::SP_MediaPause, "Pause");
    imgbtnStop = mediaButton("imgbtnStop", "stop", QStyle::SP_MediaStop, "Stop");
    imgbtnSnap = mediaButton("imgbtnSnap", "capture image", QStyle::SP_DesktopIcon, "Snapshot");
    ckMute = named(new QCheckBox("Mute", suiGroupBox1), "ckMute");
    trcVolume = named(new QSlider(Qt::Horizontal, suiGroupBox1), "trcVolume");
    trcVolume->setAccessibleName("Volume");
    trcPreview->setAccessibleName("Position");
    // The volume spans 0 to 128; readSettingsAtShow sets the same range again before restoring the
    // stored value.
    trcVolume->setRange(0, 128);
    trcVolume->setPageStep(2);
    trcVolume->setSingleStep(1);
    FFPlayer = new MediaPlayer(this);
    FFPlayer->setObjectName("FFPlayer");

    lblFormat = named(new QLabel("Output Format:", this), "lblFormat");
    edt1 = named(new QLineEdit(this), "edt1");
    edt1->setReadOnly(true);
    edt1->setCursor(Qt::ArrowCursor);
    edt1->setTextMargins(4, 2, 20, 0);
    edt1->setAccessibleName("Output Format");
    lblFormat->setBuddy(edt1);
    edt1->setStyleSheet("background: rgb(246, 247, 248);");
    imgbtn1 = vorlin::formats::TFormatChooser::makeFieldButton(edt1);
    lst1 = new vorlin::formats::TFormatList(this);
    // The format list starts hidden; the event filter and deactivation hide it again whenever it
    // is showing.
    lst1->setVisible(false);
    btnOptions = named(new QPushButton("Settings", this), "btnOptions");
    cbOutputFormat = named(new QComboBox(this), "cbOutputFormat");
    // cbOutputFormat stays hidden; FormShow clears it and readSettingsAtShow gives it the stored
    // index on each show.
    cbOutputFormat->setVisible(false);

    lblFolder = named(new QLabel("Output Folder:", this), "lblFolder");
    edDirectory = named(new QLineEdit(this), "edDirectory");
    edDirectory->setAccessibleName("Output Folder");
    lblFolder->setBuddy(edDirectory);
    btnBrows = named(new QPushButton("&Browse", this), "btnBrows");
    btnOpen = named(new QPushButton("&Open", this), "btnOpen");

    SpeedButton1 = named(new QPushButton("&Start", this), "SpeedButton1");
    SpeedButton1->setMinimumSize(132, 60);
    SpeedButton1->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));

    mmoLog = named(new QPlainTextEdit(this), "mmoLog");
    mmoLog->setReadOnly(true);
    // mmoLog stays hidden and collects the settings warnings and library-load errors from
    // FormCreate; Stop, Pause and Resume below are the hidden buttons MainRun answers.
    mmoLog->setVisible(false);
    btnStop = named(new QPushButton("Stop", this), "btnStop");
    btnStop->setVisible(false);
    btnPause = named(new QPushButton("Pause", this), "btnPause");
    btnPause->setVisible(false);
    btnResume = named(new QPushButton("Resume", this), "btnResume");
    btnResume->setVisible(false);
}

void TfrmMain::layOutControls() {
    // The row order Add, Edit, Remove, Clear, Settings, Start, Exit differs from creation order
    // and matches the tab order below.
    auto* tools = new QHBoxLayout;
    tools->setSpacing(4);
    for (QToolButton* b : {btnAdd, BtnEdit, btnRemove, btnClear, btnSettings, btnStart, btnExit})
        tools->addWidget(b);
    // The trailing stretch keeps the buttons packed to the left when the window widens.
    tools->addStretch(1);

    auto* preview = new QVBoxLayout(suiGroupBox1);
    preview->setContentsMargins(4, 4, 4, 4);
    preview->setSpacing(4);
    preview->addWidget(pan1, 0, Qt::AlignHCenter);
    preview->addWidget(trcPreview);
    auto* times = new QHBoxLayout;
    times->addWidget(lblTime);
    times->addStretch(1);
    times->addWidget(lblPTS);
    preview->addLayout(times);
    auto* playback = new QHBoxLayout;
    playback->setSpacing(2);
    for (QWidget* w :
         std::initializer_list<QWidget*>{imgbtnPlay, imgbtnPAuse, imgbtnStop, imgbtnSnap, ckMute})
        playback->addWidget(w);
    playback->addWidget(trcVolume, 1);
    preview->addLayout(playback);
    // The bottom stretch keeps the preview controls at the top when the box is taller than they
    // need.
    preview->addStretch(1);

    // The job list takes the room the window gains.
    auto* middle = new QHBoxLayout;
    middle->addWidget(lvFiles, 1);
    // With stretch 0 the preview box keeps only the width it needs and the list takes the rest.
    middle->addWidget(suiGroupBox1, 0);

    auto* fields = new QGridLayout;
    fields->addWidget(lblFormat, 0, 0);
    fields->addWidget(edt1, 0, 1);
    fields->addWidget(btnOptions, 0, 2);
    fields->addWidget(lblFolder, 1, 0);
    fields->addWidget(edDirectory, 1, 1);
    fields->addWidget(btnBrows, 1, 2);
    fields->addWidget(btnOpen, 1, 3);
    // SpeedButton1 spans both field rows in column 4; column 1, holding the two fields, takes the
    // extra width.
    fields->addWidget(SpeedButton1, 0, 4, 2, 1);
    fields->setColumnStretch(1, 1);

    // Tab goes in reading order: the tool row, the list, the preview, the fields, Start.
    QWidget* const reading[] = {
        btnAdd,    BtnEdit,    btnRemove,  btnClear,    btnSettings, btnStart,   btnExit,
        lvFiles,   trcPreview, imgbtnPlay, imgbtnPAuse, imgbtnStop,  imgbtnSnap, ckMute,
        trcVolume, edt1,       btnOptions, edDirectory, btnBrows,    btnOpen,    SpeedButton1};
    // Each pass links one widget to the next, so the 21 entries give 20 links from btnAdd to
    // SpeedButton1.
    for (size_t i = 1; i < std::size(reading); ++i)
        setTabOrder(reading[i - 1], reading[i]);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(8, 0, 8, 8);
    // Given as the layout's menu bar, mainMenu sits above everything else the layout holds.
    page->setMenuBar(mainMenu);
    page->addLayout(tools);
    // Only the middle row stretches, so extra height goes to the job list and the preview box.
    page->addLayout(middle, 1);
    page->addLayout(fields);
}

void TfrmMain::createMenus() {
    // The menu bar is created here, before layOutControls, which places it.
    mainMenu = named(new QMenuBar(this), "MainMenu1");

    fileMenu = named(mainMenu->addMenu("&File"), "File1");
    addFilesAction = fileMenu->addAction("&Add");
    removeFilesAction = fileMenu->addAction("&Remove");
    clearListAction = fileMenu->addAction("&Clear");
    fileMenu->addSeparator();
    settingsAction = fileMenu->addAction("Se&ttings");
    startAction = fileMenu->addAction("&Start");
    fileMenu->addSeparator();
    exitAction = fileMenu->addAction("&Exit");
    connect(exitAction, &QAction::triggered, this, &QWidget::close);

    editMenu = named(mainMenu->addMenu("&Edit"), "Edit2");
    cropAction = editMenu->addAction("&Crop");
    trimAction = editMenu->addAction("&Trim");
    effectsAction = editMenu->addAction("&Video Effect && Water Mark");
    // The effects entries are created hidden, here and in the list pop-up.
    effectsAction->setVisible(false);
    editMenu->addSeparator();
    checkAllAction = editMenu->addAction("Check &All"); // C belongs to Crop
    uncheckAllAction = editMenu->addAction("&Uncheck All");
    reverseCheckAction = editMenu->addAction("&Reverse Check");
    checkAction = editMenu->addAction("C&heck");
    uncheckAction = editMenu->addAction("U&ncheck");

    toolsMenu = named(mainMenu->addMenu("&Tools"), "Tools1");
    preferenceAction = toolsMenu->addAction("&Preference");
    skinMenu = named(toolsMenu->addMenu("&Skin"), "Skin1");
    for (int i = 0; i < vorlin::widgets::kSkinCount; ++i) {
        QAction* item = skinMenu->addAction(vorlin::widgets::skinColors(i)->name);
        // Names follow "Skin" + (i+1) + "1": i = 0 gives Skin11 and i = 6 gives Skin71.
        item->setObjectName(QString("Skin%1").arg(i + 1) + "1");
        item->setCheckable(true);
        // Qt toggles a checkable item before reporting the click; undo that so the handler
        // sees the state the user clicked on.
        connect(item, &QAction::triggered, this, [this, item, i](bool checked) {
            // Example: clicking the checked current skin, Qt unchecks it and checked is false;
            // setChecked(true) restores it and SkinClick returns. Clicking another skin, checked
            // is true; it is unchecked again, then SkinClick applies the theme and checks it.
            item->setChecked(!checked);
            SkinClick(i);
        });
        SkinItems[static_cast<size_t>(i)] = item;
    }
    // Each time the menu opens, the item of the stored skin is checked.
    connect(skinMenu, &QMenu::aboutToShow, this, &TfrmMain::Skin1Click);

    helpMenu = named(mainMenu->addMenu("&Help"), "Help1");
    helpAction = helpMenu->addAction("&Help");
    webSiteAction = helpMenu->addAction("&Web Site");
    supportAction = helpMenu->addAction("&Support and Contact");
    helpMenu->addSeparator();
    aboutAction = helpMenu->addAction("&About");
    connect(helpAction, &QAction::triggered, this, &TfrmMain::Help2Click);
    connect(webSiteAction, &QAction::triggered, this, &TfrmMain::WebSite1Click);
    connect(supportAction, &QAction::triggered, this, &TfrmMain::Support1Click);
    connect(aboutAction, &QAction::triggered, this, &TfrmMain::About1Click);

    listMenu = named(new QMenu(this), "suiPopupMenu1");
    popAddAction = listMenu->addAction("Add");
    popRemoveAction = listMenu->addAction("Remove");
    popClearAction = listMenu->addAction("Clear");
    listMenu->addSeparator();
    popCropAction = listMenu->addAction("&Crop");
    popTrimAction = listMenu->addAction("&Trim");
    popEffectsAction = listMenu->addAction("&Video Effect && Water Mark");
    popEffectsAction->setVisible(false);
    popInfoAction = listMenu->addAction("Video Information");
    listMenu->addSeparator();
    popStartAction = listMenu->addAction("Start");
}

void TfrmMain::FormCreate() {
    // The global object is made only now, after the parts; FormShow and several menu handlers
    // check it because a confirmed close resets it.
    GlobalObj = std::make_unique<TGlobalObject>();
    const QString dataFolder = GlobalObj->SpecialFolder(vorlin::platform::kCommonAppDataFolder);
    GlobalObj->SetSettingsFile(dataFolder + "vorlinmovmp4converter.ini");
    GlobalObj->SetFormatFile(dataFolder + "vorlinmovmp4format.ini");
    GlobalObj->SetProductTitle("Vorlin MOV to MP4 Converter");
    GlobalObj->SetVersionText(" ver 1.10 ");
    GlobalObj->SetHelpURL(kHelpUrl);
    GlobalObj->SetWebSiteURL(kWebSiteUrl);
    vorlin::widgets::setApplicationTitle(GlobalObj->ProductTitle());

    // The delivered profile and a first settings file when they are not there yet, and a
    // damaged settings file healed.
    const vorlin::formats::SettingsCheck settingsCheck =
        vorlin::formats::prepareSettingsFiles(GlobalObj->SettingsFile(), GlobalObj->FormatFile());
    // Warnings and the error go to the hidden log, not a dialog, and startup goes on even when ok
    // is false.
    for (const QString& warning : settingsCheck.warnings)
        mmoLog->appendPlainText(warning);
    if (!settingsCheck.ok)
        mmoLog->appendPlainText(settingsCheck.error);

    // A missing skinIndex gives theme 0.
    const int skin = IniFile(GlobalObj->SettingsFile()).readInteger(kSettings, "skinIndex", 0);
    suiFileTheme1->setTheme(skin); // out-of-range values keep the design theme
    suiFileTheme1->applyTo(this);
    // The job list takes the index the theme manager ended up with, so an out-of-range stored
    // value never reaches it.
    lvFiles->setThemeIndex(suiFileTheme1->theme());

    VorlinApplication::setExceptionHandler(
        [this](QObject*, std::exception_ptr error) { AppException(this, error); });

    loadMediaLibraries();
}

void TfrmMain::loadMediaLibraries() {
    // Libraries already loaded in this process are not loaded again.
    if (FFmpegLibraryCheck::FFmpegLibrariesLoaded())
        return;
    // They are looked for in a LibAV folder beside the executable; a failure only logs the
    // loader's error and the window still opens.
    const QString folder = QApplication::applicationDirPath() + "/LibAV";
    if (!FFmpegLibraryCheck::LoadFFmpegLibraries(folder))
        mmoLog->appendPlainText(FFmpegLibraryCheck::LoaderLastError());
}

void TfrmMain::resizeEvent(QResizeEvent* event) {
    // The base handler runs first; then grownPanel works out the panel's preferred size from the
    // window size, the design window size and the design panel size.
    QWidget::resizeEvent(event);
    pan1->setPreferredSize(vorlin::widgets::grownPanel(size(), QSize(kWidth, kHeight),
                                                       QSize(kPanelWidth, kPanelHeight)));
}

void TfrmMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous shows come from the window system, such as restoring a minimized window; only
    // show() calls, the first one and the one after a skin change, rerun FormShow.
    if (!event->spontaneous())
        FormShow();
}

void TfrmMain::FormShow() {
    // Showing again (after a skin change) starts from a stopped preview.
    FFPlayer->PlayerStop(true);
    preview_->showPreviewStopped();
    jobs_->forgetPendingPlay();
    // The cached frame is dropped so the progress dialog shows no picture from before.
    PreviewFrame = QImage();
    cbOutputFormat->clear();
    // GlobalObj is null after a confirmed close; then only the preview reset, the cleared combo
    // box and the columns remain.
    if (GlobalObj) {
        readSettingsAtShow();
        restoreWindowPlace();
    }
    buildListColumns();
    if (GlobalObj) {
        // Replaces the fixed version text FormCreate set before the title is built from it.
        GlobalObj->SetVersionText(GlobalObj->FileVersionText());
        setWindowTitle(GlobalObj->ProductTitle() + GlobalObj->VersionText());
        FormatChooser->BuildFormatList();
    }
}

void TfrmMain::readSettingsAtShow() {
    IniFile ini(GlobalObj->SettingsFile());
    cbOutputFormat->setCurrentIndex(ini.readInteger(kSettings, "OutPutFormat", 0));
    // checkedFolder may write the default folder back to the settings file, so both folders can
    // change here.
    OutputFolder = vorlin::app::checkedFolder(this, "OutPutDir");
    SnapshotFolder = vorlin::app::checkedFolder(this, "SnapOutPutDir");
    edDirectory->setText(OutputFolder);
    // The folder field gets the window palette's Light colour as its background.
    QPalette light = edDirectory->palette();
    light.setColor(QPalette::Base, palette().color(QPalette::Light));
    edDirectory->setPalette(light);
    FormatCode = ini.readString(kSettings, "FormatCode", "1");
    FormatName = ini.readString(kSettings, "FormatName", "iPod Video MPEG-4");

    const int volume = ini.readInteger(kSettings, "volume", 0);
    trcVolume->setRange(0, 128);
    // Stored values outside 0 to 128 become 64; a missing key gives 0, so the preview starts at
    // zero volume.
    trcVolume->setValue(volume < 0 || volume > 128 ? 64 : volume);
    // What the slider shows is what plays, also when its position did not change.
    preview_->trcVolumeChange();
    const int mute = ini.readInteger(kSettings, "mute", 0);
    // Only 1 or 0 changes the box; any other stored value leaves it as it was.
    if (mute == 1)
        ckMute->setChecked(true);
    else if (mute == 0)
        ckMute->setChecked(false);
}

void TfrmMain::restoreWindowPlace() {
    if (placed_)
        return; // showing again after a skin change keeps where the user put the window
    placed_ = true;
    IniFile ini(GlobalObj->SettingsFile());
    std::optional<QRect> stored;
    const QString keys[] = {"windowLeft", "windowTop", "windowWidth", "windowHeight"};
    // The stored rectangle is used only when all four keys exist; with one missing, windowPlace
    // gets no stored place.
    if (std::all_of(std::begin(keys), std::end(keys),
                    [&](const QString& key) { return ini.valueExists(kSettings, key); }))
        stored =
            QRect(ini.readInteger(kSettings, keys[0], 0), ini.readInteger(kSettings, keys[1], 0),
                  ini.readInteger(kSettings, keys[2], 0), ini.readInteger(kSettings, keys[3], 0));
    // The primary screen's available area goes first, then those of the other screens.
    QList<QRect> screens;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary)
        screens << primary->availableGeometry();
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != primary)
            screens << screen->availableGeometry();
    // The minimum is at least 1 by 1, and the preferred size is the design size kWidth by kHeight
    // grown to that minimum.
    const QSize minimum = minimumSizeHint().expandedTo(QSize(1, 1));
    const QSize preferred = QSize(kWidth, kHeight).expandedTo(minimum);
    setGeometry(vorlin::widgets::windowPlace(stored, minimum, preferred, screens));
}

void TfrmMain::storeWindowPlace() {
    // Not worth a question on the way out: when the file refuses, the next start opens centred.
    const QRect place = normalGeometry().isValid() ? normalGeometry() : geometry();
    IniFile ini(GlobalObj->SettingsFile());
    ini.writeString(kSettings, "windowLeft", QString::number(place.x()));
    ini.writeString(kSettings, "windowTop", QString::number(place.y()));
    ini.writeString(kSettings, "windowWidth", QString::number(place.width()));
    ini.writeString(kSettings, "windowHeight", QString::number(place.height()));
}

void TfrmMain::buildListColumns() {
    lvFiles->BuildColumns();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    // After FormCloseQuery has agreed once, closeConfirmed_ lets later close events through
    // without asking again.
    if (closeConfirmed_ || FormCloseQuery()) {
        event->accept();
        return;
    }
    event->ignore();
}

bool TfrmMain::FormCloseQuery() {
    // Answering no cancels the close with nothing saved or stopped.
    if (!vorlin::widgets::dialogs().ask(this, "Warning", "Do you really want to exit?"))
        return false;
    // These steps run while GlobalObj still exists; storeWindowPlace reads the settings file path
    // through it, so the reset comes last.
    FormatChooser->SaveGroupStates();
    storeWindowPlace();
    // No late progress or termination notice may reach a window on its way out.
    run_->detach();
    preview_->imgbtnStopClick();
    PreviewFrame = QImage();
    // TaskRows is empty only when no run goes on, so clearing it marks the run as over.
    TaskRows.clear();
    GlobalObj.reset();
    closeConfirmed_ = true;
    return true;
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    ApplicationEvents1Message(watched, event);
    return false; // never marked as handled
}

void TfrmMain::ApplicationEvents1Message(QObject* watched, QEvent* event) {
    if (!watched->isWidgetType())
        return;
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
        type != QEvent::MouseButtonRelease)
        return;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // The widget under the pointer is used rather than the watched object, because the filter also
    // sees the event as it passes to parents; the watched object is the fallback when nothing is
    // under the pointer.
    QWidget* control = QApplication::widgetAt(mouse->globalPosition().toPoint());
    if (!control)
        control = static_cast<QWidget*>(watched);
    const QString name = control->objectName();
    // A left press anywhere outside the format chooser's controls closes its open list.
    if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
        if (!vorlin::formats::isChooserControlName(name) && lst1->isVisible())
            lst1->hide();
    }
    // A release reaches the filter once for the widget that takes it; the parents it may be
    // passed on to must not seek again.
    if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton &&
        watched == control) {
        if (control == trcPreview)
            preview_->trcPreviewMouseUp();
        else if (control == trcVolume)
            preview_->trcVolumeMouseUp();
    }
    // Any press, move or release over edt1 scrolls its text back to the start.
    if (name.compare("edt1", Qt::CaseInsensitive) == 0)
        edt1->setCursorPosition(0);
}

void TfrmMain::ApplicationEvents1Deactivate() {
    if (lst1->isVisible())
        lst1->hide();
}

void TfrmMain::Skin1Click() {
    // After a confirmed close there is no settings file to read.
    if (!GlobalObj)
        return;
    const int index = IniFile(GlobalObj->SettingsFile()).readInteger(kSettings, "skinIndex", 0);
    // Only an index inside the skin count checks an item; the other items keep their state.
    if (index >= 0 && index < vorlin::widgets::kSkinCount)
        SkinItems[static_cast<size_t>(index)]->setChecked(true);
}

void TfrmMain::SkinClick(int index) {
    // The item's state is the one it had before the click, so a checked item means the current
    // skin and nothing happens.
    QAction* item = SkinItems[static_cast<size_t>(index)];
    if (item->isChecked())
        return;
    // Hiding and showing around the theme change makes showEvent run FormShow again, which stops
    // the preview and rereads settings, while restoreWindowPlace keeps the position.
    hide();
    suiFileTheme1->setTheme(index);
    suiFileTheme1->applyTo(this);
    lvFiles->setThemeIndex(index);
    // Exactly one skin item is left checked.
    for (QAction* other : SkinItems)
        other->setChecked(other == item);
    show();
    // The choice is stored only while GlobalObj exists; if the file refuses it, storeSetting warns
    // and the new theme still applies.
    if (GlobalObj)
        vorlin::app::storeSetting(this, "skinIndex", QString::number(index));
}

void TfrmMain::Help2Click() {
    // Needs GlobalObj for the help address.
    if (GlobalObj)
        vorlin::platform::shell().openUrl(GlobalObj->HelpURL());
}

void TfrmMain::WebSite1Click() {
    if (GlobalObj)
        vorlin::platform::shell().openUrl(GlobalObj->WebSiteURL());
}

void TfrmMain::Support1Click() {
    vorlin::platform::shell().openUrl(SupportURL());
}

void TfrmMain::About1Click() {
    // The About dialog is made once, as a child of this window, and shown modally on every click.
    if (!frmAbout_)
        frmAbout_ = new TfrmAbout(this);
    frmAbout_->exec();
}

#include "widgets/Dialogs.h"
#include "widgets/ThemeManager.h"
#include "widgets/WindowPlace.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSet>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

using namespace vorlin::widgets;

TEST(FileFilter, WindowsStyleFilterBecomesQtFilterWithUpperCaseVariants) {
    // The patterns inside the parentheses become space-separated with upper-case copies added;
    // each "|"-separated pair becomes one filter, joined by ";;", and "*.*" gets no copy.
    EXPECT_EQ(qtFileFilter("Quick Time files (*.mov,*.qt)|*.mov;*.qt"),
              "Quick Time files (*.mov *.MOV *.qt *.QT)");
    EXPECT_EQ(qtFileFilter("Pictures (*.bmp)|*.bmp|All (*.*)|*.*"),
              "Pictures (*.bmp *.BMP);;All (*.*)");
}

TEST(WindowPlace, StoredPlacesAreKeptOnlyWhereTheUserCanReachThem) {
    const QList<QRect> screens = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    const QSize minimum(786, 480);
    const QSize preferred(800, 500);
    // Centring uses the screen and size: with nothing stored, ((1920 - 800) / 2, (1080 - 500) / 2)
    // = (560, 290). A screen smaller than the minimum gives (640 - 786) / 2 = -73 and (400 - 480)
    // / 2 = -40. With no screen at all, the window sits at the origin with the preferred size.
    struct {
        const char* what;
        std::optional<QRect> stored;
        QList<QRect> screens;
        QRect expected;
    } cases[] = {
        {"nothing stored: centred on the first screen", std::nullopt, screens,
         QRect(560, 290, 800, 500)},
        {"stored on the first screen", QRect(40, 60, 1000, 700), screens, QRect(40, 60, 1000, 700)},
        {"stored on the second screen", QRect(2000, 100, 900, 600), screens,
         QRect(2000, 100, 900, 600)},
        {"smaller than the minimum grows", QRect(40, 60, 300, 200), screens,
         QRect(40, 60, 786, 480)},
        {"larger than its screen shrinks to it", QRect(0, 0, 4000, 3000), screens,
         QRect(0, 0, 1920, 1080)},
        {"a screen that is gone: centred again", QRect(3400, 200, 900, 600), screens,
         QRect(510, 240, 900, 600)},
        {"title above the screen: centred again", QRect(100, -20, 900, 600), screens,
         QRect(510, 240, 900, 600)},
        {"an empty stored size counts as none", QRect(40, 60, 0, 0), screens,
         QRect(560, 290, 800, 500)},
        {"a screen smaller than the minimum keeps the minimum",
         std::nullopt,
         {QRect(0, 0, 640, 400)},
         QRect(-73, -40, 786, 480)},
        {"no screen known", std::nullopt, {}, QRect(0, 0, 800, 500)},
    };
    // A stored x of 3400 lies beyond the second screen's right edge at 3200, and a top of -20 lies
    // above the screen; in both cases the stored 900x600 is centred on the first screen at (510,
    // 240).
    for (const auto& c : cases)
        EXPECT_EQ(windowPlace(c.stored, minimum, preferred, c.screens), c.expected) << c.what;
}

TEST(WindowPlace, APicturePanelGrowsWithItsWindowAndKeepsItsShape) {
    const QSize designed(786, 480), base(256, 183);
    struct {
        QSize window;
        QSize expected;
    } cases[] = {
        {{786, 480}, {256, 183}},  // as designed
        {{600, 400}, {256, 183}},  // never below the base
        {{1186, 480}, {256, 183}}, // wider only: the height allows no more
        {{786, 880}, {256, 183}},  // taller only: the width allows no more
        {{1186, 880}, {456, 325}}, // half the width gained: 256 + 200
        {{1986, 780}, {675, 482}}, // the height gained decides: (183 + 300) * 256 / 183
    };
    // The expected values grow the base by half the width gained and by all the height gained, and
    // the smaller growth decides. For 1986x780, half the width gain is 600 (856 wide) while the
    // height gain of 300 gives 483 high, so width becomes 483 * 256 / 183 = 675 and height 675 *
    // 183 / 256 = 482.
    for (const auto& c : cases)
        EXPECT_EQ(grownPanel(c.window, designed, base), c.expected)
            << c.window.width() << "x" << c.window.height();
}

TEST(Skins, SevenDistinctThemesWithTheListTints) {
    QSet<QRgb> accents;
    const char* names[] = {"Default", "Gray", "Orange", "Purple", "Red", "Green", "Light blue"};
    // The names array holds seven entries, matched by index against skinColors; accents go into a
    // set so that any duplicate would shrink its size.
    for (int i = 0; i < kSkinCount; ++i) {
        ASSERT_NE(skinColors(i), nullptr);
        EXPECT_EQ(skinColors(i)->name, names[i]);
        accents.insert(skinColors(i)->accent.rgb());
    }
    EXPECT_EQ(accents.size(), kSkinCount);
    EXPECT_EQ(skinColors(7), nullptr);
    EXPECT_EQ(skinColors(-1), nullptr);
    EXPECT_EQ(oddRowColor(0), QColor(226, 230, 246));
    EXPECT_EQ(oddRowColor(5), QColor(226, 247, 225));
    EXPECT_EQ(oddRowColor(6), QColor(225, 240, 247));
    // An index outside the skins gives the neutral grey (235, 235, 235).
    EXPECT_EQ(oddRowColor(-1), QColor(235, 235, 235));
}

TEST(Skins, TheButtonWithTheFocusShowsIt) {
    for (int skin = 0; skin < kSkinCount; ++skin) {
        SCOPED_TRACE(skin);
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        auto* push = new QPushButton("Push", &window);
        auto* start = new QPushButton("Start", &window);
        start->setObjectName("SpeedButton1");
        auto* tool = new QToolButton(&window);
        tool->setText("Tool");
        tool->setAutoRaise(true);
        // "Other" gives each tested button something to lose focus to before the grab without
        // focus.
        auto* other = new QPushButton("Other", &window);
        for (QWidget* w : {static_cast<QWidget*>(push), static_cast<QWidget*>(start),
                           static_cast<QWidget*>(tool), static_cast<QWidget*>(other)}) {
            w->setFocusPolicy(Qt::StrongFocus);
            layout->addWidget(w);
        }
        ThemeManager theme;
        theme.setTheme(skin);
        theme.applyTo(&window);
        window.show();
        // Qt gives a widget focus only inside the active window, so the window is activated before
        // setFocus.
        QApplication::setActiveWindow(&window);
        for (QWidget* button : {static_cast<QWidget*>(push), static_cast<QWidget*>(start),
                                static_cast<QWidget*>(tool)}) {
            other->setFocus();
            const QImage without = button->grab().toImage();
            button->setFocus();
            ASSERT_TRUE(button->hasFocus());
            // The button's picture with focus must differ from its picture without it.
            EXPECT_NE(button->grab().toImage(), without) << button->metaObject()->className();
        }
    }
}

TEST(Skins, OutOfRangeKeepsThemeAndDialogsFollowTheMainTheme) {
    ThemeManager main;
    EXPECT_EQ(main.theme(), 0);
    // An index out of range returns false and leaves the theme as it was.
    EXPECT_FALSE(main.setTheme(7));
    EXPECT_EQ(main.theme(), 0);
    EXPECT_TRUE(main.setTheme(4));

    QDialog dialog;
    // With no main theme registered, applyMainTheme leaves the dialog without a vorlinTheme
    // property.
    ThemeManager::applyMainTheme(&dialog); // no main theme registered yet: untouched
    EXPECT_FALSE(dialog.property("vorlinTheme").isValid());
    ThemeManager::setMainTheme(&main);
    ThemeManager::applyMainTheme(&dialog);
    EXPECT_EQ(dialog.property("vorlinTheme").toInt(), 4);
    EXPECT_EQ(dialog.palette().color(QPalette::Window), skinColors(4)->window);
    // Clearing the global registration keeps later tests from seeing this local manager.
    ThemeManager::setMainTheme(nullptr);
}

TEST(DialogRecorder, AnswersFromQueuesAndRecordsTexts) {
    ScopedDialogRecorder rec;
    rec->answers = {true};
    // Answers are taken from the front of the queue; once it is empty, ask answers No.
    EXPECT_TRUE(dialogs().ask(nullptr, "Warning", "Sure?"));
    EXPECT_FALSE(dialogs().ask(nullptr, "Warning", "Again?")); // empty queue answers No
    dialogs().warn(nullptr, "Warning", "Careful");
    EXPECT_EQ(rec->messages(), QStringList{"Careful"});
    // The recorder returns no files for a file chooser.
    EXPECT_TRUE(dialogs().chooseFiles(nullptr, "Open", "/", "*.mov").isEmpty());
}

} // namespace

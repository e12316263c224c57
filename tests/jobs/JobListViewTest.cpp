// The job list driven as a user drives it: mouse events go through the window system layer
// (press, release and the double click Qt makes of two quick presses), at the drawn box.
#define QTEST_QPA_MOUSE_HANDLING
#include "jobs/windows/JobListView.h"

#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

class JobListViewTest : public testing::Test {
protected:
    void SetUp() override {
        list = std::make_unique<TJobListView>();
        list->BuildColumns();
        for (const char* name : {"/a/one.mov", "/a/two.mov", "/a/three.mov"}) {
            TlvFilesRecord record;
            record.SourceFile = name;
            list->addTopLevelItem(new TJobItem(record));
        }
        list->resize(500, 200);
        list->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list.get()));
    }
    // The middle of the drawn check box of a row, and a point on its caption beside the box.
    QPoint box(int row) const {
        const QRect r = list->visualItemRect(list->row(row));
        const int left = list->header()->sectionViewportPosition(0) + 1;
        return QPoint(left + 8, r.center().y());
    }
    QPoint beside(int row) const { return box(row) + QPoint(60, 0); }
    // Each step waits past the double-click interval, so single clicks stay single.
    void click(const QPoint& at) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at, 600);
        QApplication::processEvents();
    }
    std::vector<bool> marks() const {
        std::vector<bool> out;
        for (int i = 0; i < list->rowCount(); ++i)
            out.push_back(list->row(i)->checked());
        return out;
    }
    std::unique_ptr<TJobListView> list;
};

TEST_F(JobListViewTest, ClickOnTheBoxTogglesItOnceAndBesideItSelectsOnly) {
    ASSERT_EQ(marks(), (std::vector<bool>{true, true, true}));
    click(box(1));
    EXPECT_EQ(marks(), (std::vector<bool>{true, false, true}));
    click(box(1));
    EXPECT_EQ(marks(), (std::vector<bool>{true, true, true}));

    // Press and release apart: the press on the box decides, the release changes nothing.
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, box(2), 600);
    QApplication::processEvents();
    EXPECT_EQ(marks(), (std::vector<bool>{true, true, false}));
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, box(2), 50);
    QApplication::processEvents();
    EXPECT_EQ(marks(), (std::vector<bool>{true, true, false}));

    click(beside(0));
    EXPECT_EQ(marks(), (std::vector<bool>{true, true, false}));
    EXPECT_EQ(list->selectedIndex(), 0);
}

TEST_F(JobListViewTest, DoubleClickOnTheBoxCountsAsTwoClicks) {
    QSignalSpy doubleClicks(list.get(), &TJobListView::rowDoubleClicked);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, box(0), 600);
    QApplication::processEvents();
    // Two presses on the box: unticked and ticked again, as two single clicks would; it is
    // not the list's double click (which starts the preview).
    EXPECT_EQ(marks(), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(doubleClicks.count(), 0);
    click(box(0));
    EXPECT_EQ(marks(), (std::vector<bool>{false, true, true}));

    // A double click beside the box leaves the marks and is the list's double click.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, beside(2), 600);
    QApplication::processEvents();
    EXPECT_EQ(marks(), (std::vector<bool>{false, true, true}));
    EXPECT_GE(doubleClicks.count(), 1);
    EXPECT_EQ(list->selectedIndex(), 2);
}

} // namespace

#include "jobs/windows/WinProgress.h"

#include "media/convert/MediaConverter.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QRegularExpression>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace {

constexpr int64_t kSecond = 1'000'000;

struct Shown {
    int64_t seconds = -1;
    double speed = -1;
};

// "h:mm:ss  (N.Nx)" as the label shows it; nothing when it shows no figures.
std::optional<Shown> parse(const QString& text) {
    static const QRegularExpression re(R"(^(\d+):(\d\d):(\d\d)  \((\d+(?:\.\d)?)x\)$)");
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return Shown{m.captured(1).toLongLong() * 3600 + m.captured(2).toLongLong() * 60 +
                     m.captured(3).toLongLong(),
                 m.captured(4).toDouble()};
}

// The dialog's own label for the time left of the whole run: empty-handed at first, then the
// run's remaining time and speed from the notices.
TEST(ProgressDialog, TimeLeftLabelShowsTheRunsRemainingTimeAndSpeed) {
    TfrmProgress dialog(nullptr, nullptr);
    dialog.setTaskLengths({20 * kSecond, 20 * kSecond});
    dialog.show();
    EXPECT_EQ(dialog.lbl6->text(), "Time Left:");
    EXPECT_EQ(dialog.lblRemaining->text(), "--:--:--");
    EXPECT_TRUE(dialog.lblRemaining->isVisible());
    // A label of its own: it covers none of the dialog's other controls.
    for (QWidget* other : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (other != dialog.lblRemaining && other != dialog.lbl6 && other->isVisible()) {
            EXPECT_FALSE(other->geometry().intersects(dialog.lblRemaining->geometry()))
                << other->objectName().toStdString();
        }
    }
    EXPECT_TRUE(dialog.rect().contains(dialog.lblRemaining->geometry()));

    // The first task converts at four times real time, whatever the machine's load.
    QElapsedTimer clock;
    clock.start();
    PProgressInfo p;
    p.TaskIndex = 0;
    p.TotalDuration = 20 * kSecond;
    while (clock.elapsed() < 2200) {
        p.CurrentDuration = 4 * clock.elapsed() * 1000;
        dialog.taskProgress(p);
        QTest::qWait(100);
    }
    auto shown = parse(dialog.lblRemaining->text());
    ASSERT_TRUE(shown) << dialog.lblRemaining->text().toStdString();
    EXPECT_NEAR(shown->speed, 4.0, 0.3);
    const double done = double(p.CurrentDuration) / kSecond;
    EXPECT_NEAR(double(shown->seconds), (40.0 - done) / 4.0, 2.0);

    dialog.close();
}

} // namespace

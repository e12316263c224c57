#pragma once

#include "app/MainJobs.h"
#include "app/MainRun.h"
#include "app/WinMain.h"
#include "jobs/windows/WinProgress.h"
#include "support/Patience.h"

#include <QTimer>
#include <QToolButton>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace vorlin::test {

// Waits until every file added has been probed (its length shown, or its row gone).
inline void waitForProbes(TfrmMain& window) {
    EXPECT_TRUE(
        QTest::qWaitFor([&window] { return window.jobs().ProbesPending() == 0; }, kPatienceMs));
}

// Presses Start and returns once the run has ended. A watchdog fails the test and closes the
// progress dialog, so a run that never ends fails instead of hanging.
inline void startAndWaitForTheEnd(TfrmMain& window) {
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&window] {
        ADD_FAILURE() << "run did not end";
        if (window.run().frmProgress)
            window.run().frmProgress->close();
    });
    watchdog.start(120000);
    window.run().btnStartClick();
    // A cancelled run's last notices arrive after the dialog has closed.
    EXPECT_TRUE(QTest::qWaitFor([&window] { return window.btnAdd->isEnabled(); }, kPatienceMs));
}

} // namespace vorlin::test

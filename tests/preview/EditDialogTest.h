#pragma once

#include "jobs/windows/JobListView.h"
#include "support/Patience.h"

#include <QString>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace vorlin::test {

// A job list and a trim or crop dialog over it, both gone after each test.
template <typename Dialog> class EditDialogTest : public testing::Test {
protected:
    void SetUp() override {
        list = std::make_unique<TJobListView>();
        list->BuildColumns();
    }
    void TearDown() override {
        dialog.reset();
        list.reset();
    }
    // A row at the end of the list for the file at `path`, named in its first cell.
    TJobItem& appendRow(const QString& path) {
        TlvFilesRecord record;
        record.SourceFile = path;
        auto* row = new TJobItem(std::move(record));
        row->setText(0, path);
        list->addTopLevelItem(row);
        return *row;
    }
    // Shows the dialog, made on first use, and waits until its player is done opening the
    // row's file (on the player's thread).
    Dialog& showDialog() {
        if (!dialog)
            dialog = std::make_unique<Dialog>(list.get());
        dialog->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog->FFPlayer->IsOpening(); }, kPatienceMs));
        return *dialog;
    }

    std::unique_ptr<TJobListView> list;
    std::unique_ptr<Dialog> dialog;
};

} // namespace vorlin::test

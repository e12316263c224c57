// Output names reserved through the converter's locked temporary file.
#include "formats/IniFile.h"
#include "formats/OutputName.h"

#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace vorlin::formats {
namespace {

class OutputReserve : public testing::Test {
protected:
    // SetUp writes the OutPutDir key before any reservation runs. ReserveOutputName is handed the
    // settings path and finds the folder through it, so a test that wants another folder must
    // rewrite the key, as the leftovers test does.
    void SetUp() override {
        settings = test::testHome() + "/settings.ini";
        out = test::testHome() + "/out";
        QDir().mkpath(out);
        ASSERT_TRUE(IniFile(settings).writeString("settings", "OutPutDir", out));
    }
    // The expected names follow one pattern: source base name, a parenthesised tag, then the
    // extension. Two reservations for /src/clip.mov give out/clip_(new).mp4 and then
    // out/clip_(new_1).mp4.
    std::optional<QString> reserve() {
        return ReserveOutputName(settings, "/src/clip.mov", ".mp4");
    }
    // name("new_1") gives out + "/clip_(new_1).mp4", the final name a reservation should return.
    QString name(const char* tail) const { return out + "/clip_(" + tail + ").mp4"; }
    // QFile's WriteOnly mode truncates, so write replaces any earlier content. An ASSERT here
    // returns only from this helper, not from the calling test.
    void write(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    QString settings, out;
};

// While a name is reserved, only its .part file exists and the final name does not. Releasing both
// leaves the folder with no files, so an empty, unwritten temporary file is removed on release.
TEST_F(OutputReserve, HeldNamesArePassedOverAndNothingAppearsUnderTheFinalName) {
    const auto first = reserve();
    const auto second = reserve();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, name("new"));
    EXPECT_EQ(*second, name("new_1"));
    EXPECT_FALSE(QFileInfo::exists(*first));
    EXPECT_TRUE(QFileInfo::exists(OutputPartName(*first)));
    ReleaseOutputName(*first);
    ReleaseOutputName(*second);
    EXPECT_EQ(QDir(out).entryList(QDir::Files), QStringList{});
}

TEST_F(OutputReserve, AnotherRunsLockIsRespectedADeadRunsFileIsTakenOver) {
    // (new) is held by a run that goes on; (new_1) was written by a run that ended without
    // finishing it (its file outlives the release, unlocked, as a killed run's does).
    const auto live = reserve();
    // (new_1) stands for a killed run's output. Once content is written, its .part survives the
    // release, unlocked, as the AWrittenTemporaryFileOutlivesItsRelease test shows.
    const auto dead = reserve();
    ASSERT_TRUE(live && dead);
    write(OutputPartName(*dead), "half a movie");
    ReleaseOutputName(*dead);

    const auto got = reserve();
    ASSERT_TRUE(got);
    // (new) is still locked by live, so it is skipped, while the unlocked (new_1) is taken over.
    EXPECT_EQ(*got, name("new_1"));
    // A size of zero shows the taken-over file was emptied, not appended to.
    EXPECT_EQ(QFileInfo(OutputPartName(*got)).size(), 0);
    ReleaseOutputName(*got);
    ReleaseOutputName(*live);
    // Its lock gone, the first name is free again.
    const auto again = reserve();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, name("new"));
    ReleaseOutputName(*again);
}

// A file under the temporary name that is not one of ours is never opened for writing,
// emptied or removed: the name is passed over.
TEST_F(OutputReserve, TemporaryNamesHoldingOtherFilesAreLeftAlone) {
    // This is the temporary path that the first name, (new), would use; each case puts something
    // that is not ours there.
    const QString part = OutputPartName(name("new"));
    const QString elsewhere = test::testHome() + "/elsewhere.bin";
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    // None of these carries the user.vorlin.part attribute that the leftovers test sets. The cases
    // are a plain file, a second hard link to an unrelated file, a named pipe, and a symbolic link
    // (QFile::link makes a symlink on Unix).
    const Case cases[] = {{"a browser's partial download",
                           [&] {
                               write(part, "downloading");
                           }},
                          {"a hard link to another file",
                           [&] {
                               write(elsewhere, "another file");
                               ASSERT_EQ(::link(QFile::encodeName(elsewhere).constData(),
                                                QFile::encodeName(part).constData()),
                                         0);
                           }},
                          {"a FIFO",
                           [&] {
                               ASSERT_EQ(::mkfifo(QFile::encodeName(part).constData(), 0600), 0);
                           }},
                          {"a link to another file", [&] {
                               write(elsewhere, "another file");
                               ASSERT_TRUE(QFile::link(elsewhere, part));
                           }}};
    // Both paths are removed before each case, so what one case made cannot decide the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(part);
        QFile::remove(elsewhere);
        c.make();
        // Recorded before reserving, so the content check below applies only where part started as
        // a regular file that is not a symlink; that includes the hard link.
        const QFileInfo before(part);
        const auto got = reserve();
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, name("new_1"));
        ReleaseOutputName(*got);
        // QFileInfo::exists follows symlinks, so the isSymLink check is what keeps a link counted
        // as still present.
        EXPECT_TRUE(QFileInfo(part).exists() || QFileInfo(part).isSymLink());
        if (before.isFile() && !before.isSymLink()) {
            QFile f(part);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            // Non-empty content proves the file was neither truncated nor replaced.
            EXPECT_FALSE(f.readAll().isEmpty());
        }
        // The linked file must still hold its original bytes, showing nothing was written through
        // either kind of link.
        if (QFileInfo::exists(elsewhere)) {
            QFile f(elsewhere);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), "another file");
        }
    }
}

// What killed runs of ours left in a folder (marked as ours, held by nobody) goes when the
// folder's first name is reserved; what a live run holds, and other files, stay.
TEST_F(OutputReserve, LeftoversOfKilledRunsGoWithTheFoldersFirstReservation) {
    // A separate folder is used so the fixture's out folder plays no part, and the settings are
    // pointed at it.
    const QString folder = test::testHome() + "/leftovers";
    QDir().mkpath(folder);
    ASSERT_TRUE(IniFile(settings).writeString("settings", "OutPutDir", folder));
    // Each file gets the user.vorlin.part extended attribute with the one-byte value "1". The file
    // system must support user attributes, or the ASSERT fails.
    const auto ours = [&](const QString& file, const QByteArray& bytes) {
        write(folder + "/" + file, bytes);
        // The mark every temporary output file of ours carries.
        ASSERT_EQ(::setxattr(QFile::encodeName(folder + "/" + file).constData(), "user.vorlin.part",
                             "1", 1, 0),
                  0);
    };
    ours("a_(new).mp4.part", "");
    ours("b_(new).avi.part", "half a movie");
    ours("held_(new).mp4.part", "");
    write(folder + "/foreign.part", "downloading");
    // An exclusive, non-blocking flock on this descriptor holds the file as a live run would,
    // until close releases it.
    const int held = ::open(QFile::encodeName(folder + "/held_(new).mp4.part").constData(), O_RDWR);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    // Only the side effect matters here: marked, unlocked .part files go whatever their size or
    // extension, while the returned name is not checked.
    const auto got = ReserveOutputName(settings, "/src/clip.mov", ".mp4");
    ASSERT_TRUE(got);
    ReleaseOutputName(*got);
    ::close(held);
    // Sorting gives the listing a fixed order for comparison; the foreign file and the held one
    // remain.
    QStringList left = QDir(folder).entryList(QDir::Files);
    left.sort();
    EXPECT_EQ(left, (QStringList{"foreign.part", "held_(new).mp4.part"}));
}

// A regular file at (new) and a dangling symlink at (new_1) both count as taken, so the
// reservation lands on (new_2). The existing file keeps its content "mine".
TEST_F(OutputReserve, ExistingFilesAndLinksAreNeverTaken) {
    write(name("new"), "mine");
    ASSERT_TRUE(QFile::link("/nonexistent", name("new_1")));
    const auto got = reserve();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, name("new_2"));
    ReleaseOutputName(*got);
    QFile f(name("new"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "mine");
}

// A .part that holds data stays after release. Releasing the same name again, or a name never
// reserved, must be harmless.
TEST_F(OutputReserve, AWrittenTemporaryFileOutlivesItsRelease) {
    const auto got = reserve();
    ASSERT_TRUE(got);
    write(OutputPartName(*got), "being written");
    ReleaseOutputName(*got);
    EXPECT_TRUE(QFileInfo::exists(OutputPartName(*got)));
    ReleaseOutputName(*got); // twice, or for a name never reserved: nothing happens
    ReleaseOutputName(name("never"));
}

// Root is skipped because permission checks do not stop it. With write permission removed,
// creating the temporary file fails. The sixth argument receives the system's error text, which
// must contain "Permission denied". Write permission is given back at the end.
TEST_F(OutputReserve, AFolderThatCannotTakeFilesIsReported) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    QFile::setPermissions(out, QFile::ReadOwner | QFile::ExeOwner);
    QString error;
    EXPECT_FALSE(ReserveOutputName(settings, "/src/clip.mov", ".mp4", nullptr, nullptr, &error));
    EXPECT_TRUE(error.contains("Permission denied")) << error.toStdString();
    QFile::setPermissions(out, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace
} // namespace vorlin::formats

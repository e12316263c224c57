// Output names reserved through the converter's locked temporary file.
#include "formats/IniFile.h"
#include "formats/OutputName.h"

#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vorlin::formats {
namespace {

class OutputReserve : public testing::Test {
protected:
    void SetUp() override {
        settings = test::testHome() + "/settings.ini";
        out = test::testHome() + "/out";
        QDir().mkpath(out);
        ASSERT_TRUE(IniFile(settings).writeString("settings", "OutPutDir", out));
    }
    std::optional<QString> reserve() {
        return ReserveOutputName(settings, "/src/clip.mov", ".mp4");
    }
    QString name(const char* tail) const { return out + "/clip_(" + tail + ").mp4"; }
    void write(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    QString settings, out;
};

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
    // Another run (another open file, as another process has) holds (new); a killed run left
    // (new_1).part with content and no lock.
    write(OutputPartName(name("new")), "");
    const int other = ::open(QFile::encodeName(OutputPartName(name("new"))).constData(), O_RDWR);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    write(OutputPartName(name("new_1")), "half a movie");

    const auto got = reserve();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, name("new_1"));
    EXPECT_EQ(QFileInfo(OutputPartName(*got)).size(), 0);
    ReleaseOutputName(*got);
    ::close(other);
    // Its lock gone, the first name is free again.
    const auto again = reserve();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, name("new"));
    ReleaseOutputName(*again);
}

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

TEST_F(OutputReserve, AWrittenTemporaryFileOutlivesItsRelease) {
    const auto got = reserve();
    ASSERT_TRUE(got);
    write(OutputPartName(*got), "being written");
    ReleaseOutputName(*got);
    EXPECT_TRUE(QFileInfo::exists(OutputPartName(*got)));
    ReleaseOutputName(*got); // twice, or for a name never reserved: nothing happens
    ReleaseOutputName(name("never"));
}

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

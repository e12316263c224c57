// INI writes under a full file system: the old file stays byte for byte, the caller hears of it.
#include "formats/DeliveredFiles.h"
#include "formats/IniFile.h"
#include "platform/SafeFile.h"

#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <cerrno>
#include <sys/mount.h>
#include <unistd.h>

namespace vorlin::formats {
namespace {

QByteArray readBytes(const QString& path) {
    QFile file(path);
    // A file that cannot be opened yields an empty array, so a missing file never equals
    // settingsText().
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// A settings file of about the size the program keeps (5.5 KB).
QByteArray settingsText() {
    QByteArray text = "[settings]\nFormatCode=1\nOutPutDir=/home/u/videos\n";
    // The text is rebuilt the same way on every call, so later calls can be compared byte for byte
    // with what was written.
    for (int i = 0; text.size() < 5500; ++i)
        text += "[formatInfo" + QByteArray::number(i) + "]\nparaVideoSize=640x480\n";
    return text;
}

// A small tmpfs inside the test's home, filled to the last block. Only root may mount; the
// tests below that need it are skipped for everyone else (the injected writer covers them).
class FullTmpfs {
public:
    FullTmpfs() : path_(test::testHome() + "/full") {
        QDir().mkpath(path_);
        // Anyone other than root, or a failed mount, leaves mounted_ false, and the tests that
        // need the tmpfs skip themselves.
        if (::geteuid() != 0 ||
            ::mount("tmpfs", path_.toLocal8Bit().constData(), "tmpfs", 0, "size=64k") != 0)
            return;
        mounted_ = true;
    }
    ~FullTmpfs() {
        if (mounted_)
            ::umount2(path_.toLocal8Bit().constData(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const QString& path() const { return path_; }

    // Takes every block that is left.
    void fill() {
        QFile filler(path_ + "/filler");
        // Unbuffered writes reach the file system at once; the loop stops at the first write
        // shorter than a block, when the disk is full.
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size()) {
        }
    }

private:
    QString path_;
    bool mounted_ = false;
};

// A disk that takes `room` bytes and then fails writes with `writeErrno`; syncs fail with
// `syncErrno` (0: they succeed). Works without root, so every machine runs these.
class FailingWriter : public platform::FileWriter {
public:
    // room counts down across every write made through this writer, not per call.
    FailingWriter(std::size_t room, int writeErrno, int syncErrno)
        : room_(room), writeErrno_(writeErrno), syncErrno_(syncErrno) {}
    ssize_t write(int fd, const void* data, std::size_t size) override {
        if (room_ == 0) {
            errno = writeErrno_;
            return -1;
        }
        // With room 3000 and a 5.5 KB write, the first call writes 3000 bytes and returns that
        // short count; the next call fails with writeErrno.
        const std::size_t n = std::min(size, room_);
        room_ -= n;
        return platform::FileWriter::write(fd, data, n);
    }
    int fsync(int fd) override {
        if (syncErrno_ != 0) {
            errno = syncErrno_;
            return -1;
        }
        return platform::FileWriter::fsync(fd);
    }

private:
    std::size_t room_;
    int writeErrno_;
    int syncErrno_;
};

// Installs the given writer for its scope and puts back the one setFileWriter returned, so a
// failing writer never stays in place for later tests.
class WriterGuard {
public:
    explicit WriterGuard(std::shared_ptr<platform::FileWriter> writer)
        : previous_(platform::setFileWriter(std::move(writer))) {}
    ~WriterGuard() { platform::setFileWriter(previous_); }

private:
    std::shared_ptr<platform::FileWriter> previous_;
};

TEST(IniWriteFaults, EveryFailureKeepsTheOldFileAndSaysWhy) {
    struct Case {
        const char* name;
        std::size_t room;
        int writeErrno;
        int syncErrno;
        const char* reason;
    };
    const Case cases[] = {
        {"full at once", 0, ENOSPC, 0, "No space left on device"},
        {"full half way", 3000, ENOSPC, 0, "No space left on device"},
        {"quota", 100, EDQUOT, 0, "quota"},
        {"sync fails", 1 << 20, ENOSPC, EIO, "Input/output error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so a temporary file left by one case cannot show up in
        // another case's listing.
        const QString folder = test::testHome() + "/" + c.name;
        QDir().mkpath(folder);
        const QString path = folder + "/vorlinmovmp4converter.ini";
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(settingsText());
        }
        WriterGuard guard(std::make_shared<FailingWriter>(c.room, c.writeErrno, c.syncErrno));
        IniFile ini(path);
        EXPECT_FALSE(ini.writeString("settings", "FormatCode", "104"));
        // The reason is matched without case, so "quota" is found in whatever message EDQUOT
        // gives.
        EXPECT_TRUE(ini.errorString().contains(c.reason, Qt::CaseInsensitive))
            << ini.errorString().toStdString();
        EXPECT_EQ(readBytes(path), settingsText());
        // Hidden files are listed too, so a leftover temporary file next to the INI fails the
        // check.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
                  QStringList{"vorlinmovmp4converter.ini"});
    }
}

TEST(IniWriteFaults, FirstInstallOnAFullDiskInstallsNothingAndALaterStartDoes) {
    const QString settings = test::testHome() + "/data/vorlinmovmp4converter.ini";
    const QString profile = test::testHome() + "/data/vorlinmovmp4format.ini";
    {
        // Writes run out of room after 1000 bytes, which is less than the two delivered files
        // together.
        WriterGuard guard(std::make_shared<FailingWriter>(1000, ENOSPC, 0));
        QString error;
        EXPECT_FALSE(installDeliveredFiles(settings, profile, &error));
        EXPECT_TRUE(error.contains("No space left on device")) << error.toStdString();
        EXPECT_FALSE(QFileInfo::exists(settings));
        EXPECT_FALSE(QFileInfo::exists(profile));
    }
    // Space is back: the next start installs both, complete.
    ASSERT_TRUE(installDeliveredFiles(settings, profile));
    const IniFile ini(settings);
    for (int code : kDeliveredFormatCodes)
        EXPECT_TRUE(ini.sectionExists(formatSection(code))) << code;
    // Format 105 must carry its audio encoder, showing the profile contents were written and not
    // only the section names.
    EXPECT_EQ(ini.readString(formatSection(105), "paraAudioEncoder", ""), "wmav2");
}

TEST(IniWriteOnFullDisk, OldFileStaysByteForByte) {
    FullTmpfs disk;
    if (!disk.mounted())
        GTEST_SKIP() << "needs root to mount a tmpfs";
    const QString path = disk.path() + "/vorlinmovmp4converter.ini";
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(settingsText()), settingsText().size());
    }
    disk.fill();

    IniFile ini(path);
    EXPECT_FALSE(ini.writeString("settings", "FormatCode", "104"));
    EXPECT_EQ(readBytes(path), settingsText());
    // Two entries are expected: the INI and the filler file.
    EXPECT_EQ(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden).size(), 2)
        << "a temporary file was left behind";
}

TEST(IniWriteOnFullDisk, FirstInstallLeavesNoEmptySettingsFile) {
    FullTmpfs disk;
    if (!disk.mounted())
        GTEST_SKIP() << "needs root to mount a tmpfs";
    disk.fill();
    const QString settings = disk.path() + "/vorlinmovmp4converter.ini";
    const QString profile = disk.path() + "/vorlinmovmp4format.ini";
    QString error;
    // With the disk already full, the install must fail with a message and leave neither file
    // behind, not even an empty one.
    EXPECT_FALSE(installDeliveredFiles(settings, profile, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(settings)) << readBytes(settings).size() << " bytes installed";
    EXPECT_FALSE(QFileInfo::exists(profile)) << readBytes(profile).size() << " bytes installed";
}

} // namespace
} // namespace vorlin::formats

#include "support/TestEnv.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace vorlin::test {
namespace {

std::unique_ptr<QTemporaryDir> g_home;

void pointEnvironmentAt(const QString& home) {
    const auto set = [](const char* name, const QString& value) {
        QDir().mkpath(value);
        ::setenv(name, value.toLocal8Bit().constData(), 1);
    };
    set("HOME", home);
    set("USERPROFILE", home);
    set("XDG_DATA_HOME", home + "/.local/share");
    set("XDG_CONFIG_HOME", home + "/.config");
    set("XDG_CACHE_HOME", home + "/.cache");
    set("XDG_RUNTIME_DIR", home + "/.runtime");
    // A runtime folder is private to its user, as a desktop session makes it.
    QFile::setPermissions(home + "/.runtime",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Only this folder counts as shared data, so no system-wide profile leaks in.
    ::setenv("XDG_DATA_DIRS", (home + "/.local/share").toLocal8Bit().constData(), 1);
}

class IsolatedHome : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        g_home = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/vorlin-test-XXXXXX");
        pointEnvironmentAt(g_home->path());
    }
    void OnTestEnd(const testing::TestInfo&) override { g_home.reset(); }
};

} // namespace

QString testHome() {
    return g_home ? g_home->path() : QString();
}

} // namespace vorlin::test

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer settings for every test binary and, through TSAN_OPTIONS, for the programs
// the tests start (vorlin-convert). The tests make media with the ffmpeg command while worker
// threads may be alive: the child runs exec at once, so die_after_fork is off. Accesses inside
// the uninstrumented FFmpeg and Qt libraries are ignored; what they still need is listed, entry
// by entry, in tsan.supp.
namespace {
constexpr const char* kTsanOptions = "die_after_fork=0 ignore_noninstrumented_modules=1 "
                                     "suppressions=" VORLIN_TSAN_SUPPRESSIONS;
}
extern "C" const char* __tsan_default_options() {
    return kTsanOptions;
}
#endif

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
#if defined(__SANITIZE_THREAD__)
    ::setenv("TSAN_OPTIONS", kTsanOptions, 0);
#endif
    // A home for whatever Qt touches while starting up, before the first test runs.
    QTemporaryDir startupHome(QDir::tempPath() + "/vorlin-test-XXXXXX");
    ::setenv("HOME", startupHome.path().toLocal8Bit().constData(), 1);
    ::setenv("XDG_RUNTIME_DIR", startupHome.path().toLocal8Bit().constData(), 1);
    testing::InitGoogleMock(&argc, argv);
    QApplication app(argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new vorlin::test::IsolatedHome);
    return RUN_ALL_TESTS();
}

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QLocale>
#include <QSettings>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    // Widget tests never need a display; test discovery runs without the test's environment.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QLocale::setDefault(QLocale::c());
    // Qt's own dialogs remember their folders in the user's settings; keep them in a scratch
    // folder of this run rather than in the home folder of whoever runs the tests.
    const char* tmp = std::getenv("TMPDIR");
    std::string scratch =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/drivlet-qt-settings-XXXXXX";
    if (::mkdtemp(scratch.data()) == nullptr) return 2;
    for (const auto format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, QString::fromStdString(scratch));
    // Without a session's runtime folder Qt makes one of its own in the temporary folder
    // (runtime-USER), which would outlive the run: it gets one in the scratch folder instead.
    const std::string runtime = scratch + "/runtime";
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr && ::mkdir(runtime.c_str(), 0700) == 0)
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    return result;
}

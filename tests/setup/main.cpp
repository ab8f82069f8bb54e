#include <QApplication>
#include <QSettings>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // Qt's file dialog keeps its history in Qt's own settings file, in a
    // folder that Qt takes once, from the first test's settings folder;
    // later tests would write it into that folder after it is gone. The
    // test run's own home is there for the whole run.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       qEnvironmentVariable("HOME") + QStringLiteral("/.config"));
    return RUN_ALL_TESTS();
}

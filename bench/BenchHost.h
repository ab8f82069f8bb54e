#pragma once
// What the whole-program benchmarks share about their host: the processor
// they ran on, for the report, and a message handler that keeps the
// offscreen platform's complaint out of it.

#include <QByteArray>
#include <QFile>
#include <QApplication>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QString>
#include <QtGlobal>

#include <string>

namespace bench {

// The offscreen platform cannot raise a window, and says so each time the
// main window asks; nothing else is dropped. Install with
// PreviousHandler = qInstallMessageHandler(QuietRaise).
inline QtMessageHandler PreviousHandler = nullptr;
inline void QuietRaise(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message == QLatin1String("This plugin does not support raise()"))
        return;
    if (PreviousHandler)
        PreviousHandler(type, context, message);
}

// Before the application is made: no desktop of the user's, no window on
// a screen, no keyring, no notification server; the bus address names
// nothing in busless, which has to outlive the application.
inline void Headless(const QTemporaryDir& busless)
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + busless.path() + "/no-bus").toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// Once the application is made: QuietRaise on the offscreen platform.
inline void QuietenOffscreen()
{
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        PreviousHandler = qInstallMessageHandler(QuietRaise);
}

// The whole program's application, made headless (Headless before it,
// QuietenOffscreen after it), that runs on when its last window closes,
// as the tray program does.
struct Gui {
    QTemporaryDir busless;
    struct Before {
        explicit Before(const QTemporaryDir& busless) { Headless(busless); }
    } before{busless};
    QApplication app;
    Gui(int& argc, char** argv) : app(argc, argv)
    {
        QApplication::setQuitOnLastWindowClosed(false);
        QuietenOffscreen();
    }
};

// The processor's model name, as /proc/cpuinfo gives it.
inline std::string CpuModel()
{
    QFile f(QStringLiteral("/proc/cpuinfo"));
    if (!f.open(QIODevice::ReadOnly))
        return "?";
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("model name"))
            return line.mid(line.indexOf(':') + 1).trimmed().toStdString();
    return "?";
}

} // namespace bench

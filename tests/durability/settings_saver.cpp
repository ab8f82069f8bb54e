// A headless program that saves the settings once, as the Setup dialog's
// save does (SaveSetupSettings, with a password), with the new values of
// SaveOrder. The durability test kills it at chosen moments.
//
//   settings_saver [--file-size-limit BYTES]
//
// The settings file is the program's own: Vantrel.ini in $XDG_CONFIG_HOME.
// Where no keyring answers (no session bus) the password stays sealed in
// the file; with a keyring on the session bus it moves there. It writes "READY" on a line of its own right before the save. It
// ends with "SAVED <file size>" and status 0, or "EXCEPTION <message>" and
// status 3 when the save raises. With a file size limit (RLIMIT_FSIZE)
// SIGXFSZ is ignored, so that a write beyond the limit fails with EFBIG
// instead of ending the process.

#include "Exception.h"
#include "IniFile.h"
#include "Main.h"
#include "SaveOrder.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

QString newValueOf(const char* key)
{
    for (const SavedKey& k : SaveOrder)
        if (std::strcmp(k.key, key) == 0)
            return QString::fromUtf8(k.newValue);
    std::abort();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--file-size-limit") == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlim_t limit = std::strtoull(argv[2], nullptr, 10);
        rlimit r{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &r) != 0) {
            std::perror("setrlimit");
            return 2;
        }
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: %s [--file-size-limit BYTES]\n", argv[0]);
        return 2;
    }
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);

    TSetupSettings settings;
    settings.Server = newValueOf("POP3 Server");
    settings.UserName = newValueOf("User Name");
    settings.PlaySound = newValueOf("Play Sound") == QLatin1String("1");
    settings.FileName = newValueOf("File Name");
    settings.Minutes = newValueOf("Check Every").toInt();
    settings.Security = secTls;
    settings.Port = static_cast<std::uint16_t>(newValueOf("Port").toUInt());
    settings.Notify = newValueOf("Notify") == QLatin1String("1");
    settings.Alert = newValueOf("Alert") == QLatin1String("New") ? alNew : alWaiting;
    settings.Protocol = mpIMAP;
    settings.ShowSummaries = newValueOf("Show Summaries") == QLatin1String("1");
    settings.IconCount = newValueOf("Icon Count") == QLatin1String("1");

    const QByteArray path = TIniFile(QString::fromLatin1(SettingsFile)).Path().toLocal8Bit();
    std::printf("READY\n");
    std::fflush(stdout);
    try {
        SaveSetupSettings(settings, QString::fromUtf8(NewPassword));
    } catch (const Exception& e) {
        std::printf("EXCEPTION %s\n", e.Message().toUtf8().constData());
        return 3;
    }
    struct stat info {};
    ::stat(path.constData(), &info);
    std::printf("SAVED %lld\n", static_cast<long long>(info.st_size));
    return 0;
}

// A headless program that saves the settings once, as the Setup dialog's
// save does: the six keys through TIniFile, one write each, in the save
// order. The durability test kills it at chosen moments.
//
//   settings_saver [--file-size-limit BYTES]
//
// The settings file is the program's own: Vantrel.ini in $XDG_CONFIG_HOME.
// It writes "READY" on a line of its own right before the first write, and
// after each write "WROTE <n> <file size>". It ends with "SAVED" and status
// 0, or "EXCEPTION <message>" and status 3 when a write raises. With a file
// size limit (RLIMIT_FSIZE) SIGXFSZ is ignored, so that a write beyond the
// limit fails with EFBIG instead of ending the process.
//
// FIXME: the main window's save is part of Configure1Click, behind the Setup
// dialog; once it is a function of its own, call it here instead of
// repeating its order (and its password store in place of the stand-in).

#include "Exception.h"
#include "IniFile.h"
#include "SaveOrder.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>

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

    TIniFile ini(QString::fromLatin1(SettingsFile));
    const QString section = QString::fromLatin1(SettingsSection);
    const QByteArray path = ini.Path().toLocal8Bit();
    std::printf("READY\n");
    std::fflush(stdout);
    try {
        int n = 0;
        for (const SavedKey& k : SaveOrder) {
            const QString key = QString::fromLatin1(k.key);
            const QString value = QString::fromLatin1(k.newValue);
            // Each key through the writer of its type, as the save does.
            if (key == QLatin1String("Play Sound"))
                ini.WriteBool(section, key, value == QLatin1String("1"));
            else if (key == QLatin1String("Check Every"))
                ini.WriteInteger(section, key, value.toInt());
            else
                ini.WriteString(section, key, value);
            struct stat info {};
            ::stat(path.constData(), &info);
            std::printf("WROTE %d %lld\n", ++n, static_cast<long long>(info.st_size));
            std::fflush(stdout);
        }
    } catch (const Exception& e) {
        std::printf("EXCEPTION %s\n", e.Message().toUtf8().constData());
        return 3;
    }
    std::printf("SAVED\n");
    return 0;
}

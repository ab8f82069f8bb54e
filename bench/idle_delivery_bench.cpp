// From a delivery to the notification, over IDLE: the program's own main
// window (built as the program builds it, its settings file in a folder of
// the run's own, the tray shell recorded instead of shown) with one IMAP
// account on the Dovecot of tests/mail/dovecot/run-with-dovecot.sh --imap,
// idling on INBOX. Each round writes one more message into the Maildir's
// new/ as a delivery agent leaves it, and waits for the pass of the UI
// thread that shows the new count in the tooltip and calls the
// notification service's Notify (both in the same call, ProcessInBox; no
// notification server answers here, and the call does not wait for one).
//
// Per round:
//   - delivery to notification: from the message's file written to the
//     end of that pass: what the user sees;
//   - delivery to the change heard: until the IDLE connection reports the
//     change (the untagged EXISTS read); Dovecot's own part (its mailbox
//     watch, which waits a little after the file system tells it);
//   - heard to notification: the program's own part (the gathering of
//     changes that come together, the check, the new tooltip).
// Medians and the slowest over the rounds.
//
//   run-with-dovecot.sh --imap --messages 3 --seen 1 -- vantrel_idle_delivery_bench [--quick]

#include "Application.h"
#include "Main.h"
#include "MaildirDelivery.h"
#include "TrayShellRecording.h"
#include "BenchHost.h"
#include "WholeCheck.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Runs the event loop, one pass at a time, until done() holds after a pass
// or the limit has passed.
bool runUntil(const std::function<bool()>& done, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Runs the event loop for that long.
void runFor(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
}

std::string ms(double seconds)
{
    if (seconds < 0)
        return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f ms", seconds * 1000);
    return buf;
}

double slowest(const std::vector<double>& v)
{
    return v.empty() ? -1 : *std::max_element(v.begin(), v.end());
}

} // namespace

int main(int argc, char** argv)
{
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick")
            quick = true;
        else {
            std::fprintf(stderr, "usage: %s [--quick]\n", argv[0]);
            return 2;
        }
    }
    if (!std::getenv("VANTREL_TEST_IMAP_PORT") || !std::getenv("VANTREL_TEST_MAILDIR")) {
        std::fprintf(stderr, "vantrel_idle_delivery_bench: run it inside run-with-dovecot.sh --imap\n");
        return 77;
    }
    bench::Gui gui(argc, argv);

    const QString maildir = qEnvironmentVariable("VANTREL_TEST_MAILDIR");
    QTemporaryDir folder;
    {
        // The password in clear as a hand-written file holds it; no sound;
        // the notification on; a periodic check far beyond the run.
        const QByteArray text = "[Setup]\r\nCheck Every=60\r\nPlay Sound=0\r\nNotify=1\r\nProtocol=IMAP\r\n"
                                "POP3 Server=" + qgetenv("VANTREL_TEST_POP3_HOST") + "\r\nUser Name=" +
                                qgetenv("VANTREL_TEST_POP3_USER") + "\r\nPassword=" +
                                qgetenv("VANTREL_TEST_POP3_PASSWORD") + "\r\n";
        QFile ini(folder.filePath(QStringLiteral("Vantrel.ini")));
        if (!ini.open(QIODevice::WriteOnly) || ini.write(text) < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(ini.fileName()));
            return 1;
        }
    }
    qputenv("XDG_CONFIG_HOME", folder.path().toUtf8());
    qputenv("XDG_STATE_HOME", (folder.path() + QStringLiteral("/state")).toUtf8());
    platform::InstallTrayShell(std::make_unique<platform::TrayShellRecording>());

    const int rounds = quick ? 10 : 40;
    std::vector<double> total, heard, program;
    int failures = 0;
    std::string error;
    {
        TApplication application;
        Application->Initialize();
        Application->SetTitle(QStringLiteral("Vantrel V.1.0 By Kestrovin"));
        Application->CreateForm(Vantrel);
        TVantrel* window = Vantrel;
        // Neither the start-up check (the fifth tick of Timer2) nor the
        // periodic one comes between.
        window->Timer2->SetEnabled(false);
        window->Timer1->SetEnabled(false);
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        TAccount* account = window->Accounts.front();
        // When the IDLE connection heard a change: the window's own handler
        // runs as it would, right after the time is taken.
        Clock::time_point heardAt{};
        bool waitingForChange = false;
        const TNotifyEvent windowHandler = account->OnIdleChange;
        account->OnIdleChange = [&](TObject* Sender) {
            if (waitingForChange) {
                heardAt = Clock::now();
                waitingForChange = false;
            }
            windowHandler(Sender);
        };
        auto idling = [&] { return account->Idle->State() == TImapIdle::isIdle && !window->Checking(); };
        window->Checkmailnow1Click(nullptr);
        if (!runUntil([&] { return !window->Checking(); }, 20000) || account->LastFailed ||
            !runUntil(idling, 20000)) {
            std::fprintf(stderr, "vantrel_idle_delivery_bench: the first check or IDLE failed: %s\n",
                         qPrintable(account->Detail));
            return 1;
        }
        for (int r = 0; r < rounds; ++r) {
            // Whatever the last round left (the IDLE connection's own
            // answers) settles first.
            runFor(300);
            if (!runUntil(idling, 20000)) {
                error = "IDLE did not come back";
                ++failures;
                break;
            }
            const QString before = window->TrayIcon->ToolTip();
            waitingForChange = true;
            heardAt = {};
            const auto t0 = Clock::now();
            if (DeliverInto(maildir).isEmpty()) {
                std::fprintf(stderr, "vantrel_idle_delivery_bench: cannot deliver into %s\n", qPrintable(maildir));
                return 1;
            }
            if (!runUntil([&] { return window->TrayIcon->ToolTip() != before; }, 20000)) {
                error = "no new count within 20 s";
                ++failures;
                continue;
            }
            const auto t1 = Clock::now();
            total.push_back(std::chrono::duration<double>(t1 - t0).count());
            if (heardAt != Clock::time_point{}) {
                heard.push_back(std::chrono::duration<double>(heardAt - t0).count());
                program.push_back(std::chrono::duration<double>(t1 - heardAt).count());
            }
        }
        waitingForChange = false;
        account->OnIdleChange = windowHandler;
        window = nullptr;
    }
    Vantrel = nullptr;
    platform::InstallTrayShell(nullptr);

    utsname u{};
    ::uname(&u);
    std::printf("\nmachine: %s %s, %ld processors online (%s); Qt %s\n", u.sysname, u.release,
                ::sysconf(_SC_NPROCESSORS_ONLN), bench::CpuModel().c_str(), qVersion());
    std::printf("One message delivered into the Maildir of an IMAP account idling on Dovecot, %zu rounds:\n\n",
                total.size());
    std::printf("%-36s %10s %10s\n", "", "median", "slowest");
    std::printf("%-36s %10s %10s\n", "delivery to notification", ms(Median(total)).c_str(), ms(slowest(total)).c_str());
    std::printf("%-36s %10s %10s\n", "  delivery to the change heard", ms(Median(heard)).c_str(),
                ms(slowest(heard)).c_str());
    std::printf("%-36s %10s %10s\n", "  heard to notification", ms(Median(program)).c_str(),
                ms(slowest(program)).c_str());
    std::printf("\nnotification: the pass that shows the new count in the tooltip and calls Notify.\n");
    const double m = Median(total);
    std::printf("\nTarget (reported, never asserted): delivery to notification within 0.5 s: %s\n",
                m < 0 ? "not measured" : m <= 0.5 ? "met" : "MISSED");
    if (failures > 0) {
        std::printf("%d rounds FAILED: %s\n", failures, error.c_str());
        return 1;
    }
    return 0;
}

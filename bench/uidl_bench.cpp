// The cost of telling new mail: whole checks against a real Dovecot whose
// mailbox holds many messages (run-with-dovecot.sh --messages 10000), with
// and without the UIDL listing, beside Python's poplib doing the same.
//
// vantrel "STAT" is the check as it was: Connect, Login, Stat, Quit,
// Disconnect. vantrel "STAT + UIDL" adds Uidl after Stat and the new-mail
// count against the state file (read, compared, written when it changed),
// as the program's check does. poplib runs poplib_loop.py, with --uidl for
// its STAT + UIDL (it keeps the ids in a set).
//
// CPU is getrusage(RUSAGE_THREAD) of this thread for vantrel and the
// process's own figure for poplib (see poplib_loop.py). Batches take turns,
// round after round; each figure is the median over the rounds.
// Never part of the tests.

#include "NewMail.h"
#include "Pop3.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double wall = 0; // seconds per check
    double cpu = 0;
    bool ok = true;
    std::string error;
};

double threadCpu()
{
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

struct Server {
    QString host, user, password;
    std::uint16_t port = 0;
    int messages = 0;
};

Figures runVantrel(TPOP3& pop, const Server& s, bool uidl, int checks)
{
    Figures f;
    const QString key = MailboxKey(QStringLiteral("pop3"), s.host, s.user);
    const double c0 = threadCpu();
    const auto t0 = Clock::now();
    for (int i = 0; i < checks; ++i) {
        try {
            pop.Connect();
            pop.Login();
            pop.Stat();
            if (uidl && pop.MessageCount() > 0)
                pop.Uidl();
            pop.Quit();
            pop.Disconnect();
            if (uidl)
                CountNewMessages(key, pop.MessageCount(), pop.FMessageIds, pop.FMessageIdsKnown);
            if (pop.MessageCount() != s.messages || (uidl && pop.FMessageIds.size() != s.messages)) {
                f.ok = false;
                f.error = "wrong count " + std::to_string(pop.MessageCount());
            }
        } catch (const Exception& e) {
            pop.Disconnect();
            f.ok = false;
            f.error = e.Message().toStdString();
        }
    }
    f.wall = std::chrono::duration<double>(Clock::now() - t0).count() / checks;
    f.cpu = (threadCpu() - c0) / checks;
    return f;
}

Figures runPoplib(const Server& s, bool uidl, int checks)
{
    Figures f;
    QStringList args{QStringLiteral(VANTREL_BENCH_DIR "/poplib_loop.py"), s.host, QString::number(s.port), s.user,
                     s.password, QString::number(checks), QStringLiteral("1")};
    if (uidl)
        args << QStringLiteral("--uidl");
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), args);
    if (!python.waitForFinished(600000) || python.exitCode() != 0) {
        f.ok = false;
        f.error = python.readAllStandardError().toStdString();
        return f;
    }
    const QStringList out = QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char(' '));
    if (out.size() < 6 || out[1].toInt() != 0 || out[5].trimmed().toInt() != s.messages) {
        f.ok = false;
        f.error = "poplib: " + python.readAllStandardOutput().toStdString();
        return f;
    }
    f.wall = out[2].toDouble() / checks;
    f.cpu = (out[3].toDouble() + out[4].toDouble()) / checks;
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    if (!qEnvironmentVariableIsSet("VANTREL_TEST_POP3_HOST")) {
        std::fprintf(stderr, "uidl_bench: runs under tests/mail/dovecot/run-with-dovecot.sh --messages N\n");
        return 2;
    }
    Server s;
    s.host = qEnvironmentVariable("VANTREL_TEST_POP3_HOST");
    s.port = qEnvironmentVariable("VANTREL_TEST_POP3_PORT").toUShort();
    s.user = qEnvironmentVariable("VANTREL_TEST_POP3_USER");
    s.password = qEnvironmentVariable("VANTREL_TEST_POP3_PASSWORD");
    s.messages = qEnvironmentVariable("VANTREL_TEST_POP3_MESSAGES").toInt();

    // The state file goes to a folder of the run's own.
    QTemporaryDir state;
    qputenv("XDG_STATE_HOME", state.path().toUtf8());

    TPOP3 pop(nullptr);
    pop.Server = s.host;
    pop.ServerPort = s.port;
    pop.UserName = s.user;
    pop.Password = s.password;

    const int rounds = quick ? 3 : 7;
    const int checks = quick ? 3 : 10;
    const char* names[] = {"vantrel  STAT", "vantrel  STAT + UIDL", "poplib   STAT", "poplib   STAT + UIDL"};
    std::map<int, std::vector<double>> wall, cpu;
    // One unmeasured check of each kind first: Dovecot's index, the caches.
    runVantrel(pop, s, true, 1);
    runPoplib(s, true, 1);
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 4; ++k) {
            const bool uidl = k % 2 == 1;
            const Figures f = k < 2 ? runVantrel(pop, s, uidl, checks) : runPoplib(s, uidl, checks);
            if (!f.ok) {
                std::fprintf(stderr, "uidl_bench: %s failed: %s\n", names[k], f.error.c_str());
                return 1;
            }
            wall[k].push_back(f.wall);
            cpu[k].push_back(f.cpu);
        }
    }
    std::printf("\nWhole checks against Dovecot, a mailbox of %d messages; per check, median over %d rounds of %d.\n\n",
                s.messages, rounds, checks);
    std::printf("| client, commands | wall ms | CPU ms |\n|---|---:|---:|\n");
    for (int k = 0; k < 4; ++k)
        std::printf("| %s | %.2f | %.2f |\n", names[k], median(wall[k]) * 1e3, median(cpu[k]) * 1e3);
    std::printf("\nUIDL's share: vantrel %.2f ms wall, %.2f ms CPU more per check; poplib %.2f ms wall, %.2f ms CPU.\n",
                (median(wall[1]) - median(wall[0])) * 1e3, (median(cpu[1]) - median(cpu[0])) * 1e3,
                (median(wall[3]) - median(wall[2])) * 1e3, (median(cpu[3]) - median(cpu[2])) * 1e3);
    std::printf("vantrel / poplib with UIDL: wall %.2f, CPU %.2f\n", median(wall[1]) / median(wall[3]),
                median(cpu[1]) / median(cpu[3]));
    return 0;
}

// Rounds of several accounts: the program's own main window, built as the
// program builds it (its settings file in a folder of the run's own, the
// tray shell recorded instead of shown), with 1, 5 and 20 accounts on the
// one Dovecot of tests/mail/dovecot/run-with-dovecot.sh --imap --users 20,
// POP3 and IMAP side by side. Every round is "Check mail now"
// (Checkmailnow1Click), timed from the call until the window says no check
// is under way any more.
//
// Per row, median over rounds:
//   - the wall time of a round, beside the slowest single account's check:
//     the round of a window with one account of each kind the row mixes
//     (POP3, IMAP; plain or TLS), the longest of those; target: the round
//     at most 1.2 times that;
//   - the CPU time per account checked: getrusage(RUSAGE_THREAD) of this,
//     the UI thread, around the round, divided by the accounts checked,
//     beside the CPU of one account checked alone by the same window with
//     one account (the mean over the row's mix of kinds); target: at most
//     1.1 times that. The targets' ratios are taken within each turn and
//     their median given;
//   - beside each row of several accounts, the server's own round: the
//     same accounts checked at the same time by Python's poplib and
//     imaplib, a thread each (concurrent_checks.py), and how busy the UI
//     thread was in the program's round (its CPU over the round's wall).
// A window with one account is the program with one mailbox, the
// reference of the targets, measured in the same run.
//
// Each turn makes one row's window (a fresh application and main window
// from that row's settings file), runs a round that is not measured (the
// TLS sessions, the new-mail state, the IDLE connections of the IMAP
// accounts are then as they stay between checks) and waits until every
// IDLE connection idles, then runs the measured rounds; turns of the rows
// alternate, their order turning from turn to turn, so that a noisy moment
// of the machine touches every row alike.
//
//   run-with-dovecot.sh --imap --users 20 [--tls good] -- vantrel_accounts_bench [--quick] [--only ROW]...
//                                                     [--python PATH]
//
// --only ROW keeps that row alone (more than one may be named; a row
// without its one-account rows has no reference), for profiling.

#include "Application.h"
#include "BenchServer.h"
#include "Main.h"
#include "TrayShellRecording.h"
#include "BenchHost.h"
#include "WholeCheck.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The kind of one account: its protocol and its security.
struct Kind {
    TMailProtocol protocol = mpPOP3;
    TSecurity security = secNone;
    bool operator<(const Kind& o) const
    {
        return std::pair(protocol, security) < std::pair(o.protocol, o.security);
    }
    bool operator==(const Kind& o) const = default;
};

struct Server {
    std::string host, password;
    std::vector<std::string> users;
    int messages = 0, seen = 0;
    bool tls = false;
};

// One measured round.
struct Round {
    double wall = 0, cpu = 0;
    int accounts = 0;
    int turn = 0;
};

struct Row {
    std::string name;
    // The accounts, in the settings file's order; the first is [Setup].
    std::vector<Kind> accounts;
    // A window with one account: the reference for the rows that mix its kind.
    bool single = false;
    std::unique_ptr<QTemporaryDir> folder;
    std::vector<Round> rounds;
    // The same accounts checked at the same time by Python, one thread
    // each (concurrent_checks.py): the server's own round.
    std::vector<Round> peer;
    std::string peerError;
    int failures = 0;
    std::string error;
    // Accounts the window had, as it read its settings file.
    std::size_t read = 0;
};

std::string securityText(TSecurity s)
{
    return s == secTls ? "TLS" : s == secStartTls ? "STARTTLS" : "None";
}

// The settings file of the row: every account on the one Dovecot, each its
// own user, the password in clear as a hand-written file holds it (no
// keyring answers in this run: it is sealed into the file at the first
// read); no sound, no notification, and a periodic check far beyond the run.
QByteArray settingsOf(const Row& row, const Server& server)
{
    QByteArray text;
    auto line = [&](const std::string& key, const std::string& value) {
        text += QByteArray::fromStdString(key + "=" + value + "\r\n");
    };
    for (std::size_t i = 0; i < row.accounts.size(); ++i) {
        const Kind& k = row.accounts[i];
        if (i == 0) {
            text += "[Setup]\r\n";
            line("Check Every", "60");
            line("Play Sound", "0");
            line("Notify", "0");
        } else {
            text += QByteArray::fromStdString("\r\n[Account " + std::to_string(i + 1) + "]\r\n");
            line("Enabled", "1");
        }
        line("POP3 Server", server.host);
        line("User Name", server.users.at(i));
        line("Password", server.password);
        line("Protocol", k.protocol == mpIMAP ? "IMAP" : "POP3");
        line("Security", securityText(k.security));
    }
    return text;
}

// Runs the event loop until done() holds or the limit has passed.
bool runUntil(const std::function<bool()>& done, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// The count a completed check of that kind reports: POP3's STAT counts
// every message, IMAP the unseen ones.
int expectedCount(const Kind& k, const Server& s)
{
    return k.protocol == mpIMAP ? s.messages - s.seen : s.messages;
}

// One round by "Check mail now", until no check is under way; false (and
// error says why) when an account's check failed or counted wrong.
bool round(TVantrel* window, const Row& row, const Server& server, Round& r, std::string& error)
{
    double u0, s0, u1, s1;
    ThreadCpu(u0, s0);
    const auto t0 = Clock::now();
    window->Checkmailnow1Click(nullptr);
    // Where a round goes on after the call (checks at the same time), its
    // end is when the window stops checking.
    const bool ended = runUntil([&] { return !window->Checking(); }, 120000);
    const auto t1 = Clock::now();
    ThreadCpu(u1, s1);
    r.wall = std::chrono::duration<double>(t1 - t0).count();
    r.cpu = (u1 - u0) + (s1 - s0);
    r.accounts = static_cast<int>(
        std::count_if(window->Accounts.begin(), window->Accounts.end(), [](const TAccount* a) { return a->Settings.Enabled; }));
    if (!ended) {
        error = "the round did not end within 120 s";
        return false;
    }
    for (std::size_t i = 0; i < window->Accounts.size() && i < row.accounts.size(); ++i) {
        const TAccount* a = window->Accounts[i];
        if (a->LastFailed || !a->HasCount) {
            error = "account " + std::to_string(i + 1) + ": " + a->Detail.toStdString();
            return false;
        }
        if (a->MessageCount != expectedCount(row.accounts[i], server)) {
            error = "account " + std::to_string(i + 1) + ": count " + std::to_string(a->MessageCount);
            return false;
        }
    }
    return true;
}

// Every IMAP account's IDLE connection idles (a POP3 account has none).
bool idling(const TVantrel* window)
{
    for (const TAccount* a : window->Accounts)
        if (a->Settings.Protocol == mpIMAP && a->Idle->State() != TImapIdle::isIdle)
            return false;
    return true;
}

// One turn of a row: its window made, a round to settle, then the measured
// rounds, then the window gone as the program ends.
void turn(Row& row, const Server& server, int rounds, int turnNumber)
{
    const QString folder = row.folder->path();
    qputenv("XDG_CONFIG_HOME", folder.toUtf8());
    qputenv("XDG_STATE_HOME", (folder + QStringLiteral("/state")).toUtf8());
    auto shell = std::make_unique<platform::TrayShellRecording>();
    platform::TrayShellRecording* recorded = shell.get();
    platform::InstallTrayShell(std::move(shell));
    {
        TApplication application;
        Application->Initialize();
        Application->SetTitle(QStringLiteral("Vantrel V.1.0 By Kestrovin"));
        Application->CreateForm(Vantrel);
        TVantrel* window = Vantrel;
        // The rounds are the benchmark's own: neither the start-up check
        // (the fifth tick of Timer2) nor the periodic one comes between.
        window->Timer2->SetEnabled(false);
        window->Timer1->SetEnabled(false);
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        row.read = window->Accounts.size();
        Round settle;
        std::string error;
        if (!round(window, row, server, settle, error) || !runUntil([&] { return idling(window); }, 20000)) {
            if (error.empty())
                error = "the IDLE connections did not all idle within 20 s";
            ++row.failures;
            row.error = "settling round: " + error;
        } else {
            for (int i = 0; i < rounds; ++i) {
                recorded->Calls.clear();
                Round r;
                if (round(window, row, server, r, error)) {
                    r.turn = turnNumber;
                    row.rounds.push_back(r);
                } else {
                    ++row.failures;
                    row.error = error;
                }
                // What the round left for the loop (the tray's update, the
                // IDLE connections' answers) before the next one starts.
                for (int k = 0; k < 3; ++k)
                    QCoreApplication::processEvents();
            }
        }
        window = nullptr;
    }
    Vantrel = nullptr;
    platform::InstallTrayShell(nullptr);
}

// The rounds' figures; of one turn alone when turn >= 0.
std::vector<double> wallsOf(const std::vector<Round>& rounds, int turn = -1)
{
    std::vector<double> v;
    for (const Round& x : rounds)
        if (turn < 0 || x.turn == turn)
            v.push_back(x.wall);
    return v;
}

std::vector<double> wallsOf(const Row& r, int turn = -1)
{
    return wallsOf(r.rounds, turn);
}

// The row's accounts checked at the same time by Python's clients, one
// thread each, for that many rounds after one not measured.
void peerTurn(Row& row, const Server& server, int rounds, int turnNumber, const std::string& python)
{
    std::vector<std::string> argv = {python, std::string(VANTREL_BENCH_DIR) + "/concurrent_checks.py", server.host,
                                     server.password, row.accounts.front().security == secTls ? "tls" : "none",
                                     std::to_string(rounds)};
    for (std::size_t i = 0; i < row.accounts.size(); ++i)
        argv.push_back(std::string(row.accounts[i].protocol == mpIMAP ? "imap:" : "pop3:") + server.users.at(i));
    std::string out;
    double user = 0, sys = 0;
    const int rc = RunChild(argv, user, sys, &out);
    std::istringstream in(out);
    std::vector<Round> got;
    for (double wall; in >> wall;)
        got.push_back({wall, 0, static_cast<int>(row.accounts.size()), turnNumber});
    if (rc != 0 || static_cast<int>(got.size()) != rounds) {
        row.peerError = "concurrent_checks.py failed (status " + std::to_string(rc) + ")";
        return;
    }
    row.peer.insert(row.peer.end(), got.begin(), got.end());
}

std::vector<double> cpuPerAccountOf(const Row& r, int turn = -1)
{
    std::vector<double> v;
    for (const Round& x : r.rounds)
        if (turn < 0 || x.turn == turn)
            v.push_back(x.cpu / std::max(1, x.accounts));
    return v;
}

// The row's figures against its reference, from the one-account rows of
// the kinds it mixes: the longest of their round walls, the mean of their
// CPU over the row's accounts. Of one turn alone when turn >= 0; false
// where a figure is missing.
bool referenceOf(const Row& r, const std::map<Kind, const Row*>& singleOf, int turn, double& slowest,
                 double& singleCpu)
{
    slowest = -1;
    singleCpu = 0;
    for (const Kind& k : r.accounts) {
        auto it = singleOf.find(k);
        if (it == singleOf.end())
            return false;
        const double wall = Median(wallsOf(*it->second, turn));
        const double cpu = Median(cpuPerAccountOf(*it->second, turn));
        if (wall < 0 || cpu < 0)
            return false;
        slowest = std::max(slowest, wall);
        singleCpu += cpu;
    }
    singleCpu /= static_cast<double>(r.accounts.size());
    return true;
}

std::string ms(double seconds)
{
    if (seconds < 0)
        return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f ms", seconds * 1000);
    return buf;
}

std::string fixed(double v)
{
    if (v < 0)
        return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

} // namespace

int main(int argc, char** argv)
{
    bool quick = false;
    std::string python = "/usr/bin/python3";
    std::vector<std::string> only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick")
            quick = true;
        else if (a == "--only" && i + 1 < argc)
            only.push_back(argv[++i]);
        else if (a == "--python" && i + 1 < argc)
            python = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--quick] [--only ROW]... [--python PATH]\n", argv[0]);
            return 2;
        }
    }
    if (!std::getenv("VANTREL_TEST_IMAP_PORT") || !std::getenv("VANTREL_TEST_USERS")) {
        std::fprintf(stderr, "vantrel_accounts_bench: run it inside run-with-dovecot.sh --imap --users 20\n");
        return 77;
    }
    bench::Gui gui(argc, argv);

    Server server;
    server.host = std::getenv("VANTREL_TEST_POP3_HOST");
    server.password = std::getenv("VANTREL_TEST_POP3_PASSWORD");
    server.messages = std::atoi(std::getenv("VANTREL_TEST_POP3_MESSAGES"));
    server.seen = std::atoi(std::getenv("VANTREL_TEST_SEEN"));
    server.tls = std::getenv("VANTREL_TEST_IMAPS_PORT") != nullptr;
    {
        std::istringstream in(std::getenv("VANTREL_TEST_USERS"));
        for (std::string u; in >> u;)
            server.users.push_back(u);
    }
    if (server.users.size() < 20) {
        std::fprintf(stderr, "vantrel_accounts_bench: needs 20 users (run-with-dovecot.sh --users 20), has %zu\n",
                     server.users.size());
        return 2;
    }

    // POP3 and IMAP in turn: with 5, three POP3 and two IMAP; with 20, ten
    // of each.
    auto mixed = [](int n, TSecurity security) {
        std::vector<Kind> v;
        for (int i = 0; i < n; ++i)
            v.push_back({i % 2 ? mpIMAP : mpPOP3, security});
        return v;
    };
    std::vector<Row> rows;
    auto add = [&](std::string name, std::vector<Kind> accounts, bool single) {
        Row r;
        r.name = std::move(name);
        r.accounts = std::move(accounts);
        r.single = single;
        r.folder = std::make_unique<QTemporaryDir>();
        rows.push_back(std::move(r));
    };
    add("1 POP3", {{mpPOP3, secNone}}, true);
    add("1 IMAP", {{mpIMAP, secNone}}, true);
    add("5 mixed", mixed(5, secNone), false);
    add("20 mixed", mixed(20, secNone), false);
    if (server.tls) {
        add("1 POP3 TLS", {{mpPOP3, secTls}}, true);
        add("1 IMAP TLS", {{mpIMAP, secTls}}, true);
        add("20 mixed TLS", mixed(20, secTls), false);
    }
    if (!only.empty())
        std::erase_if(rows, [&](const Row& r) { return std::find(only.begin(), only.end(), r.name) == only.end(); });
    if (rows.empty()) {
        std::fprintf(stderr, "vantrel_accounts_bench: no row of that name\n");
        return 2;
    }
    for (Row& r : rows) {
        QFile ini(r.folder->filePath(QStringLiteral("Vantrel.ini")));
        if (!ini.open(QIODevice::WriteOnly) || ini.write(settingsOf(r, server)) < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(ini.fileName()));
            return 1;
        }
    }

    const int turns = quick ? 3 : 9;
    const int rounds = quick ? 3 : 5;
    for (int t = 0; t < turns; ++t) {
        std::fprintf(stderr, "turn %d of %d\n", t + 1, turns);
        std::vector<Row*> order;
        for (Row& r : rows)
            order.push_back(&r);
        std::rotate(order.begin(), order.begin() + t % order.size(), order.end());
        for (Row* r : order) {
            turn(*r, server, rounds, t);
            if (!r->single)
                peerTurn(*r, server, rounds, t, python);
        }
    }

    utsname u{};
    ::uname(&u);
    std::printf("\nmachine: %s %s, %ld processors online (%s); Qt %s\n", u.sysname, u.release,
                ::sysconf(_SC_NPROCESSORS_ONLN), bench::CpuModel().c_str(), qVersion());
    std::printf("Rounds of \"Check mail now\" on the main window, against one Dovecot (%zu users, %d messages "
                "each, %d seen);\n%d turns of %d rounds per row, medians per round. CPU: the UI thread "
                "(RUSAGE_THREAD) around the round.\n\n",
                server.users.size(), server.messages, server.seen, turns, rounds);

    // The single-account rows by kind: the reference of the rows that mix it.
    std::map<Kind, const Row*> singleOf;
    for (const Row& r : rows)
        if (r.single)
            singleOf[r.accounts.front()] = &r;

    std::printf("%-14s %8s %6s %12s %14s %9s %13s %13s %9s\n", "row", "accounts", "rounds", "round wall",
                "slowest single", "ratio", "CPU/account", "single CPU", "ratio");
    bool failed = false;
    std::vector<std::string> verdicts, notes;
    auto stands = [](double v, double limit) { return v < 0 ? "not measured" : v <= limit ? "met" : "MISSED"; };
    for (const Row& r : rows) {
        const double wall = Median(wallsOf(r));
        const double cpu = Median(cpuPerAccountOf(r));
        double slowest = -1, singleCpu = -1;
        if (!referenceOf(r, singleOf, -1, slowest, singleCpu))
            slowest = singleCpu = -1;
        // The ratios within each turn, whose rows ran minutes apart at
        // most, and their median: a slow spell of the machine between
        // turns then moves both sides of a ratio alike.
        std::vector<double> wallRatios, cpuRatios;
        for (int t = 0; t < turns; ++t) {
            double s = -1, c = -1;
            const double w = Median(wallsOf(r, t)), u = Median(cpuPerAccountOf(r, t));
            if (w > 0 && u > 0 && referenceOf(r, singleOf, t, s, c) && s > 0 && c > 0) {
                wallRatios.push_back(w / s);
                cpuRatios.push_back(u / c);
            }
        }
        const double wallRatio = Median(wallRatios);
        const double cpuRatio = Median(cpuRatios);
        std::printf("%-14s %8zu %6zu %12s %14s %9s %13s %13s %9s\n", r.name.c_str(), r.accounts.size(),
                    r.rounds.size(), ms(wall).c_str(), ms(slowest).c_str(), fixed(wallRatio).c_str(),
                    ms(cpu).c_str(), ms(singleCpu).c_str(), fixed(cpuRatio).c_str());
        if (r.failures > 0) {
            failed = true;
            std::printf("    %d rounds FAILED: %s\n", r.failures, r.error.c_str());
        }
        if (r.read != r.accounts.size())
            notes.push_back(r.name + ": the window read " + std::to_string(r.read) + " of the " +
                            std::to_string(r.accounts.size()) + " accounts of its settings file");
        if (!r.single && r.read != r.accounts.size()) {
            verdicts.push_back("  " + r.name + ": not measured (the window had " + std::to_string(r.read) +
                               " accounts, not " + std::to_string(r.accounts.size()) + ")");
        } else if (!r.single) {
            char buf[200];
            std::snprintf(buf, sizeof buf, "  %-14s round <= 1.2 x slowest single: %-5s %s", r.name.c_str(),
                          fixed(wallRatio).c_str(), stands(wallRatio, 1.2));
            verdicts.push_back(buf);
            std::snprintf(buf, sizeof buf, "  %-14s CPU/account <= 1.1 x single:   %-5s %s", r.name.c_str(),
                          fixed(cpuRatio).c_str(), stands(cpuRatio, 1.1));
            verdicts.push_back(buf);
        }
    }
    std::printf("\nslowest single: the longest round among the one-account windows of the kinds the row mixes;\n"
                "single CPU: the mean over the row's accounts of the CPU of a one-account window's round of that "
                "kind.\nratio: the median over the turns of the ratio within a turn (each side the median of "
                "its rounds in it).\nThe one-account rows: the program with one mailbox, the reference of the targets.\n");
    for (const std::string& n : notes)
        std::printf("NOTE: %s: these figures are not those of that many accounts\n", n.c_str());

    // What the server takes for the same checks at once, and how much of
    // the round the program's thread was busy.
    std::printf("\nThe server's own round: the same accounts checked at the same time by Python's poplib and "
                "imaplib,\none thread each (concurrent_checks.py), in the same turns. busy: the round's CPU / its "
                "wall.\n\n");
    std::printf("%-14s %12s %14s %9s %8s\n", "row", "round wall", "Python round", "ratio", "busy");
    for (const Row& r : rows) {
        if (r.single)
            continue;
        std::vector<double> ratios, busy;
        for (int t = 0; t < turns; ++t) {
            const double w = Median(wallsOf(r, t)), p = Median(wallsOf(r.peer, t));
            if (w > 0 && p > 0)
                ratios.push_back(w / p);
        }
        for (const Round& x : r.rounds)
            if (x.wall > 0)
                busy.push_back(x.cpu / x.wall);
        std::printf("%-14s %12s %14s %9s %7s%%\n", r.name.c_str(), ms(Median(wallsOf(r))).c_str(),
                    ms(Median(wallsOf(r.peer))).c_str(), fixed(Median(ratios)).c_str(),
                    fixed(Median(busy) * 100).c_str());
        if (!r.peerError.empty())
            std::printf("    Python: %s\n", r.peerError.c_str());
    }
    std::printf("\nTargets (reported, never asserted):\n");
    for (const std::string& v : verdicts)
        std::printf("%s\n", v.c_str());
    return failed ? 1 : 0;
}

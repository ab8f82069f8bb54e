// The cost of one mailbox check, side by side with other POP3 clients.
//
// Every row is a server: the scripted server (a process of its own) with no
// delay, answering each line after 50 ms, answering each line after 1 s,
// sending each line one byte at a time; and a real Dovecot when the program
// runs under tests/mail/dovecot/run-with-dovecot.sh. Against each, batches of
// whole checks (Connect, Login, Stat, Quit, Disconnect) are run by TPOP3 in
// this process, by Python's poplib in a loop in one process, and by curl,
// one process per check. Batches of all rows and clients take turns, round
// after round, and each figure is the median over the rounds, so that a
// noisy moment of the machine touches every client alike; ratios are taken
// within a round.
//
// CPU time of TPOP3 is getrusage(RUSAGE_THREAD) of this, the client's,
// thread; poplib's is getrusage() of its process around its loop; curl's is
// that of each curl process, start-up included (wait4).
//
//   vantrel_check_bench [--quick] [--python PATH] [--curl PATH]
//   vantrel_check_bench --profile N      N checks of TPOP3 alone, no delay
//   vantrel_check_bench --profile-tls N  N implicit-TLS checks of TPOP3 alone
//                                        against the Dovecot of run-with-dovecot.sh --tls
//   vantrel_check_bench --profile-dovecot N  N plain checks of TPOP3 alone
//                                        against the Dovecot of run-with-dovecot.sh

#include "BenchServer.h"
#include "HoldUpMeter.h"
#include "Pop3.h"
#include "ResolverScripted.h"
#include "WholeCheck.h"
#include "Winsock.h"

// After Winsock.h: the C library's socket macros would spoil its names.
#include "LoopbackListener.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

#ifndef VANTREL_BENCH_DIR
#error "VANTREL_BENCH_DIR must name the folder of poplib_loop.py"
#endif

namespace {

using Clock = std::chrono::steady_clock;

enum class Client { Vantrel, Poplib, Curl };
const Client AllClients[] = {Client::Vantrel, Client::Poplib, Client::Curl};

const char* nameOf(Client c)
{
    switch (c) {
    case Client::Vantrel:
        return "vantrel";
    case Client::Poplib:
        return "poplib";
    case Client::Curl:
        return "curl";
    }
    return "?";
}

// What a client connects to for one batch.
struct Target {
    std::string host = "127.0.0.1";
    unsigned port = 0;
    std::string user;
    std::string password;
    int expectedCount = 0;
    // The scripted server's port is told through the scripted resolver's
    // "pop3" service; Dovecot's is found as the program finds it (110).
    bool scripted = true;
    // TLS from the first byte (port 995, found by vantrel as "pop3s") or
    // after STLS on the plain port.
    TSecurity security = secNone;
    unsigned tlsPort = 0;
    // The scripted server's name answers with these addresses, in this
    // order; empty: the client connects to host.
    std::vector<QString> addresses;
};

struct Batch {
    int checks = 0;
    int failures = 0;
    double wall = 0;  // seconds, the whole batch
    double user = 0;
    double sys = 0;
    // With the 10 ms timer: its hold-ups while the checks ran, and on the
    // idle thread right after them for as long.
    double holdUpMs = -1, holdUp99Ms = -1, idleHoldUpMs = -1, idleHoldUp99Ms = -1;
    int ticks = 0;
    // Checks whose TLS handshake resumed a session; -1 where not known.
    int resumed = -1;
    std::string error;
};

struct Row {
    std::string name;
    bool dovecot = false;
    int delayMs = 0;
    int bytewiseMs = -1;
    int rounds = 1;
    TSecurity security = secNone;
    // vantrel reaches the scripted server by a name whose first address is
    // ::1, then 127.0.0.1, where the server is; on ::1 the same port
    // refuses, or stays silent (a listener whose queue is full).
    bool ipv6First = false;
    bool ipv6Silent = false;
    std::map<Client, int> batch;  // checks per batch, for the clients of the row
    bool meterTimer = false;
    std::map<Client, std::vector<Batch>> results;
};

struct Settings {
    bool quick = false;
    int profile = 0;
    // The Dovecot of run-with-dovecot.sh in place of the scripted server,
    // with that security.
    bool profileDovecot = false;
    TSecurity profileSecurity = secNone;
    std::string python = "/usr/bin/python3";
    std::string curl = "curl";
    std::string serverProgram;
};

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

Batch runVantrel(const Target& t, int checks, int warmup, bool meterTimer)
{
    if (t.scripted) {
        auto resolver = std::make_unique<platform::ScriptedResolver>();
        resolver->SetService(QStringLiteral("pop3"), static_cast<std::uint16_t>(t.port));
        if (!t.addresses.empty())
            resolver->SetHost(QString::fromStdString(t.host), t.addresses);
        platform::InstallResolver(std::move(resolver));
    } else {
        platform::InstallResolver(nullptr);
    }
    // One client for the batch, as the program keeps one for its life.
    TPOP3 pop(nullptr);
    pop.Security = t.security;
    pop.Server = QString::fromStdString(t.host);
    pop.UserName = QString::fromStdString(t.user);
    pop.Password = QString::fromStdString(t.password);
    Batch b;
    b.checks = checks;
    int resumed = 0;
    auto check = [&] {
        try {
            pop.Connect();
            pop.Login();
            pop.Stat();
            pop.Quit();
            if (platform::WSAGetTlsResumed(pop.Socket()))
                ++resumed;
            pop.Disconnect();
            if (pop.MessageCount() == t.expectedCount)
                return true;
            b.error = "wrong count " + std::to_string(pop.MessageCount());
        } catch (const Exception& e) {
            b.error = e.Message().toStdString();
            pop.Disconnect();
        }
        return false;
    };
    for (int i = 0; i < warmup; ++i)
        if (!check())
            ++b.failures;
    resumed = 0;
    HoldUpMeter meter;
    if (meterTimer)
        meter.Start();
    double u0, s0, u1, s1;
    ThreadCpu(u0, s0);
    const auto t0 = Clock::now();
    for (int i = 0; i < checks; ++i)
        if (!check())
            ++b.failures;
    const auto t1 = Clock::now();
    ThreadCpu(u1, s1);
    b.wall = seconds(t1 - t0);
    if (meterTimer) {
        meter.Stop();
        b.holdUpMs = meter.Longest();
        b.holdUp99Ms = meter.Percentile99();
        b.ticks = meter.Ticks();
        QEventLoop idle;
        meter.Start();
        QTimer::singleShot(static_cast<int>(b.wall * 1000), &idle, &QEventLoop::quit);
        idle.exec();
        meter.Stop();
        b.idleHoldUpMs = meter.Longest();
        b.idleHoldUp99Ms = meter.Percentile99();
    }
    b.user = u1 - u0;
    b.sys = s1 - s0;
    if (t.security != secNone)
        b.resumed = resumed;
    platform::InstallResolver(nullptr);
    return b;
}

Batch runPoplib(const Settings& s, const Target& t, int checks, int warmup)
{
    Batch b;
    b.checks = checks;
    std::string out;
    double u = 0, sy = 0;
    const char* mode = t.security == secTls ? "ssl" : t.security == secStartTls ? "stls" : "plain";
    const unsigned port = t.security == secTls ? t.tlsPort : t.port;
    const int rc = RunChild({s.python, std::string(VANTREL_BENCH_DIR) + "/poplib_loop.py", t.host,
                             std::to_string(port), t.user, t.password, std::to_string(checks),
                             std::to_string(warmup), mode},
                            u, sy, &out);
    std::istringstream in(out);
    int n = 0, failures = 0, count = -1, resumed = 0;
    if (rc != 0 || !(in >> n >> failures >> b.wall >> b.user >> b.sys >> count >> resumed)) {
        b.failures = checks;
        b.error = "poplib_loop.py failed (status " + std::to_string(rc) + ")";
        return b;
    }
    b.failures = failures;
    if (t.security != secNone)
        b.resumed = resumed;
    if (count != t.expectedCount) {
        b.failures = checks;
        b.error = "wrong count " + std::to_string(count);
    }
    return b;
}

Batch runCurl(const Settings& s, const Target& t, int checks, int warmup)
{
    // -X STAT with -I: a custom command whose answer is its status line
    // alone. curl prints nothing of it; its exit status tells the outcome.
    std::vector<std::string> argv = {s.curl, "-sS", "-u", t.user + ":" + t.password, "-X", "STAT", "-I"};
    if (t.security == secTls) {
        argv.push_back("pop3s://" + t.host + ":" + std::to_string(t.tlsPort) + "/");
    } else {
        argv.push_back("pop3://" + t.host + ":" + std::to_string(t.port) + "/");
        if (t.security == secStartTls)
            argv.push_back("--ssl-reqd");
    }
    // The test CA that run-with-dovecot.sh made, as the other clients
    // take it from SSL_CERT_FILE.
    if (t.security != secNone && std::getenv("SSL_CERT_FILE")) {
        argv.push_back("--cacert");
        argv.push_back(std::getenv("SSL_CERT_FILE"));
    }
    Batch b;
    b.checks = checks;
    double ignoreUser = 0, ignoreSys = 0;
    for (int i = 0; i < warmup; ++i)
        if (RunChild(argv, ignoreUser, ignoreSys) != 0)
            ++b.failures;
    const auto t0 = Clock::now();
    for (int i = 0; i < checks; ++i) {
        int rc = RunChild(argv, b.user, b.sys);
        if (rc != 0) {
            ++b.failures;
            b.error = "curl exit status " + std::to_string(rc);
        }
    }
    b.wall = seconds(Clock::now() - t0);
    if (t.security != secNone) {
        // Whether curl resumed, from what it says of one more check (not
        // measured). Each check is a process of its own, with nothing of
        // the one before, so one tells for all.
        std::vector<std::string> verbose = argv;
        verbose.insert(verbose.begin() + 1, {"-v", "--stderr", "-"});
        std::string said;
        RunChild(verbose, ignoreUser, ignoreSys, &said);
        b.resumed = said.find("re-using session") != std::string::npos ? checks : 0;
    }
    return b;
}

std::optional<Target> dovecotTarget()
{
    const char* host = std::getenv("VANTREL_TEST_POP3_HOST");
    if (!host)
        return std::nullopt;
    Target t;
    t.host = host;
    t.port = static_cast<unsigned>(std::atoi(std::getenv("VANTREL_TEST_POP3_PORT")));
    t.user = std::getenv("VANTREL_TEST_POP3_USER");
    t.password = std::getenv("VANTREL_TEST_POP3_PASSWORD");
    t.expectedCount = std::atoi(std::getenv("VANTREL_TEST_POP3_MESSAGES"));
    t.scripted = false;
    if (const char* tlsPort = std::getenv("VANTREL_TEST_POP3S_PORT"))
        t.tlsPort = static_cast<unsigned>(std::atoi(tlsPort));
    return t;
}

// The scripted server's mailbox and credentials, for that many checks.
BenchServerOptions scriptedMailbox(int checks)
{
    BenchServerOptions o;
    o.checks = checks;
    o.user = "alice";
    o.password = "secret";
    o.stat = "+OK 3 1520";
    return o;
}

// What a client needs to check the mailbox that server serves.
Target targetOf(const BenchServer& server, const BenchServerOptions& o)
{
    Target t;
    t.port = server.Port();
    t.user = o.user;
    t.password = o.password;
    t.expectedCount = 3;
    return t;
}

// A listener on [::1] at a port whose accept queue is full, so that a
// connection attempt there gets no answer at all: its SYN is dropped.
class SilentIpv6Listener {
public:
    explicit SilentIpv6Listener(unsigned port)
    {
        sockaddr_storage address{};
        socklen_t length = 0;
        std::uint16_t bound = 0;
        FListen = ListenOnLoopbackOf(AF_INET6, static_cast<std::uint16_t>(port), 0, address, length, bound);
        FFiller = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (FListen < 0 || ::connect(FFiller, reinterpret_cast<sockaddr*>(&address), length) != 0)
            std::fprintf(stderr, "cannot make a silent listener on [::1]:%u\n", port);
    }
    ~SilentIpv6Listener()
    {
        ::close(FFiller);
        ::close(FListen);
    }
    SilentIpv6Listener(const SilentIpv6Listener&) = delete;
    SilentIpv6Listener& operator=(const SilentIpv6Listener&) = delete;

private:
    int FListen = -1;
    int FFiller = -1;
};

Batch runBatch(const Settings& s, Row& row, Client client, const std::optional<Target>& dovecot)
{
    const int checks = row.batch.at(client);
    const int warmup = 1;
    if (row.dovecot) {
        Target t = *dovecot;
        t.security = row.security;
        return client == Client::Vantrel  ? runVantrel(t, checks, warmup, row.meterTimer)
               : client == Client::Poplib ? runPoplib(s, t, checks, warmup)
                                          : runCurl(s, t, checks, warmup);
    }
    BenchServerOptions o = scriptedMailbox(checks + warmup);
    o.delayMs = row.delayMs;
    o.bytewiseMs = row.bytewiseMs;
    o.curlDialect = client == Client::Curl;
    BenchServer server(s.serverProgram, o);
    Target t = targetOf(server, o);
    std::optional<SilentIpv6Listener> silent;
    if (row.ipv6First) {
        t.host = "dual.test";
        t.addresses = {QStringLiteral("::1"), QStringLiteral("127.0.0.1")};
        if (row.ipv6Silent)
            silent.emplace(server.Port());
    }
    Batch b = client == Client::Vantrel  ? runVantrel(t, checks, warmup, row.meterTimer)
              : client == Client::Poplib ? runPoplib(s, t, checks, warmup)
                                         : runCurl(s, t, checks, warmup);
    if (!server.Finish() && b.error.empty()) {
        b.failures = std::max(b.failures, 1);
        b.error = "the scripted server saw a fault (see its lines above)";
    }
    return b;
}

// Server lines a check waits for: the greeting and the replies to USER,
// PASS, STAT and QUIT; curl also asks CAPA first.
int serverLines(Client c)
{
    return c == Client::Curl ? 6 : 5;
}

struct Summary {
    int checks = 0;
    int failures = 0;
    double wall = -1, cpu = -1, user = -1, sys = -1, share = -1;
    double holdUpMs = -1, holdUp99Ms = -1, idleHoldUpMs = -1, idleHoldUp99Ms = -1;
    int ticks = 0;
    int resumed = -1;  // checks that resumed, over every batch
    std::string error;
};

Summary summarize(const std::vector<Batch>& batches)
{
    Summary s;
    std::vector<double> wall, cpu, user, sys, share;
    for (const Batch& b : batches) {
        s.checks += b.checks;
        s.failures += b.failures;
        if (!b.error.empty())
            s.error = b.error;
        wall.push_back(b.wall / b.checks);
        cpu.push_back((b.user + b.sys) / b.checks);
        user.push_back(b.user / b.checks);
        sys.push_back(b.sys / b.checks);
        share.push_back(b.wall > 0 ? (b.user + b.sys) / b.wall : 0);
        s.holdUpMs = std::max(s.holdUpMs, b.holdUpMs);
        s.holdUp99Ms = std::max(s.holdUp99Ms, b.holdUp99Ms);
        s.idleHoldUpMs = std::max(s.idleHoldUpMs, b.idleHoldUpMs);
        s.idleHoldUp99Ms = std::max(s.idleHoldUp99Ms, b.idleHoldUp99Ms);
        s.ticks += b.ticks;
        if (b.resumed >= 0)
            s.resumed = std::max(s.resumed, 0) + b.resumed;
    }
    s.wall = Median(wall);
    s.cpu = Median(cpu);
    s.user = Median(user);
    s.sys = Median(sys);
    s.share = Median(share);
    return s;
}

// The median over rounds of a client's figure divided by vantrel's figure of
// the same round.
double ratio(const Row& row, Client other, bool cpu)
{
    auto a = row.results.find(Client::Vantrel);
    auto b = row.results.find(other);
    if (a == row.results.end() || b == row.results.end())
        return -1;
    std::vector<double> r;
    for (std::size_t i = 0; i < std::min(a->second.size(), b->second.size()); ++i) {
        const Batch& x = a->second[i];
        const Batch& y = b->second[i];
        double vx = (cpu ? x.user + x.sys : x.wall) / x.checks;
        double vy = (cpu ? y.user + y.sys : y.wall) / y.checks;
        if (vy > 0)
            r.push_back(vx / vy);
    }
    return Median(r);
}

std::string ms(double secondsValue, int decimals = 3)
{
    if (secondsValue < 0)
        return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f ms", decimals, secondsValue * 1000);
    return buf;
}

std::string fixed(double v, const char* format)
{
    if (v < 0)
        return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// The first words of what a program says about its version.
std::string versionOf(const std::vector<std::string>& argv, int words)
{
    std::string out;
    double u = 0, s = 0;
    RunChild(argv, u, s, &out);
    std::istringstream in(out.substr(0, out.find('\n')));
    std::string word, text;
    for (int i = 0; i < words && in >> word; ++i)
        text += (i ? " " : "") + word;
    return text;
}

void printHeader(const Settings& s)
{
    utsname u{};
    ::uname(&u);
    std::printf("machine: %s %s, %ld processors online; Qt %s\n", u.sysname, u.release,
                ::sysconf(_SC_NPROCESSORS_ONLN), qVersion());
    std::printf("peers: %s (%s), %s\n", versionOf({s.python, "--version"}, 2).c_str(), s.python.c_str(),
                versionOf({s.curl, "--version"}, 2).c_str());
}

int profile(const Settings& s, int checks)
{
    Batch b;
    if (s.profileDovecot) {
        std::optional<Target> t = dovecotTarget();
        if (!t || (s.profileSecurity == secTls && t->tlsPort == 0)) {
            std::fprintf(stderr, "--profile-tls: run under run-with-dovecot.sh --tls good; "
                                 "--profile-dovecot: under run-with-dovecot.sh\n");
            return 2;
        }
        t->security = s.profileSecurity;
        b = runVantrel(*t, checks, 1, false);
    } else {
        const BenchServerOptions o = scriptedMailbox(checks + 1);
        BenchServer server(s.serverProgram, o);
        const Target t = targetOf(server, o);
        b = runVantrel(t, checks, 1, false);
        server.Finish();
    }
    std::printf("%d checks, %d failed: wall %s, CPU %s (user %s, sys %s) per check\n", b.checks, b.failures,
                ms(b.wall / checks).c_str(), ms((b.user + b.sys) / checks).c_str(), ms(b.user / checks).c_str(),
                ms(b.sys / checks).c_str());
    return b.failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Settings s;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--quick")
            s.quick = true;
        else if ((a == "--profile" || a == "--profile-tls" || a == "--profile-dovecot") && i + 1 < argc) {
            s.profile = std::atoi(argv[++i]);
            s.profileDovecot = a != "--profile";
            s.profileSecurity = a == "--profile-tls" ? secTls : secNone;
        }
        else if (a == "--python" && i + 1 < argc)
            s.python = argv[++i];
        else if (a == "--curl" && i + 1 < argc)
            s.curl = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--quick] [--python PATH] [--curl PATH] | --profile N | --profile-tls N | "
                                 "--profile-dovecot N\n", argv[0]);
            return 2;
        }
    }
    s.serverProgram = QCoreApplication::applicationDirPath().toStdString() + "/bench_pop3_server";
    if (s.profile > 0)
        return profile(s, s.profile);

    const std::optional<Target> dovecot = dovecotTarget();
    const bool q = s.quick;
    std::vector<Row> rows;
    auto addRow = [&](std::string name, bool dovecotRow, int delayMs, int bytewiseMs, int rounds,
                   std::map<Client, int> batch) {
        Row r;
        r.name = std::move(name);
        r.dovecot = dovecotRow;
        r.delayMs = delayMs;
        r.bytewiseMs = bytewiseMs;
        r.rounds = rounds;
        r.batch = std::move(batch);
        rows.push_back(std::move(r));
        return &rows.back();
    };
    auto clients = [](int vantrel, int poplib, int curl) {
        return std::map<Client, int>{{Client::Vantrel, vantrel}, {Client::Poplib, poplib}, {Client::Curl, curl}};
    };
    addRow("scripted, no delay", false, 0, -1, q ? 3 : 7, q ? clients(50, 50, 10) : clients(200, 200, 40));
    addRow("scripted, 50 ms a line", false, 50, -1, q ? 2 : 5, q ? clients(2, 2, 2) : clients(4, 4, 4));
    if (!q)
        addRow("scripted, 1 s a line", false, 1000, -1, 1, clients(2, 2, 2));
    if (dovecot)
        addRow("Dovecot", true, 0, -1, q ? 3 : 7, q ? clients(20, 20, 5) : clients(100, 100, 20));
    if (dovecot && dovecot->tlsPort != 0) {
        addRow("Dovecot, implicit TLS", true, 0, -1, q ? 3 : 7, q ? clients(20, 20, 5) : clients(100, 100, 20))
            ->security = secTls;
        addRow("Dovecot, STARTTLS", true, 0, -1, q ? 3 : 7, q ? clients(20, 20, 5) : clients(100, 100, 20))
            ->security = secStartTls;
    }
    // Every address: TPOP3 alone, over IPv4 behind an IPv6 address that
    // refuses or stays silent.
    Row* refusing = addRow("scripted, ::1 refuses", false, 0, -1, q ? 2 : 5, {{Client::Vantrel, q ? 10 : 40}});
    refusing->ipv6First = true;
    Row* silentFirst = addRow("scripted, ::1 silent", false, 0, -1, q ? 2 : 5, {{Client::Vantrel, q ? 2 : 4}});
    silentFirst->ipv6First = true;
    silentFirst->ipv6Silent = true;
    // Responsiveness: TPOP3 alone, with the 10 ms timer running.
    addRow("scripted, byte at a time", false, 0, 1, q ? 2 : 5, {{Client::Vantrel, q ? 5 : 10}})->meterTimer = true;

    printHeader(s);
    if (!dovecot)
        std::printf("no Dovecot: run under tests/mail/dovecot/run-with-dovecot.sh for its row\n");
    else if (dovecot->tlsPort == 0)
        std::printf("Dovecot without TLS: run-with-dovecot.sh --tls good for the TLS rows\n");
    else if (!std::getenv("VANTREL_TEST_DOVECOT_SHARED_LOGIN"))
        std::printf("Dovecot with a login process per connection: no client can resume a TLS session\n");
    std::fflush(stdout);

    int maxRounds = 0;
    for (const Row& r : rows)
        maxRounds = std::max(maxRounds, r.rounds);
    for (int round = 0; round < maxRounds; ++round) {
        std::fprintf(stderr, "round %d of %d\n", round + 1, maxRounds);
        for (Row& row : rows) {
            if (round >= row.rounds)
                continue;
            // The order of the clients turns from round to round.
            std::vector<Client> order;
            for (Client c : AllClients)
                if (row.batch.count(c))
                    order.push_back(c);
            std::rotate(order.begin(), order.begin() + round % order.size(), order.end());
            for (Client c : order)
                row.results[c].push_back(runBatch(s, row, c, dovecot));
        }
    }

    bool failed = false;
    std::printf("\nWhole checks (Connect, Login, Stat, Quit, Disconnect); per check, median over rounds.\n");
    std::printf("CPU: vantrel = its thread (RUSAGE_THREAD); poplib = its process around the loop; "
                "curl = each process, start-up included.\n");
    std::printf("Floor = server lines x per-line delay (5 lines; curl 6, for its CAPA).\n\n");
    std::printf("%-26s %-8s %6s %12s %12s %11s %11s %8s %10s %9s\n", "server", "client", "checks", "wall", "CPU",
                "user", "sys", "CPU/wall", "wall/floor", "resumed");
    std::map<std::string, Summary> vantrelOf;
    for (const Row& row : rows) {
        for (Client c : AllClients) {
            auto it = row.results.find(c);
            if (it == row.results.end())
                continue;
            Summary sum = summarize(it->second);
            if (c == Client::Vantrel)
                vantrelOf[row.name] = sum;
            double floorRatio = -1;
            if (row.delayMs > 0)
                floorRatio = sum.wall / (serverLines(c) * row.delayMs / 1000.0);
            const std::string resumed =
                sum.resumed < 0 ? "-" : std::to_string(sum.resumed) + "/" + std::to_string(sum.checks);
            std::printf("%-26s %-8s %6d %12s %12s %11s %11s %7s%% %10s %9s\n", row.name.c_str(), nameOf(c),
                        sum.checks, ms(sum.wall).c_str(), ms(sum.cpu).c_str(), ms(sum.user).c_str(),
                        ms(sum.sys).c_str(), fixed(sum.share * 100, "%.1f").c_str(), fixed(floorRatio, "%.4f").c_str(),
                        resumed.c_str());
            if (sum.failures > 0) {
                failed = true;
                std::printf("    %d of %d checks FAILED: %s\n", sum.failures, sum.checks, sum.error.c_str());
            }
        }
    }

    std::printf("\nRatios, vantrel / peer (median over rounds of the ratio within a round):\n");
    std::printf("%-26s %14s %14s %14s %14s\n", "server", "CPU/poplib", "CPU/curl", "wall/poplib", "wall/curl");
    for (const Row& row : rows) {
        if (row.results.size() < 2)
            continue;
        std::printf("%-26s %14s %14s %14s %14s\n", row.name.c_str(),
                    fixed(ratio(row, Client::Poplib, true), "%.3f").c_str(),
                    fixed(ratio(row, Client::Curl, true), "%.3f").c_str(),
                    fixed(ratio(row, Client::Poplib, false), "%.3f").c_str(),
                    fixed(ratio(row, Client::Curl, false), "%.3f").c_str());
    }

    std::printf("\nTLS: vantrel keeps the last session per server and port and offers it again; poplib makes one "
                "SSL context\nfor its loop (POP3_SSL(context=...), stls(context=...)); curl is a process per check. "
                "\"resumed\":\nchecks whose handshake resumed a session (curl: from its -v output of one more "
                "check).\n");
    std::printf("\nWhat each client sends: vantrel and poplib: USER, PASS, STAT, QUIT and nothing else. "
                "curl: CAPA first;\nto the scripted server's \"-ERR\" it goes on with USER and PASS; to Dovecot, "
                "which offers SASL PLAIN,\nit sends AUTH PLAIN and the credentials in place of USER and PASS; "
                "then STAT and QUIT.\n");

    const Summary& responsive = vantrelOf["scripted, byte at a time"];
    std::printf("\nResponsiveness: hold-up of a 10 ms QTimer of the UI thread while vantrel checks against a "
                "server that sends\none byte per ms (%d checks, %d ticks): longest %s, 99th percentile %s "
                "(worst batch).\nThe same timer on the idle thread for as long, right after each batch: "
                "longest %s, 99th percentile %s.\n",
                responsive.checks, responsive.ticks, ms(responsive.holdUpMs / 1000, 2).c_str(),
                ms(responsive.holdUp99Ms / 1000, 2).c_str(), ms(responsive.idleHoldUpMs / 1000, 2).c_str(),
                ms(responsive.idleHoldUp99Ms / 1000, 2).c_str());

    const double plainWall = vantrelOf["scripted, no delay"].wall;
    const double refusedWall = vantrelOf["scripted, ::1 refuses"].wall;
    const double silentWall = vantrelOf["scripted, ::1 silent"].wall;
    std::printf("\nEvery address: a check by a name whose first address is ::1 and whose second is 127.0.0.1, "
                "where the\nserver is. ::1 refuses: wall %s (the check to 127.0.0.1 alone: %s). ::1 stays silent: "
                "wall %s,\n%s more than the check to 127.0.0.1 alone: the attempt delay (%d ms, on Qt's coarse "
                "timer, which may\nfire up to 5 %% early or late).\n\n",
                ms(refusedWall).c_str(), ms(plainWall).c_str(), ms(silentWall).c_str(),
                ms(silentWall - plainWall).c_str(), TMailBase::ConnectionAttemptDelay);
    auto stands = [](double v, double limit) { return v < 0 ? "not run" : v <= limit ? "met" : "MISSED"; };
    std::printf("\nTargets for vantrel:\n");
    const double nodelayCpu = vantrelOf["scripted, no delay"].cpu;
    const double slowCpu = vantrelOf.count("scripted, 1 s a line") ? vantrelOf["scripted, 1 s a line"].cpu : -1;
    const double floor50 =
        vantrelOf["scripted, 50 ms a line"].wall >= 0 ? vantrelOf["scripted, 50 ms a line"].wall / 0.25 : -1;
    const double floor1s = slowCpu >= 0 ? vantrelOf["scripted, 1 s a line"].wall / 5.0 : -1;
    std::printf("  %-44s %-12s %-10s %s\n", "CPU per check, no delay", "<= 0.3 ms", ms(nodelayCpu).c_str(),
                stands(nodelayCpu, 0.0003));
    std::printf("  %-44s %-12s %-10s %s\n", "CPU per check, 1 s a line", "<= 2 ms", ms(slowCpu).c_str(),
                stands(slowCpu, 0.002));
    std::printf("  %-44s %-12s %-10s %s\n", "wall / floor, 50 ms a line", "<= 1.02", fixed(floor50, "%.4f").c_str(),
                stands(floor50, 1.02));
    std::printf("  %-44s %-12s %-10s %s\n", "wall / floor, 1 s a line", "<= 1.02", fixed(floor1s, "%.4f").c_str(),
                stands(floor1s, 1.02));
    std::printf("  %-44s %-12s %-10s %s\n", "timer hold-up, byte at a time", "<= 5 ms",
                ms(responsive.holdUpMs / 1000, 2).c_str(), stands(responsive.holdUpMs, 5));
    for (const Row& row : rows) {
        if (row.security != secTls)
            continue;
        const double cpu = ratio(row, Client::Poplib, true);
        const double wall = ratio(row, Client::Poplib, false);
        std::printf("  %-44s %-12s %-10s %s\n", "CPU / poplib's, implicit TLS", "<= 0.6", fixed(cpu, "%.3f").c_str(),
                    stands(cpu, 0.6));
        std::printf("  %-44s %-12s %-10s %s\n", "wall / poplib's, implicit TLS", "<= 1", fixed(wall, "%.3f").c_str(),
                    stands(wall, 1.0));
    }
    return failed ? 1 : 0;
}

// The cost of one IMAP check against a real Dovecot, side by side with
// Python's imaplib making the same LOGIN, STATUS, LOGOUT: TIMAP4 in this
// process (its CPU is getrusage(RUSAGE_THREAD) of this thread), imaplib in
// a loop in one process (getrusage() of that process around its loop).
// Batches of both take turns, round after round, against the one Dovecot
// of the run; each figure is the median over the rounds, ratios are taken
// within a round.
//
// TIMAP4's check asks, beyond imaplib's, EXAMINE and UID SEARCH UNSEEN
// where messages are unseen (the ids of new mail); run with unseen
// messages, that is in its figures, and the table says so.
//
//   run-with-dovecot.sh --imap ... -- vantrel_imap_check_bench [--quick] [--python PATH]

#include "BenchServer.h"
#include "Imap.h"
#include "WholeCheck.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <vector>

#ifndef VANTREL_BENCH_DIR
#error "VANTREL_BENCH_DIR must name the folder of imaplib_loop.py"
#endif

namespace {

using Clock = std::chrono::steady_clock;

struct Batch {
    int checks = 0;
    int failures = 0;
    double wall = 0, user = 0, sys = 0;
    std::string error;
};

struct Server {
    std::string host, user, password;
    unsigned port = 0;
    int unseen = 0;
};

Batch runVantrel(const Server& s, int checks)
{
    TIMAP4 imap(nullptr);
    imap.Server = QString::fromStdString(s.host);
    imap.UserName = QString::fromStdString(s.user);
    imap.Password = QString::fromStdString(s.password);
    Batch b;
    b.checks = checks;
    auto check = [&] { return WholeCheck(imap, s.unseen, b.error); };
    if (!check())
        ++b.failures;
    double u0, s0, u1, s1;
    ThreadCpu(u0, s0);
    const auto t0 = Clock::now();
    for (int i = 0; i < checks; ++i)
        if (!check())
            ++b.failures;
    b.wall = std::chrono::duration<double>(Clock::now() - t0).count();
    ThreadCpu(u1, s1);
    b.user = u1 - u0;
    b.sys = s1 - s0;
    return b;
}

Batch runImaplib(const std::string& python, const Server& s, int checks)
{
    Batch b;
    b.checks = checks;
    std::string out;
    double u = 0, sy = 0;
    const int rc = RunChild({python, std::string(VANTREL_BENCH_DIR) + "/imaplib_loop.py", s.host,
                             std::to_string(s.port), s.user, s.password, std::to_string(checks), "1"},
                            u, sy, &out);
    std::istringstream in(out);
    int n = 0, unseen = -1;
    if (rc != 0 || !(in >> n >> b.failures >> b.wall >> b.user >> b.sys >> unseen)) {
        b.failures = checks;
        b.error = "imaplib_loop.py failed (status " + std::to_string(rc) + ")";
    } else if (unseen != s.unseen) {
        b.failures = checks;
        b.error = "wrong count " + std::to_string(unseen);
    }
    return b;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bool quick = false;
    std::string python = "/usr/bin/python3";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick")
            quick = true;
        else if (a == "--python" && i + 1 < argc)
            python = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--quick] [--python PATH]\n", argv[0]);
            return 2;
        }
    }
    if (!std::getenv("VANTREL_TEST_IMAP_PORT")) {
        std::fprintf(stderr, "vantrel_imap_check_bench: run it inside run-with-dovecot.sh --imap\n");
        return 77;
    }
    Server s;
    s.host = std::getenv("VANTREL_TEST_POP3_HOST");
    s.port = static_cast<unsigned>(std::atoi(std::getenv("VANTREL_TEST_IMAP_PORT")));
    s.user = std::getenv("VANTREL_TEST_POP3_USER");
    s.password = std::getenv("VANTREL_TEST_POP3_PASSWORD");
    s.unseen = std::atoi(std::getenv("VANTREL_TEST_POP3_MESSAGES")) - std::atoi(std::getenv("VANTREL_TEST_SEEN"));

    const int rounds = quick ? 3 : 9;
    const int checks = quick ? 20 : 100;
    std::vector<double> vWall, vCpu, pWall, pCpu, rWall, rCpu;
    int vFail = 0, pFail = 0;
    std::string error;
    for (int r = 0; r < rounds; ++r) {
        const Batch v = runVantrel(s, checks);
        const Batch p = runImaplib(python, s, checks);
        vFail += v.failures;
        pFail += p.failures;
        if (!v.error.empty())
            error = "vantrel: " + v.error;
        if (!p.error.empty())
            error = "imaplib: " + p.error;
        vWall.push_back(v.wall / checks);
        vCpu.push_back((v.user + v.sys) / checks);
        pWall.push_back(p.wall / checks);
        pCpu.push_back((p.user + p.sys) / checks);
        if (p.wall > 0)
            rWall.push_back(v.wall / p.wall);
        if (p.user + p.sys > 0)
            rCpu.push_back((v.user + v.sys) / (p.user + p.sys));
    }
    std::printf("IMAP check against Dovecot (%d unseen of %s), %d rounds of %d checks each, medians per check\n",
                s.unseen, std::getenv("VANTREL_TEST_POP3_MESSAGES"), rounds, checks);
    std::printf("vantrel sends LOGIN, STATUS%s, LOGOUT; imaplib LOGIN, STATUS, LOGOUT\n\n",
                s.unseen > 0 ? ", EXAMINE, UID SEARCH UNSEEN" : "");
    std::printf("| client  | wall/check | CPU/check | failures |\n|---|---|---|---|\n");
    std::printf("| vantrel | %.3f ms | %.3f ms | %d |\n", Median(vWall) * 1000, Median(vCpu) * 1000, vFail);
    std::printf("| imaplib | %.3f ms | %.3f ms | %d |\n", Median(pWall) * 1000, Median(pCpu) * 1000, pFail);
    std::printf("\nvantrel / imaplib: wall %.2f, CPU %.2f\n", Median(rWall), Median(rCpu));
    if (!error.empty())
        std::printf("last error: %s\n", error.c_str());
    return vFail + pFail == 0 ? 0 : 1;
}

// The scripted POP3 server of the benchmarks, in a process of its own so
// that its CPU time is never counted as the client's.
//
//   bench_pop3_server --checks N [--delay-ms D] [--bytewise-ms P] [--dialect plain|curl]
//                     [--user U] [--password P] [--stat "+OK 3 1520"]
//
// It prints "PORT <port>" on a line of its own as soon as it listens, serves
// N whole checks (one connection each, every client line checked), then
// prints "DONE <completed> <errors>" and exits with 0 when every script ran
// to its end. --delay-ms: every server line leaves D ms after the step that
// precedes it (the greeting D ms after the connection). --bytewise-ms: every
// line goes out one byte per write, P ms apart. --dialect curl: the client
// asks CAPA before USER; the server answers it "-ERR" so that the client
// goes on with USER and PASS as the other clients do.

#include "ScriptedPop3Server.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace std::chrono_literals;

namespace {

struct Options {
    int checks = 1;
    int delayMs = 0;
    int bytewiseMs = -1;
    bool curl = false;
    std::string user = "alice";
    std::string password = "secret";
    std::string stat = "+OK 3 1520";
};

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: bench_pop3_server --checks N [--delay-ms D] [--bytewise-ms P] "
                         "[--dialect plain|curl] [--user U] [--password P] [--stat LINE]\n");
    std::exit(2);
}

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc)
            usage();
        std::string v = argv[++i];
        if (a == "--checks")
            o.checks = std::atoi(v.c_str());
        else if (a == "--delay-ms")
            o.delayMs = std::atoi(v.c_str());
        else if (a == "--bytewise-ms")
            o.bytewiseMs = std::atoi(v.c_str());
        else if (a == "--dialect" && (v == "plain" || v == "curl"))
            o.curl = v == "curl";
        else if (a == "--user")
            o.user = v;
        else if (a == "--password")
            o.password = v;
        else if (a == "--stat")
            o.stat = v;
        else
            usage();
    }
    if (o.checks < 1 || o.delayMs < 0)
        usage();
    return o;
}

Pop3Script checkScript(const Options& o)
{
    Pop3Script s;
    auto reply = [&](const std::string& line) {
        if (o.bytewiseMs >= 0)
            s.SendBytewise(line + "\r\n", std::chrono::milliseconds(o.bytewiseMs));
        else
            s.SendAfter(std::chrono::milliseconds(o.delayMs), line + "\r\n");
    };
    reply("+OK POP3 server ready");
    if (o.curl) {
        s.Expect("CAPA");
        reply("-ERR no capability list");
    }
    s.Expect("USER " + o.user);
    reply("+OK");
    s.Expect("PASS " + o.password);
    reply("+OK logged in");
    s.Expect("STAT");
    reply(o.stat);
    s.Expect("QUIT");
    reply("+OK bye");
    s.Close();
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    const Options o = parse(argc, argv);
    ScriptedPop3Server server;
    for (int i = 0; i < o.checks; ++i)
        server.Queue(checkScript(o));
    std::printf("PORT %u\n", static_cast<unsigned>(server.Port()));
    std::fflush(stdout);

    // Bounded so that a client that never comes does not leave the process
    // behind: the slowest batch (1 s per line) takes a few seconds a check.
    const auto bound = std::chrono::milliseconds(60000 + o.checks * (8 * o.delayMs + 1000));
    const bool ok = server.WaitDone(bound) && server.AllScriptsUsed();
    const auto errors = server.Errors();
    for (const std::string& e : errors)
        std::fprintf(stderr, "bench_pop3_server: %s\n", e.c_str());
    std::printf("DONE %d %zu\n", ok ? o.checks : 0, errors.size());
    std::fflush(stdout);
    return ok && errors.empty() ? 0 : 1;
}

// The cost of reading IMAP responses made of many zero-length literals
// (" {0}" lines, each ending in a literal's announcement, so that the whole
// input is one response), the input on which reading once grew with the
// square of its size. Never part of the tests.
//
// Rows, for responses of several sizes, the CPU time of this thread
// (CLOCK_THREAD_CPUTIME_ID), the median over rounds:
// - "reader": TakeImapResponse as TIMAP4 and TImapIdle call it, after
//   every read of 4096 bytes, with the scan kept between the calls
//   (TImapInput), as the connections read now;
// - "reader, afresh": the same calls each from the response's start (a
//   new TImapScan every time), as they read before the scan was kept, for
//   the sizes where that ends in reasonable time;
// - "parse": ParseImapResponse of the whole response.
// Then the whole check, as a user meets it: TIMAP4 against a scripted
// server on loopback (on a thread of its own, whose CPU is not counted)
// whose UID SEARCH is answered with 8 MiB of such lines, more than a
// response may hold there, so that it is read to its end and dropped.
//
//   vantrel_imap_literal_bench [--quick]

#include "Imap.h"
#include "ImapResponse.h"
#include "ScriptedImapServer.h"
#include "WholeCheck.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr qsizetype ReadSize = 4096;

QByteArray emptyLiterals(qsizetype size)
{
    QByteArray bytes = "* SEARCH";
    bytes.reserve(size + 16);
    while (bytes.size() < size)
        bytes += " {0}\r\n";
    return bytes + "\r\n";
}

// The CPU time of this thread, in seconds, to the nanosecond (getrusage
// counts in ticks of the scheduler).
double cpuNow()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Seconds of CPU to read bytes as a connection does, read after read; -1
// when the response was not found whole at its end.
double readAsItComes(const QByteArray& bytes, bool keepScan)
{
    const double c0 = cpuNow();
    QByteArray buffer;
    TImapScan scan;
    qsizetype length = 0;
    TImapTake take = TImapTake::Incomplete;
    for (qsizetype at = 0; take == TImapTake::Incomplete && at < bytes.size(); at += ReadSize) {
        buffer.append(bytes.constData() + at, std::min(ReadSize, bytes.size() - at));
        if (!keepScan)
            scan.Reset();
        take = TakeImapResponse(buffer, 4096, length, scan, bytes.size());
    }
    const double cpu = cpuNow() - c0;
    return take == TImapTake::Complete && length == bytes.size() ? cpu : -1;
}

double parse(const QByteArray& bytes)
{
    const double c0 = cpuNow();
    TImapResponse response;
    const bool ok = ParseImapResponse(bytes, response);
    const double cpu = cpuNow() - c0;
    return ok ? cpu : -1;
}

std::string figure(double seconds)
{
    if (seconds < 0)
        return "failed";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f ms", seconds * 1000);
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    const int rounds = quick ? 3 : 7;

    std::printf("IMAP responses of \" {0}\" lines, read in buffers of %lld bytes; CPU of this thread, median of %d\n\n",
                static_cast<long long>(ReadSize), rounds);
    std::printf("| response | literals | reader | reader, afresh | parse |\n|---|---|---|---|---|\n");
    for (const qsizetype size : {qsizetype{64} << 10, qsizetype{256} << 10, qsizetype{1} << 20, qsizetype{8} << 20}) {
        const QByteArray bytes = emptyLiterals(size);
        // Beyond a mebibyte, reading afresh takes minutes (it grows with
        // the square of the size): that column stops there.
        const bool afresh = size <= (qsizetype{1} << 20);
        std::vector<double> kept, fresh, parsed;
        for (int r = 0; r < rounds; ++r) {
            kept.push_back(readAsItComes(bytes, true));
            if (afresh)
                fresh.push_back(readAsItComes(bytes, false));
            parsed.push_back(parse(bytes));
        }
        std::printf("| %lld KiB | %lld | %s | %s | %s |\n", static_cast<long long>(size >> 10),
                    static_cast<long long>((bytes.size() - 10) / 6), figure(Median(kept)).c_str(),
                    afresh ? figure(Median(fresh)).c_str() : "(minutes)", figure(Median(parsed)).c_str());
    }

    // The whole check: STATUS counts 3 unseen, UID SEARCH answers with 8 MiB
    // of empty literals, then its tagged OK; the count stands, the ids are
    // unknown.
    const std::string flood = emptyLiterals(qsizetype{8} << 20).toStdString();
    std::vector<double> checks;
    std::string error;
    for (int r = 0; r < rounds; ++r) {
        ScriptedImapServer server;
        ImapScript s;
        s.Send(imap::Greeting()).Expect("A1 LOGIN \"alice\" \"secret\"").Send("A1 OK\r\n");
        s.Expect("A2 STATUS INBOX (MESSAGES UNSEEN UIDNEXT UIDVALIDITY)")
            .Send("* STATUS INBOX (MESSAGES 3 UNSEEN 3 UIDVALIDITY 7)\r\nA2 OK\r\n")
            .Expect("A3 EXAMINE INBOX")
            .Send("A3 OK\r\n")
            .Expect("A4 UID SEARCH UNSEEN")
            .Send(flood)
            .Send("A4 OK\r\n")
            .Expect("A5 LOGOUT")
            .Send("* BYE\r\nA5 OK\r\n")
            .Close();
        server.Queue(std::move(s));
        TIMAP4 imap(nullptr);
        imap.Server = QStringLiteral("127.0.0.1");
        imap.ServerPort = server.Port();
        imap.UserName = QStringLiteral("alice");
        imap.Password = QStringLiteral("secret");
        const double c0 = cpuNow();
        const bool ok = WholeCheck(imap, 3, error) && !imap.FMessageIdsKnown;
        checks.push_back(ok ? cpuNow() - c0 : -1);
        if (!server.WaitDone())
            error = "the server's script did not run to its end";
    }
    std::printf("\nWhole check, UID SEARCH answered with 8 MiB of them: %s of CPU per check (the ids unknown, the "
                "count 3)\n",
                figure(Median(checks)).c_str());
    if (!error.empty())
        std::printf("last error: %s\n", error.c_str());
    return error.empty() ? 0 : 1;
}

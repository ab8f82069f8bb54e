// What the summaries of new mail cost: an account's whole check that finds
// 20 new messages, with their summaries (POP3 TOP n 0 for each, one IMAP
// UID FETCH of three header fields) and without (the count and the ids
// alone), against the one Dovecot of the run, POP3 and IMAP, plain.
//
// The 20 messages are delivered by the benchmark itself, with headers as
// mail from a list through two relays has them (Received lines, a DKIM
// signature, list headers, encoded words; about 3 KiB each), since a POP3
// TOP answers the whole header block and an IMAP fetch of three fields
// makes the server parse it. Before each check the account's new-mail
// state is removed, so that every check finds all 20 new: the same work
// the first check after 20 messages came makes.
//
// TAccount::Check on this thread, outside a fiber (its waits pump the
// event loop), its CPU getrusage(RUSAGE_THREAD) of this thread. Batches of
// the four rows take turns round after round; figures are medians over the
// rounds, the ratios are taken within a round. Target: with summaries, at
// most 1.5 times the wall time and the CPU time of the same check without.
//
//   run-with-dovecot.sh --imap --messages 0 -- vantrel_summaries_bench [--quick]

#include "Account.h"
#include "NewMail.h"
#include "Summary.h"
#include "WholeCheck.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int NewCount = 20;

QByteArray Header(int i)
{
    const QByteArray n = QByteArray::number(i);
    QByteArray h;
    for (int hop = 0; hop < 4; ++hop)
        h += "Received: from relay" + QByteArray::number(hop) + ".example.test (relay" + QByteArray::number(hop)
             + ".example.test [192.0.2." + QByteArray::number(10 + hop)
             + "])\n\tby mx.example.test (Postfix) with ESMTPS id 4Xyz" + n
             + "\n\tfor <user@example.test>; Sat, 02 Jan 2027 10:0" + QByteArray::number(hop) + ":00 +0000 (UTC)\n";
    h += "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=lists.example.test; s=2027;\n"
         "\th=from:to:subject:date:message-id:list-id; bh=" + QByteArray(44, 'b') + ";\n"
         "\tb=" + QByteArray(76, 's') + "\n\t " + QByteArray(76, 's') + "\n\t " + QByteArray(76, 's') + "\n\t "
         + QByteArray(100, 's') + "\n";
    h += "ARC-Authentication-Results: i=1; mx.example.test; dkim=pass header.d=lists.example.test\n";
    h += "Authentication-Results: mx.example.test; dkim=pass; spf=pass smtp.mailfrom=lists.example.test\n";
    h += "From: =?UTF-8?Q?J=C3=BCrgen_M=C3=BCller_" + n + "?= <juergen" + n + "@example.test>\n";
    h += "To: Many Readers <readers@lists.example.test>\n";
    h += "Subject: =?UTF-8?B?" + QByteArray("Re: Grüße aus Köln, Teil " + n).toBase64()
         + "?=\n =?UTF-8?Q?und_noch_ein_langer_Rest_des_Betreffs?=\n";
    h += "Date: Sat, 02 Jan 2027 10:" + QByteArray::number(10 + i) + ":00 +0100\n";
    h += "Message-ID: <" + n + ".20270102@lists.example.test>\n";
    h += "List-Id: Readers <readers.lists.example.test>\nList-Unsubscribe: <mailto:leave@lists.example.test>\n";
    h += "MIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: 8bit\n";
    return h;
}

bool Deliver(const QString& maildir)
{
    struct stat owner;
    if (::stat(QFile::encodeName(maildir).constData(), &owner) != 0)
        return false;
    for (int i = 1; i <= NewCount; ++i) {
        const QString name = QStringLiteral("%1/new/%2.M%3P%4.bench").arg(maildir).arg(1800000000 + i).arg(i).arg(::getpid());
        QFile file(name);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(Header(i) + "\nThe body of message " + QByteArray::number(i) + ".\n");
        file.close();
        if (::chown(QFile::encodeName(name).constData(), owner.st_uid, owner.st_gid) != 0)
            return false;
    }
    return true;
}

struct Row {
    const char* Name;
    TMailProtocol Protocol;
    bool Summaries;
    std::vector<double> Wall, Cpu;
    int Failures = 0;
    std::string Error;
};

// Checks checks times; the wall and CPU time of the checks alone (the
// state's removal before each is not in them).
void RunBatch(TAccount& account, Row& row, int checks, double& wall, double& cpu)
{
    const QString state = StateFilePath(MailboxKey(account.Client()->ProtocolKey(), account.Settings.Server,
                                                   account.Settings.UserName));
    wall = cpu = 0;
    for (int i = 0; i < checks; ++i) {
        QFile::remove(state);
        double u0, s0, u1, s1;
        const double c0 = ThreadCpu(u0, s0);
        const auto t0 = Clock::now();
        const TAccount::TOutcome outcome = account.Check();
        wall += std::chrono::duration<double>(Clock::now() - t0).count();
        cpu += ThreadCpu(u1, s1) - c0;
        const std::size_t summaries = row.Summaries ? NewCount : 0;
        if (outcome != TAccount::Completed || account.NewMessages != NewCount
            || account.NewSummaries.size() != summaries) {
            ++row.Failures;
            row.Error = account.Detail.toStdString() + " (new " + std::to_string(account.NewMessages)
                        + ", summaries " + std::to_string(account.NewSummaries.size()) + ")";
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    if (!std::getenv("VANTREL_TEST_IMAP_PORT") || !std::getenv("VANTREL_TEST_MAILDIR")) {
        std::fprintf(stderr, "vantrel_summaries_bench: run it inside run-with-dovecot.sh --imap --messages 0\n");
        return 77;
    }
    if (std::atoi(std::getenv("VANTREL_TEST_POP3_MESSAGES")) != 0 || !Deliver(qEnvironmentVariable("VANTREL_TEST_MAILDIR"))) {
        std::fprintf(stderr, "vantrel_summaries_bench: needs an empty Maildir it can deliver into (--messages 0)\n");
        return 2;
    }
    QTemporaryDir stateHome;
    qputenv("XDG_STATE_HOME", stateHome.path().toLocal8Bit());

    std::vector<Row> rows = {
        {"POP3, count only", mpPOP3, false, {}, {}, 0, {}},
        {"POP3, summaries", mpPOP3, true, {}, {}, 0, {}},
        {"IMAP, count only", mpIMAP, false, {}, {}, 0, {}},
        {"IMAP, summaries", mpIMAP, true, {}, {}, 0, {}},
    };
    std::vector<std::unique_ptr<TAccount>> accounts;
    for (const Row& row : rows) {
        auto account = std::make_unique<TAccount>(nullptr);
        account->Settings.Server = qEnvironmentVariable("VANTREL_TEST_POP3_HOST");
        account->Settings.UserName = qEnvironmentVariable("VANTREL_TEST_POP3_USER");
        account->Settings.Protocol = row.Protocol;
        account->Password = qEnvironmentVariable("VANTREL_TEST_POP3_PASSWORD");
        account->WantSummaries = row.Summaries;
        accounts.push_back(std::move(account));
    }
    const int rounds = quick ? 3 : 15;
    const int checks = quick ? 5 : 20;
    // One check each first, not measured: Dovecot's indexes of the new
    // messages are built by then.
    for (std::size_t r = 0; r < rows.size(); ++r) {
        double w, c;
        RunBatch(*accounts[r], rows[r], 1, w, c);
        rows[r].Failures = 0;
    }
    std::vector<double> ratioWall[2], ratioCpu[2];
    for (int round = 0; round < rounds; ++round) {
        double wall[4], cpu[4];
        // The order turns from round to round.
        for (std::size_t k = 0; k < rows.size(); ++k) {
            const std::size_t r = (k + static_cast<std::size_t>(round)) % rows.size();
            RunBatch(*accounts[r], rows[r], checks, wall[r], cpu[r]);
            rows[r].Wall.push_back(wall[r] / checks);
            rows[r].Cpu.push_back(cpu[r] / checks);
        }
        for (int p = 0; p < 2; ++p) {
            ratioWall[p].push_back(wall[2 * p + 1] / wall[2 * p]);
            ratioCpu[p].push_back(cpu[2 * p + 1] / cpu[2 * p]);
        }
    }
    std::printf("A check that finds %d new messages (headers of about %d bytes) against Dovecot, plain;\n"
                "%d rounds of %d checks per row, medians per check\n\n",
                NewCount, static_cast<int>(Header(10).size()), rounds, checks);
    std::printf("| row | wall/check | CPU/check | failures |\n|---|---|---|---|\n");
    int failures = 0;
    for (const Row& row : rows) {
        std::printf("| %s | %.3f ms | %.3f ms | %d |\n", row.Name, Median(row.Wall) * 1000, Median(row.Cpu) * 1000,
                    row.Failures);
        failures += row.Failures;
    }
    // Of the summaries' CPU, what decoding the 20 header blocks takes.
    {
        std::vector<QByteArray> blocks;
        for (int i = 1; i <= NewCount; ++i)
            blocks.push_back(Header(i));
        double u0, s0, u1, s1;
        const int passes = 200;
        const double c0 = ThreadCpu(u0, s0);
        std::size_t decoded = 0;
        for (int pass = 0; pass < passes; ++pass)
            for (const QByteArray& block : blocks)
                decoded += DecodeSummary(block).has_value();
        const double c = (ThreadCpu(u1, s1) - c0) / passes;
        std::printf("\nof which decoding the %d header blocks: %.3f ms (%zu decoded)\n", NewCount, c * 1000,
                    decoded / passes);
    }
    std::printf("\nsummaries / count only (target: at most 1.5 each)\n");
    bool met = true;
    for (int p = 0; p < 2; ++p) {
        const double w = Median(ratioWall[p]), c = Median(ratioCpu[p]);
        const bool ok = w <= 1.5 && c <= 1.5;
        met = met && ok;
        std::printf("  %s: wall %.2f, CPU %.2f  %s\n", p == 0 ? "POP3" : "IMAP", w, c, ok ? "met" : "MISSED");
    }
    for (const Row& row : rows)
        if (!row.Error.empty())
            std::printf("last error of %s: %s\n", row.Name, row.Error.c_str());
    std::printf("\ntarget %s\n", met ? "met" : "missed");
    return failures == 0 ? 0 : 1;
}

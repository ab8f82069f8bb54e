// Seeded soak of whole checks against a misbehaving server: one client for
// the whole run, as the program keeps one, and for every check a fault drawn
// from a table (delays, a byte at a time, lines split across packets, an
// early close or reset in the middle of a line, garbage, an overlong or
// endless line, a refused connection, lookups that fail, a server that never
// answers). After every check: it ended, the count changed only by a STAT
// reply that carried it, no socket is left and the countdown is disarmed.
// After the run: no more descriptors than before and the heap has not grown
// beyond a small bound.
//
// CI runs a few hundred checks. The long run:
//   VANTREL_SOAK=long build/tests/reliability/fault_soak_test
// VANTREL_SOAK_SEED=N replays another sequence; a failure prints the seed and
// the check's number and fault.

#include "CheckOutcome.h"
#include "Pop3.h"
#include "ResolverScripted.h"
#include "ScriptedPop3Server.h"
#include "Watchdog.h"

#include <QDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTREL_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VANTREL_ASAN 1
#endif

#ifdef VANTREL_ASAN
// From the sanitizer allocator's interface (g++ ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

using namespace std::chrono_literals;

namespace {

// Bytes the heap holds in live allocations (ASan keeps its own count).
std::size_t HeapInUse()
{
#ifdef VANTREL_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

int OpenDescriptors()
{
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

class SoakPOP3 : public TPOP3 {
public:
    SoakPOP3() : TPOP3(nullptr) {}
    bool CountdownArmed() const { return FTimeOutTimer->Enabled(); }
};

enum class Fault {
    None,
    Delay,           // every line after a few ms
    Bytewise,        // every line a byte at a time
    Split,           // one line in two packets
    ServiceFallback, // the service lookup fails: the default port is used
    CloseEarly,      // FIN in the middle of a line (or before it)
    Reset,           // RST in the middle of a line (or before it)
    Garbage,         // a line that is no positive reply
    Overlong,        // a positive reply longer than the client takes
    Endless,         // bytes without a line end until the client gives up
    Refused,         // nobody listens on the port
    HostError,       // the host lookup answers with an error
    Silent,          // the server never answers (TimeOut 1)
    CarriageReturn,  // a line that ends in CR alone (TimeOut 1)
};

const char* NameOf(Fault f)
{
    static const std::map<Fault, const char*> names = {
        {Fault::None, "none"},
        {Fault::Delay, "delay"},
        {Fault::Bytewise, "bytewise"},
        {Fault::Split, "split"},
        {Fault::ServiceFallback, "service fallback"},
        {Fault::CloseEarly, "close early"},
        {Fault::Reset, "reset"},
        {Fault::Garbage, "garbage"},
        {Fault::Overlong, "overlong"},
        {Fault::Endless, "endless"},
        {Fault::Refused, "refused"},
        {Fault::HostError, "host error"},
        {Fault::Silent, "silent"},
        {Fault::CarriageReturn, "CR only"},
    };
    return names.at(f);
}

// Shares per thousand checks. The two that wait out the countdown cost a
// second each and stay rare.
const std::vector<std::pair<Fault, int>> Weights = {
    {Fault::None, 140},       {Fault::Delay, 120},  {Fault::Bytewise, 80},      {Fault::Split, 80},
    {Fault::ServiceFallback, 40}, {Fault::CloseEarly, 150}, {Fault::Reset, 100}, {Fault::Garbage, 100},
    {Fault::Overlong, 60},    {Fault::Endless, 30}, {Fault::Refused, 40},       {Fault::HostError, 40},
    {Fault::Silent, 10},      {Fault::CarriageReturn, 10},
};

bool Benign(Fault f)
{
    return f == Fault::None || f == Fault::Delay || f == Fault::Bytewise || f == Fault::Split ||
           f == Fault::ServiceFallback;
}

const std::vector<std::string> Commands = {"USER alice", "PASS secret", "STAT", "QUIT"};
constexpr int StatLine = 3;  // greeting 0, USER 1, PASS 2, STAT 3, QUIT 4
constexpr int QuitLine = 4;

// One check's plan: the fault, where it strikes and what the server tells.
struct Plan {
    Fault fault = Fault::None;
    int line = 0;           // the server line the fault strikes
    std::size_t cut = 0;    // CloseEarly, Reset: bytes of that line sent first
    std::int32_t count = 0; // what STAT tells
    std::int32_t size = 0;
    std::string statLine;   // "+OK <count> <size>\r\n"
    std::string garbage;    // Garbage: the line, without its CR LF
};

class Planner {
public:
    explicit Planner(unsigned seed) : FRandom(seed) {}

    Plan Next(int number)
    {
        Plan p;
        p.fault = Pick();
        p.line = Uniform(0, QuitLine);
        p.count = 1000 + number;
        p.size = Uniform(0, 1 << 30);
        p.statLine = "+OK " + std::to_string(p.count) + " " + std::to_string(p.size) + "\r\n";
        p.cut = static_cast<std::size_t>(Uniform(0, static_cast<int>(Line(p, p.line).size()) - 1));
        if (p.fault == Fault::Garbage)
            p.garbage = p.line == StatLine ? "+OK " + Junk(false) : Junk(true);
        return p;
    }

    // The server's line number `line` of a check that goes well.
    static std::string Line(const Plan& p, int line)
    {
        static const std::string replies[] = {"+OK POP3 ready\r\n", "+OK\r\n", "+OK welcome\r\n", "", "+OK bye\r\n"};
        return line == StatLine ? p.statLine : replies[line];
    }

    Pop3Script Script(const Plan& p)
    {
        Pop3Script s;
        for (int line = 0; line <= QuitLine; ++line) {
            if (line > 0)
                s.Expect(Commands[static_cast<std::size_t>(line - 1)]);
            const std::string text = Line(p, line);
            if (!Benign(p.fault) && line == p.line) {
                Strike(s, p, text);
                return s;
            }
            if (p.fault == Fault::Delay) {
                s.SendAfter(std::chrono::milliseconds(Uniform(1, 8)), text);
            } else if (p.fault == Fault::Bytewise) {
                s.SendBytewise(text, std::chrono::milliseconds(Uniform(0, 1)));
            } else if (p.fault == Fault::Split && line == p.line) {
                const auto at = static_cast<std::size_t>(Uniform(1, static_cast<int>(text.size()) - 1));
                s.Send(text.substr(0, at)).SendAfter(2ms, text.substr(at));
            } else {
                s.Send(text);
            }
        }
        s.Close();
        return s;
    }

private:
    static void Strike(Pop3Script& s, const Plan& p, const std::string& text)
    {
        switch (p.fault) {
        case Fault::CloseEarly:
            if (p.cut > 0)
                s.Send(text.substr(0, p.cut));
            s.Close();
            break;
        case Fault::Reset:
            if (p.cut > 0)
                s.Send(text.substr(0, p.cut));
            s.Reset();
            break;
        case Fault::Garbage:
            s.Send(p.garbage + "\r\n").Silence();
            break;
        case Fault::Overlong:
            // The reply to STAT carries a count, so that a count taken from
            // an overlong line would show.
            s.Send((p.line == StatLine ? "+OK 7 " : "+OK ") + std::string(TPOP3::MaxReplyLine + 10, 'A') + "\r\n")
                .Silence();
            break;
        case Fault::Endless:
            s.Send("+OK ").Endless();
            break;
        case Fault::Silent:
            s.Silence();
            break;
        case Fault::CarriageReturn:
            s.Send("+OK ready\r").Silence();
            break;
        default:
            break;
        }
    }

    Fault Pick()
    {
        int r = Uniform(0, 999);
        for (const auto& [fault, weight] : Weights) {
            if (r < weight)
                return fault;
            r -= weight;
        }
        return Fault::None;
    }

    // 1 to 40 bytes, none of them CR or LF, the first one not "+"; with
    // anyByte false only the letters a to z (no digit, no blank).
    std::string Junk(bool anyByte)
    {
        std::string s;
        const int n = Uniform(1, 40);
        for (int i = 0; i < n; ++i) {
            char c;
            do
                c = static_cast<char>(anyByte ? Uniform(0, 255) : Uniform('a', 'z'));
            while (c == '\n' || c == '\r' || (i == 0 && c == '+'));
            s += c;
        }
        return s;
    }

    int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(FRandom); }

    std::mt19937 FRandom;
};

class FaultSoak : public testing::Test {
protected:
    void SetUp() override
    {
        auto r = std::make_unique<platform::ScriptedResolver>();
        Resolver = r.get();
        platform::InstallResolver(std::move(r));
        Resolver->SetHost(QStringLiteral("mail.example.test"), {QStringLiteral("127.0.0.1")});
        Resolver->SetHostError(QStringLiteral("nowhere.example.test"), platform::WSAHOST_NOT_FOUND);
        Pop.UserName = QStringLiteral("alice");
        Pop.Password = QStringLiteral("secret");
    }

    void TearDown() override { platform::InstallResolver(nullptr); }

    // One check as the check run makes it: every error caught, and the
    // connection released afterwards.
    Outcome RunCheck(QString& message)
    {
        const OutcomeOf check([this] { RunWholeCheck(Pop); });
        Pop.Disconnect();
        message = check.Message;
        return check.Kind;
    }

    // Runs the plan's check and tests what it left.
    void Check(const Plan& p, Planner& planner)
    {
        std::unique_ptr<ScriptedPop3Server> server;
        const bool connects = p.fault != Fault::Refused && p.fault != Fault::HostError;
        if (connects) {
            server = std::make_unique<ScriptedPop3Server>();
            server->Queue(planner.Script(p));
        }
        // A refusing port is found right before its check, so that no other
        // process can have taken it meanwhile.
        const std::uint16_t port = connects ? server->Port() : p.fault == Fault::Refused ? RefusingPort() : 0;
        Pop.Server = QString::fromLatin1(p.fault == Fault::HostError ? "nowhere.example.test" : "mail.example.test");
        Pop.TimeOut = p.fault == Fault::Silent || p.fault == Fault::CarriageReturn ? 1 : 10;
        if (p.fault == Fault::ServiceFallback) {
            Resolver->SetServiceError(QStringLiteral("pop3"), platform::WSANO_DATA);
            Pop.DefaultPort = port;
        } else {
            Resolver->SetService(QStringLiteral("pop3"), port);
            Pop.DefaultPort = 110;
        }

        const std::int32_t before = Pop.MessageCount();
        QString message;
        const Outcome outcome = RunCheck(message);
        SCOPED_TRACE(std::string("outcome ") + NameOf(outcome) + ": " + message.toStdString());

        EXPECT_EQ(Pop.Socket(), platform::INVALID_SOCKET);
        EXPECT_EQ(platform::OpenSocketCount(), 0);
        EXPECT_FALSE(Pop.CountdownArmed());
        ExpectOutcome(p, before, outcome, message);

        if (server) {
            EXPECT_TRUE(server->WaitSocketsClosed()) << "the server still holds the connection";
            EXPECT_EQ(server->Errors(), std::vector<std::string>());
            if (Benign(p.fault)) {
                EXPECT_TRUE(server->WaitDone());
                EXPECT_EQ(server->ClientLines(), Commands);
            }
        }
    }

    void ExpectOutcome(const Plan& p, std::int32_t before, Outcome outcome, const QString& message)
    {
        const std::int32_t after = Pop.MessageCount();
        // Every fault that strikes after STAT leaves its count; before it,
        // the count of the check before.
        const std::int32_t kept = p.line > StatLine ? p.count : before;
        // The count in the STAT line is whole once the blank after it has
        // come: a reply cut before that must leave the old count.
        const std::size_t countEnd = 4 + std::to_string(p.count).size();
        switch (p.fault) {
        case Fault::CloseEarly:
            // What came before the FIN is the reply, and every read after it
            // gets an empty one: only a QUIT reply cut after its "+" lets the
            // check succeed. A cut STAT reply converts what it holds.
            if (p.line == StatLine) {
                const Outcome expected = p.cut == 0               ? Outcome::Mail
                                         : p.cut <= countEnd + 1 ? Outcome::Convert
                                                                 : Outcome::Mail;
                EXPECT_EQ(outcome, expected);
                EXPECT_EQ(after, p.cut > countEnd ? p.count : before);
            } else {
                EXPECT_EQ(outcome, p.line == QuitLine && p.cut > 0 ? Outcome::Success : Outcome::Mail);
                EXPECT_EQ(after, kept);
            }
            break;
        case Fault::Reset:
            // What was in flight may be lost to the reset, so the check may
            // fail where an early close would not; it never waits it out.
            EXPECT_NE(outcome, Outcome::TimedOut);
            if (outcome == Outcome::Success) {
                EXPECT_EQ(p.line, QuitLine);
            }
            if (p.line == StatLine)
                EXPECT_TRUE(after == before || (after == p.count && p.cut > countEnd)) << after;
            else
                EXPECT_EQ(after, kept);
            break;
        case Fault::Garbage:
            if (p.line == StatLine) {
                EXPECT_EQ(outcome, Outcome::Convert);
            } else {
                EXPECT_EQ(outcome, Outcome::Mail);
                EXPECT_EQ(message, QString::fromUtf8(p.garbage.data(), static_cast<qsizetype>(p.garbage.size())));
            }
            EXPECT_EQ(after, kept);
            break;
        case Fault::Overlong:
        case Fault::Endless:
            EXPECT_EQ(outcome, Outcome::Mail);
            EXPECT_EQ(message, QStringLiteral("Reply line too long"));
            EXPECT_EQ(after, kept);
            break;
        case Fault::Silent:
        case Fault::CarriageReturn:
            EXPECT_EQ(outcome, Outcome::TimedOut);
            EXPECT_EQ(after, kept);
            break;
        case Fault::Refused:
            EXPECT_EQ(outcome, Outcome::Socket);
            EXPECT_EQ(message, QStringLiteral("Winsock Error No. 10061"));
            EXPECT_EQ(after, before);
            break;
        case Fault::HostError:
            EXPECT_EQ(outcome, Outcome::Socket);
            EXPECT_EQ(message, QStringLiteral("Winsock Error No. 11001"));
            EXPECT_EQ(after, before);
            break;
        default:
            EXPECT_EQ(outcome, Outcome::Success);
            EXPECT_EQ(after, p.count);
            EXPECT_EQ(Pop.MailboxSize(), p.size);
            EXPECT_EQ(Pop.Status(), psIdle);
            break;
        }
    }

    static bool Long()
    {
        const char* soak = std::getenv("VANTREL_SOAK");
        return soak && std::string(soak) == "long";
    }

    static unsigned Seed()
    {
        const char* seed = std::getenv("VANTREL_SOAK_SEED");
        return seed ? static_cast<unsigned>(std::strtoul(seed, nullptr, 10)) : 20240613u;
    }

    platform::ScriptedResolver* Resolver = nullptr;
    SoakPOP3 Pop;
};

TEST_F(FaultSoak, EveryCheckEndsAndLeavesNothingBehind)
{
    const int checks = Long() ? 5000 : 300;
    const int warmup = 20;
    const unsigned seed = Seed();
    // Most checks take milliseconds, the rare silent ones a second or two.
    Watchdog dog(std::chrono::seconds(60 + checks / 5));
    Planner planner(seed);
    std::map<Fault, int> tally;

    std::size_t heap = 0;
    int descriptors = 0;
    for (int i = 0; i < warmup + checks; ++i) {
        if (i == warmup) {
            heap = HeapInUse();
            descriptors = OpenDescriptors();
        }
        const Plan p = planner.Next(i);
        ++tally[p.fault];
        SCOPED_TRACE("seed " + std::to_string(seed) + ", check " + std::to_string(i) + ": " + NameOf(p.fault) +
                     " at server line " + std::to_string(p.line) + ", cut " + std::to_string(p.cut));
        Check(p, planner);
        if (HasFailure())
            break;
    }

    std::string counts;
    for (const auto& [fault, n] : tally)
        counts += std::string(counts.empty() ? "" : ", ") + NameOf(fault) + " " + std::to_string(n);
    std::printf("seed %u, %d checks after %d to warm up: %s\n", seed, checks, warmup, counts.c_str());

    EXPECT_LE(OpenDescriptors(), descriptors);
    // The client keeps nothing per check; what the event loop and the
    // allocator keep for themselves stays well within this.
    const std::size_t now = HeapInUse();
    const std::size_t grown = now > heap ? now - heap : 0;
    std::printf("heap in use grew by %zu bytes\n", grown);
    EXPECT_LE(grown, 64u * 1024u);
}

} // namespace

// The POP3 exchange against a scripted server on loopback: the successful
// check, the failure table, the STAT replies, the faults of the wire, and
// Cancel and the countdown in the protocol's waits.

#include "CheckOutcome.h"
#include "pop3_fixture.h"

#include "LoopbackListener.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

using namespace std::chrono_literals;

namespace {

// What the server should have received, in order and without line ends, after a whole check by
// alice. STAT is in the list although it has no status of its own.
const std::vector<std::string> WholeCheck = {"USER alice", "PASS secret", "STAT", "QUIT"};

// A loopback peer driven from the test's own thread: it accepts when told,
// sends what it is given and never reads.
class RawPeer {
public:
    // Only listens. The kernel completes a client's connection while it sits in the accept queue,
    // so Connect and its wait can succeed before AcceptAndSend is called.
    RawPeer()
    {
        sockaddr_in a{};
        FListen = ListenOnLoopback(4, a, FPort);
        EXPECT_GE(FListen, 0);
    }
    ~RawPeer()
    {
        // FPeer is still -1 when the test never got as far as accepting.
        if (FPeer >= 0)
            ::close(FPeer);
        ::close(FListen);
    }
    std::uint16_t Port() const { return FPort; }
    // The accept blocks the test's own thread, which also runs the client, so call this only when
    // a client has already connected. It is meant for one call per peer, as FPeer holds a single
    // descriptor. A failed ASSERT leaves only this helper, not the test that called it.
    void AcceptAndSend(const std::string& bytes)
    {
        FPeer = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(FPeer, 0);
        // MSG_NOSIGNAL makes a send to a closed connection return an error instead of raising
        // SIGPIPE, which would end the test program.
        ASSERT_EQ(::send(FPeer, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    bool HasIncomingBytes() const
    {
        char c;
        // MSG_PEEK leaves the byte in the queue, so asking does not make room for the sender, and
        // MSG_DONTWAIT keeps the question from blocking. No data gives -1 and a closed connection
        // gives 0; both count as no bytes, as does a peer that has not accepted yet.
        return FPeer >= 0 && ::recv(FPeer, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
    }

private:
    int FListen = -1;
    int FPeer = -1;
    std::uint16_t FPort = 0;
};

} // namespace

TEST_F(Pop3Fixture, WholeCheckReportsFourStatusesAndTheCount)
{
    Server.Queue(Pop3Script::Check("alice", "secret", "+OK 3 1520\r\n"));
    RunCheck();
    EXPECT_EQ(Pop.MessageCount(), 3);
    EXPECT_EQ(Pop.MailboxSize(), 1520);
    // Four statuses for five calls to the client at most: Stat reports none, so psLoggingOut
    // follows psLoggingIn directly.
    EXPECT_EQ(Statuses, (std::vector<TPOP3Status>{psConnecting, psLoggingIn, psLoggingOut, psIdle}));
    EXPECT_EQ(Pop.Socket(), platform::INVALID_SOCKET);
    // Wait for the end of the script before comparing, so that the recorded lines and errors are
    // complete.
    ASSERT_TRUE(Server.WaitDone());
    EXPECT_EQ(Server.ClientLines(), WholeCheck);
    EXPECT_TRUE(Server.Errors().empty());
    EXPECT_FALSE(Pop.CountdownArmed());
}

TEST_F(Pop3Fixture, EmptyUserNameAndPasswordAreSentAsTheyAre)
{
    Pop.UserName.clear();
    Pop.Password.clear();
    Server.Queue(Pop3Script::Check("", "", "+OK 0 0\r\n"));
    RunCheck();
    ASSERT_TRUE(Server.WaitDone());
    // The space after the command stays even when nothing follows it: "USER " and not "USER".
    EXPECT_EQ(Server.ClientLines(), (std::vector<std::string>{"USER ", "PASS ", "STAT", "QUIT"}));
}

TEST_F(Pop3Fixture, UserAndPasswordGoOutAsUtf8)
{
    Pop.UserName = QStringLiteral("j\u00f6rg");
    Pop.Password = QStringLiteral("p\u00e4ss \u20ac");
    // The script is given the raw bytes: U+00F6 is C3 B6, U+00E4 is C3 A4 and U+20AC is E2 82 AC.
    // A client sending Latin-1 would put out the single byte F6 for the first and not match.
    Server.Queue(Pop3Script::Check("j\xc3\xb6rg", "p\xc3\xa4ss \xe2\x82\xac", "+OK 1 10\r\n"));
    RunCheck();
    EXPECT_EQ(Pop.MessageCount(), 1);
    ASSERT_TRUE(Server.WaitDone());
    EXPECT_TRUE(Server.Errors().empty());
}

// How the bytes of the replies arrive must not change what is read.
struct WireCase {
    const char* name;
    // A function and not a finished script, so that the script is built inside the test that plays
    // it.
    std::function<Pop3Script()> script;
    // The count in the row's own STAT reply. It differs from row to row, so a value from another
    // row's reply would show.
    int count;
};

// GoogleTest finds this through the argument's type, so it has to stay in the namespace of the
// struct. Without it a failing row would be printed as raw bytes.
void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

class Pop3Wire : public Pop3Fixture, public testing::WithParamInterface<WireCase> {};

// However the replies were cut up or ended, the client must have sent the same four lines: a reply
// split or joined wrongly would show as a missing command, a wrong count or an error.
TEST_P(Pop3Wire, CheckSucceeds)
{
    Server.Queue(GetParam().script());
    RunCheck();
    EXPECT_EQ(Pop.MessageCount(), GetParam().count);
    EXPECT_EQ(Statuses.back(), psIdle);
    ASSERT_TRUE(Server.WaitDone());
    EXPECT_TRUE(Server.Errors().empty());
    EXPECT_EQ(Server.ClientLines(), WholeCheck);
}

// The last argument turns a row's name into the test's name, so names must be unique within the
// table and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Faults, Pop3Wire,
    testing::Values(
        WireCase{"DelayedReplies",
                 [] {
                     // The pause before each reply makes the client enter its wait with nothing to
                     // read yet, from the greeting to the answer to QUIT.
                     return Pop3Script()
                         .SendAfter(30ms, "+OK ready\r\n")
                         .Expect("USER alice")
                         .SendAfter(30ms, "+OK\r\n")
                         .Expect("PASS secret")
                         .SendAfter(30ms, "+OK\r\n")
                         .Expect("STAT")
                         .SendAfter(30ms, "+OK 4 99\r\n")
                         .Expect("QUIT")
                         .SendAfter(30ms, "+OK bye\r\n")
                         .Close();
                 },
                 4},
        WireCase{"OneByteAtATime",
                 [] {
                     // A read may return as little as "+", so the client has to gather pieces
                     // until the LF has come, and must not judge a reply or convert "5 120" before
                     // that.
                     return Pop3Script()
                         .SendBytewise("+OK ready\r\n")
                         .Expect("USER alice")
                         .SendBytewise("+OK\r\n")
                         .Expect("PASS secret")
                         .SendBytewise("+OK\r\n")
                         .Expect("STAT")
                         .SendBytewise("+OK 5 120\r\n")
                         .Expect("QUIT")
                         .SendBytewise("+OK\r\n")
                         .Close();
                 },
                 5},
        // The greeting and the reply to USER in one packet: the second line
        // stays in the connection and answers USER.
        WireCase{"TwoRepliesInOnePacket",
                 [] {
                     // There is no Send between the two Expect steps: PASS must follow from the
                     // line already received. A client that threw away what came after the first
                     // LF would wait here until the countdown.
                     return Pop3Script()
                         .Send("+OK ready\r\n+OK user accepted\r\n")
                         .Expect("USER alice")
                         .Expect("PASS secret")
                         .Send("+OK\r\n")
                         .Expect("STAT")
                         .Send("+OK 6 7\r\n")
                         .Expect("QUIT")
                         .Send("+OK\r\n")
                         .Close();
                 },
                 6},
        WireCase{"LineFeedOnly",
                 [] {
                     // The LF alone ends a line; the CR before it is not required.
                     return Pop3Script()
                         .Send("+OK ready\n")
                         .Expect("USER alice")
                         .Send("+OK\n")
                         .Expect("PASS secret")
                         .Send("+OK\n")
                         .Expect("STAT")
                         .Send("+OK 7 8\n")
                         .Expect("QUIT")
                         .Send("+OK\n")
                         .Close();
                 },
                 7},
        // A CR inside a line is dropped; a "+" alone is success.
        WireCase{"StrayCarriageReturnsAndBarePlus",
                 [] {
                     // "+O\rK\r\r\n" is read as "+OK", and "+OK 8\r 9\r\n" as "+OK 8 9", which
                     // gives the count 8.
                     return Pop3Script()
                         .Send("+\r\n")
                         .Expect("USER alice")
                         .Send("+O\rK\r\r\n")
                         .Expect("PASS secret")
                         .Send("+\r\n")
                         .Expect("STAT")
                         .Send("+OK 8\r 9\r\n")
                         .Expect("QUIT")
                         .Send("+OK\r\n")
                         .Close();
                 },
                 8},
        // The server closes after QUIT's reply without a line end: the bytes
        // received form the reply.
        WireCase{"CloseAfterLastLineWithoutLineEnd",
                 [] {
                     // Only the last reply lacks its line end. The close stands in for the LF, and
                     // as "+OK bye" begins with a plus, the check still succeeds.
                     return Pop3Script()
                         .Send("+OK ready\r\n")
                         .Expect("USER alice")
                         .Send("+OK\r\n")
                         .Expect("PASS secret")
                         .Send("+OK\r\n")
                         .Expect("STAT")
                         .Send("+OK 9 10\r\n")
                         .Expect("QUIT")
                         .Send("+OK bye")
                         .Close();
                 },
                 9}),
    [](const testing::TestParamInfo<WireCase>& info) { return std::string(info.param.name); });

// Each way a check can fail, with its kind, its message, the status it
// leaves and whether the connection is closed afterwards.
using Kind = Outcome;

struct FailureCase {
    const char* name;
    std::function<Pop3Script()> script;
    Kind kind;
    // For a refused command this is the server's reply line itself, without its line end.
    std::string message;
    TPOP3Status status;
    // Whether the client had closed its socket by itself before the test calls Disconnect. In this
    // table the Mail rows close it, while the Socket, TimedOut and Convert rows leave it open for
    // the caller.
    bool closed;
    // Rows that have to wait for the countdown set 1 to end on its first tick; the others leave it
    // out.
    std::int32_t timeOut = 60;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class Pop3Failure : public Pop3Fixture, public testing::WithParamInterface<FailureCase> {};

TEST_P(Pop3Failure, RaisesAndLeavesTheConnectionAsSaid)
{
    const FailureCase& c = GetParam();
    Pop.TimeOut = c.timeOut;
    // Counted before the script is queued, with the fixture's own descriptors already open, so a
    // difference at the end comes from this check.
    const int descriptors = OpenDescriptors();
    Server.Queue(c.script());
    const OutcomeOf check([this] { RunCheck(); });
    if (check.Kind == Kind::Success)
        FAIL() << "the check succeeded";
    EXPECT_EQ(check.Kind, c.kind);
    EXPECT_EQ(check.Message.toStdString(), c.message);
    EXPECT_EQ(Pop.Status(), c.status);
    EXPECT_EQ(Pop.Socket() == platform::INVALID_SOCKET, c.closed);
    // A countdown still armed after a failure could fire into a later operation.
    EXPECT_FALSE(Pop.CountdownArmed());
    // What the check run does after a failure: nothing stays open (once
    // the server's end of the connection is gone too).
    Pop.Disconnect();
    // The count reads /proc/self/fd, which covers the whole process and so the scripted server
    // too. Comparing before its end has closed would give a false difference.
    EXPECT_TRUE(Server.WaitSocketsClosed());
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

namespace {

// Plays a good exchange up to failingStep, sends reply there and stops. The script is left open at
// its end, so a row can add Reset or Silence: UpTo("USER", "") greets, expects "USER alice", sends
// nothing and leaves the next step to the caller. failingStep must be "greeting", "USER", "PASS",
// "STAT" or "QUIT"; another word never matches and gives the full good exchange.
Pop3Script UpTo(const std::string& failingStep, const std::string& reply)
{
    Pop3Script s;
    // The greeting has an empty name because the server speaks first: there is no client line to
    // expect before it.
    const std::vector<std::pair<std::string, std::string>> steps = {
        {"greeting", ""}, {"USER alice", "USER"}, {"PASS secret", "PASS"}, {"STAT", "STAT"}, {"QUIT", "QUIT"}};
    for (const auto& [line, name] : steps) {
        if (!name.empty())
            s.Expect(line);
        if ((name.empty() ? std::string("greeting") : name) == failingStep) {
            s.Send(reply);
            return s;
        }
        // A bare "+OK" will not do for STAT, since the client converts two numbers from that
        // reply.
        s.Send(name == "STAT" ? "+OK 1 1\r\n" : "+OK\r\n");
    }
    return s;
}

} // namespace

// The status tells how far the check came. Failures from the greeting to STAT leave psLoggingIn,
// because Stat does not change it, and only the refused QUIT leaves psLoggingOut. StatWithoutSize
// is no refusal: "+OK 7" is a success reply whose missing size fails in the conversion, hence the
// other kind and the open socket.
INSTANTIATE_TEST_SUITE_P(
    Table, Pop3Failure,
    testing::Values(
        FailureCase{"NegativeGreeting", [] { return UpTo("greeting", "-ERR busy\r\n"); }, Kind::Mail, "-ERR busy",
                    psLoggingIn, true},
        FailureCase{"NegativeUser", [] { return UpTo("USER", "-ERR no such user\r\n"); }, Kind::Mail,
                    "-ERR no such user", psLoggingIn, true},
        FailureCase{"NegativePass", [] { return UpTo("PASS", "-ERR [AUTH] Authentication failed.\r\n"); }, Kind::Mail,
                    "-ERR [AUTH] Authentication failed.", psLoggingIn, true},
        FailureCase{"NegativeStat", [] { return UpTo("STAT", "-ERR locked\r\n"); }, Kind::Mail, "-ERR locked",
                    psLoggingIn, true},
        FailureCase{"NegativeQuit", [] { return UpTo("QUIT", "-ERR not now\r\n"); }, Kind::Mail, "-ERR not now",
                    psLoggingOut, true},
        FailureCase{"EmptyReplyLine", [] { return UpTo("USER", "\r\n"); }, Kind::Mail, "", psLoggingIn, true},
        FailureCase{"ReplyWithoutPlus", [] { return UpTo("greeting", "OK hello\r\n"); }, Kind::Mail, "OK hello",
                    psLoggingIn, true},
        FailureCase{"CloseBeforeAnyByte", [] { return Pop3Script().Close(); }, Kind::Mail, "", psLoggingIn, true},
        FailureCase{"CloseInTheMiddleOfANegativeLine", [] { return Pop3Script().Send("-ERR gone awa").Close(); },
                    Kind::Mail, "-ERR gone awa", psLoggingIn, true},
        FailureCase{"ResetByTheServer", [] { return UpTo("USER", "").Reset(); }, Kind::Socket,
                    "Winsock Error No. 10054", psLoggingIn, false},
        FailureCase{"EndlessLine", [] { return Pop3Script().Endless(); }, Kind::Mail, "Reply line too long",
                    psLoggingIn, true},
        // A CR alone does not end a line: the countdown does.
        FailureCase{"CarriageReturnOnly", [] { return Pop3Script().Send("+OK ready\r").Silence(); }, Kind::TimedOut,
                    "Operation timed out", psLoggingIn, false, 1},
        FailureCase{"ServerNeverAnswers", [] { return Pop3Script().Silence(); }, Kind::TimedOut,
                    "Operation timed out", psLoggingIn, false, 1},
        FailureCase{"SilentAfterStat", [] { return UpTo("STAT", "").Silence(); }, Kind::TimedOut,
                    "Operation timed out", psLoggingIn, false, 1},
        FailureCase{"StatWithoutSize", [] { return UpTo("STAT", "+OK 7\r\n"); }, Kind::Convert,
                    "'' is not a valid integer value", psLoggingIn, false}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The STAT reply, as one table: the count and size it gives, or the
// conversion error, and what is left of the earlier values (5 and 500).
struct StatCase {
    const char* name;
    const char* reply;
    // With an error, this and size are what the client must still hold afterwards.
    std::int32_t count;
    std::int32_t size;
    const char* error;  // nullptr: no error
};

void PrintTo(const StatCase& c, std::ostream* os) { *os << c.name; }

class Pop3StatReply : public Pop3Fixture, public testing::WithParamInterface<StatCase> {};

// Runs two checks on one client. The first sets 5 and 500, so that the second shows which of the
// two values the row's reply replaced.
TEST_P(Pop3StatReply, SetsCountAndSize)
{
    const StatCase& c = GetParam();
    Server.Queue(Pop3Script::Check("alice", "secret", "+OK 5 500\r\n"));
    RunCheck();
    ASSERT_EQ(Pop.MessageCount(), 5);

    Pop3Script s = Pop3Script()
                       .Send("+OK\r\n")
                       .Expect("USER alice")
                       .Send("+OK\r\n")
                       .Expect("PASS secret")
                       .Send("+OK\r\n")
                       .Expect("STAT")
                       .Send(std::string(c.reply) + "\r\n");
    // In an error row Stat raises and the client sends no QUIT, so the script must end with the
    // STAT reply; expecting QUIT there would never be met.
    Server.Queue(c.error ? s : s.Expect("QUIT").Send("+OK\r\n").Close());
    // The steps are called singly instead of through RunCheck, so that a conversion error can come
    // only from Stat and the test can go on to look at the values.
    Pop.Connect();
    Pop.Login();
    if (c.error) {
        try {
            Pop.Stat();
            FAIL() << "STAT was accepted";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message().toStdString(), c.error);
        }
    } else {
        Pop.Stat();
        Pop.Quit();
    }
    Pop.Disconnect();
    EXPECT_EQ(Pop.MessageCount(), c.count);
    EXPECT_EQ(Pop.MailboxSize(), c.size);
}

// The count is the text between the first and the second space, so "+OK  4 200" gives an empty
// count and fails, while extra spaces before the size are skipped. The size ends at the next
// space: "320 octets" gives 320, but "320octets" is converted whole and fails. Both must fit 32
// bits, so 2147483647 passes and 2147483648 does not. The smallest value is written as -2147483647
// - 1 because 2147483648 is no int literal.
INSTANTIATE_TEST_SUITE_P(
    Table, Pop3StatReply,
    testing::Values(StatCase{"Plain", "+OK 3 1520", 3, 1520, nullptr},
                    StatCase{"Empty", "+OK 0 0", 0, 0, nullptr},
                    StatCase{"TwoSpacesBeforeSize", "+OK 3  1520", 3, 1520, nullptr},
                    // RFC 1939 section 5 allows text after the size.
                    StatCase{"TextAfterSize", "+OK 2 320 octets", 2, 320, nullptr},
                    StatCase{"NegativeCount", "+OK -3 0", -3, 0, nullptr},
                    StatCase{"SignedSize", "+OK 1 +40", 1, 40, nullptr},
                    StatCase{"LargestValues", "+OK 2147483647 -2147483648", 2147483647, -2147483647 - 1, nullptr},
                    StatCase{"NoSize", "+OK 7", 5, 500, "'' is not a valid integer value"},
                    StatCase{"NothingAfterOk", "+OK", 5, 500, "'' is not a valid integer value"},
                    StatCase{"TwoSpacesAfterOk", "+OK  4 200", 5, 500, "'' is not a valid integer value"},
                    StatCase{"CountNotANumber", "+OK x3 100", 5, 500, "'x3' is not a valid integer value"},
                    StatCase{"CountOutOfRange", "+OK 2147483648 1", 5, 500,
                             "'2147483648' is not a valid integer value"},
                    // The count is stored before the size fails.
                    StatCase{"SizeNotANumber", "+OK 2 lots", 2, 500, "'lots' is not a valid integer value"},
                    StatCase{"SizeGlued", "+OK 2 320octets", 2, 500, "'320octets' is not a valid integer value"},
                    StatCase{"SizeOutOfRange", "+OK 2 99999999999", 2, 500,
                             "'99999999999' is not a valid integer value"},
                    StatCase{"SizeSignAlone", "+OK 2 -", 2, 500, "'-' is not a valid integer value"}),
    [](const testing::TestParamInfo<StatCase>& info) { return std::string(info.param.name); });

TEST_F(Pop3Fixture, StatDoesNotChangeTheStatus)
{
    Server.Queue(Pop3Script::Check("alice", "secret", "+OK 1 1\r\n"));
    Pop.Connect();
    Pop.Login();
    // Drops the statuses of Connect and Login, so that whatever is recorded next comes from Stat.
    Statuses.clear();
    Pop.Stat();
    EXPECT_TRUE(Statuses.empty());
    Pop.Quit();
    Pop.Disconnect();
}

TEST_F(Pop3Fixture, TimeOutOfOneEndsASilentWaitOnTheFirstTick)
{
    Pop.TimeOut = 1;
    Server.Queue(Pop3Script().Silence());
    Pop.Connect();
    EXPECT_THROW(Pop.Login(), ETimedOutError);
    EXPECT_EQ(Pop.Ticks, 1);
    // A time-out never reports psTimedOut.
    EXPECT_EQ(Pop.Status(), psLoggingIn);
    // The time-out came before a byte of the reply, and the socket is left for the caller to
    // close.
    EXPECT_NE(Pop.Socket(), platform::INVALID_SOCKET);
    Pop.Disconnect();
}

TEST_F(Pop3Fixture, ACheckAgainstAPromptServerNeedsNoTick)
{
    Server.Queue(Pop3Script::Check("alice", "secret", "+OK 2 2\r\n"));
    RunCheck();
    // A tick would mean that some wait had lasted until the countdown timer fired instead of
    // ending when the reply came.
    EXPECT_EQ(Pop.Ticks, 0);
}

// Cancel from a handler that runs inside each of the protocol's waits.
TEST_F(Pop3Fixture, CancelInTheFirstWaitOfAReplyLeavesTheConnectionOpen)
{
    Server.Queue(Pop3Script().Silence());
    Pop.Connect();
    // psLoggingIn shows that the connection wait is over, so Cancel lands in the wait for the
    // greeting and not in the one for the connection.
    WhenReady cancel([&] { return Pop.Status() == psLoggingIn; }, [&] { Pop.Cancel(); });
    EXPECT_THROW(Pop.Login(), ECanceledError);
    EXPECT_EQ(Pop.Status(), psCanceled);
    EXPECT_EQ(Statuses.back(), psCanceled);
    EXPECT_NE(Pop.Socket(), platform::INVALID_SOCKET);
    EXPECT_FALSE(Pop.CountdownArmed());
    Pop.Disconnect();
}

TEST_F(Pop3Fixture, CancelInTheMiddleOfALineClosesTheConnection)
{
    // More of the line than one pass of the reader takes, and no LF.
    Server.Queue(Pop3Script().Send("+OK " + std::string(1500, 'g')).Silence());
    Pop.Connect();
    // A second FD_READ can only follow a recv, so once it has come the reply
    // line is being read.
    int readEvents = 0;
    // The hook only counts. It leaves the handled flag alone, so the message still reaches the
    // window and the reader goes on. The low word of lParam is the event, and wParam names the
    // socket it belongs to.
    platform::SetMessageHook([&](platform::TMsg& m, bool&) {
        if (m.hwnd == Pop.WindowHandle() && m.message == WM_ASYNC_SELECT && m.wParam == Pop.Socket() &&
            platform::LoWord(static_cast<std::uint32_t>(m.lParam)) == platform::FD_READ)
            ++readEvents;
    });
    WhenReady cancel([&] { return readEvents >= 2; }, [&] { Pop.Cancel(); });
    EXPECT_THROW(Pop.Login(), ECanceledError);
    // The hook refers to readEvents, a local of this test, so it must be gone before the test
    // returns.
    platform::SetMessageHook(nullptr);
    // Part of the line has been taken, so the connection could no longer be used from the start of
    // a reply; it is closed, unlike after a cancel in the first wait.
    EXPECT_EQ(Pop.Socket(), platform::INVALID_SOCKET);
    EXPECT_TRUE(Server.WaitClientClosed());
}

TEST_F(Pop3Fixture, CancelWhileASendWaitsClosesTheConnection)
{
    // A peer that greets and then never reads, and a user name far larger
    // than the socket buffers: the send cannot finish.
    RawPeer peer;
    // Leads the client to the raw peer instead of the fixture's scripted server, which has no part
    // in this test.
    Resolver->SetService(QStringLiteral("pop3"), peer.Port());
    // Each u is one byte in UTF-8, so the USER line is over 8388608 bytes long.
    Pop.UserName = QString(8 * 1024 * 1024, QLatin1Char('u'));
    Pop.Connect();
    // The connection is already made at psLoggingIn, so the accept inside does not block the
    // thread that Login is waiting on.
    WhenReady greet([&] { return Pop.Status() == psLoggingIn; }, [&] { peer.AcceptAndSend("+OK\r\n"); });
    // Bytes at the peer prove that the USER line is on its way. They stay unread, so the rest of
    // it still has no room and Cancel meets a send that waits.
    WhenReady cancel([&] { return peer.HasIncomingBytes(); }, [&] { Pop.Cancel(); });
    EXPECT_THROW(Pop.Login(), ECanceledError);
    EXPECT_EQ(Pop.Socket(), platform::INVALID_SOCKET);
    EXPECT_FALSE(Pop.CountdownArmed());
}

// Cancel reports psCanceled at once even with nothing to cancel, but the next Connect or Login
// starts afresh. That is why the list below holds psCanceled twice in a check that succeeds.
TEST_F(Pop3Fixture, ACancelBeforeConnectOrLoginIsForgotten)
{
    Server.Queue(Pop3Script::Check("alice", "secret", "+OK 1 2\r\n"));
    Pop.Cancel();
    Pop.Connect();
    Pop.Cancel();
    Pop.Login();
    Pop.Stat();
    Pop.Quit();
    Pop.Disconnect();
    EXPECT_EQ(Pop.MessageCount(), 1);
    EXPECT_EQ(Statuses, (std::vector<TPOP3Status>{psCanceled, psConnecting, psCanceled, psLoggingIn, psLoggingOut,
                                                 psIdle}));
}

TEST_F(Pop3Fixture, AnOperationStartedInsideAWaitIsRefused)
{
    // The late greeting keeps Login in its wait long enough for the nested calls to be made there.
    Server.Queue(Pop3Script().SendAfter(100ms, "+OK\r\n").Expect("USER alice").Send("+OK\r\n").Expect("PASS secret")
                     .Send("+OK\r\n").Expect("STAT").Send("+OK 4 4\r\n").Expect("QUIT").Send("+OK\r\n").Close());
    Pop.Connect();
    std::vector<std::string> refused;
    WhenReady nested([&] { return Pop.Status() == psLoggingIn; },
                     [&] {
                         // Each call has its own try, so that one refusal does not keep the next
                         // from being made and no exception leaves the handler. A call that went
                         // through would add nothing to the list, which would then be shorter than
                         // six.
                         for (auto op : std::vector<std::function<void()>>{
                                  [&] { Pop.Connect(); }, [&] { Pop.Login(); }, [&] { Pop.Stat(); },
                                  [&] { Pop.Quit(); }, [&] { Pop.Reset(); }, [&] { Pop.Disconnect(); }}) {
                             try {
                                 op();
                             } catch (const EMailError& e) {
                                 refused.push_back(e.Message().toStdString());
                             }
                         }
                     });
    Pop.Login();
    Pop.Stat();
    Pop.Quit();
    Pop.Disconnect();
    EXPECT_EQ(refused, std::vector<std::string>(6, "Another operation is in progress"));
    // The outer check went on untouched.
    EXPECT_EQ(Pop.MessageCount(), 4);
    // The refused calls reported no status either.
    EXPECT_EQ(Statuses, (std::vector<TPOP3Status>{psConnecting, psLoggingIn, psLoggingOut, psIdle}));
    ASSERT_TRUE(Server.WaitDone());
    EXPECT_EQ(Server.ClientLines(), WholeCheck);
}

TEST_F(Pop3Fixture, AFailedCheckLeavesNoDescriptorBehindTheNextConnect)
{
    const int descriptors = OpenDescriptors();
    // Two checks that fail in the first wait of a reply leave their socket
    // open; the next Connect closes it.
    Pop.TimeOut = 1;
    Server.Queue(Pop3Script().Silence());
    Server.Queue(Pop3Script().Silence());
    // The second Connect finds the first check's socket still open and has to close it, so one
    // socket and not two remains after the loop.
    for (int i = 0; i < 2; ++i) {
        Pop.Connect();
        EXPECT_THROW(Pop.Login(), ETimedOutError);
    }
    EXPECT_EQ(platform::OpenSocketCount(), 1);
    Pop.Disconnect();
    EXPECT_EQ(platform::OpenSocketCount(), 0);
    // The server's ends of both connections belong to this process as well, so they must be closed
    // before the descriptors are compared.
    EXPECT_TRUE(Server.WaitSocketsClosed());
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

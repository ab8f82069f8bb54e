// POP3 and IMAP checks on fibers, against scripted servers on loopback: a
// silent server delays no other check and costs one resume per countdown
// tick; Cancel from the main stack ends a waiting check with one resume;
// deleting a client or its owner under a waiting fiber ends the fiber
// first; a check over TLS runs on a fiber's stack with room to spare.

#include "CheckFiber.h"
#include "CheckOutcome.h"
#include "Imap.h"
#include "Pop3.h"
#include "RunUntil.h"
#include "ScriptedImapServer.h"
#include "ScriptedPop3Server.h"
#include "TestPki.h"
#include "TlsPop3Peer.h"
#include "TlsSession.h"
#include "Watchdog.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A client that counts its countdown's ticks and, at each, how often the
// watched fiber had been resumed until then.
template <typename Base>
class Counted : public Base {
public:
    explicit Counted(TComponent* owner) : Base(owner)
    {
        TNotifyEvent tick = this->FTimeOutTimer->OnTimer;
        this->FTimeOutTimer->OnTimer = [this, tick](TObject* sender) {
            ++Ticks;
            if (Watched)
                ResumesAtTick.push_back(Watched->Resumes());
            tick(sender);
        };
    }
    int Ticks = 0;
    const TCheckFiber* Watched = nullptr;
    std::vector<long> ResumesAtTick;
};

struct Pop3Kind {
    using Client = Counted<TPOP3>;
    static Pop3Script Answering() { return Pop3Script::Check("alice", "secret", "+OK 3 1520"); }
    static std::vector<std::string> Lines() { return {"USER alice", "PASS secret", "STAT", "QUIT"}; }
    static constexpr int Count = 3;
};

struct ImapKind {
    using Client = Counted<TIMAP4>;
    static ImapScript Answering() { return imap::Check("alice", "secret", 5, {3, 9}); }
    static std::vector<std::string> Lines() { return imap::CheckLines("alice", "secret", true); }
    static constexpr int Count = 2;
};

// One check on a fiber of its own and what its Done received.
struct CheckRun {
    std::shared_ptr<TCheckFiber> Fiber;
    bool Done = false;
    bool DoneOnMainStack = false;
    Outcome Result = Outcome::Success;
    QString Message;
    // Called in Done, after the above are set.
    std::function<void()> OnDone;
};

// Starts Body (by default the whole check on client) on a fiber.
template <typename Client>
std::shared_ptr<CheckRun> StartCheck(Client* client, std::function<void()> body = {})
{
    auto run = std::make_shared<CheckRun>();
    if (!body)
        body = [client] { RunWholeCheck(*client); };
    run->Fiber = TCheckFiber::Start(std::move(body), [run](std::exception_ptr e) {
        run->Done = true;
        run->DoneOnMainStack = CurrentFiber() == nullptr;
        const OutcomeOf outcome([&] {
            if (e)
                std::rethrow_exception(e);
        });
        run->Result = outcome.Kind;
        run->Message = outcome.Message;
        if (run->OnDone)
            run->OnDone();
    });
    client->Watched = run->Fiber.get();
    return run;
}

template <typename Client>
void Aim(Client& client, std::uint16_t port, std::int32_t timeOut)
{
    client.Server = QStringLiteral("127.0.0.1");
    client.ServerPort = port;
    client.UserName = QStringLiteral("alice");
    client.Password = QStringLiteral("secret");
    client.TimeOut = timeOut;
}

Pop3Script SilentScript()
{
    Pop3Script script;
    script.Silence();
    return script;
}

template <typename Kind>
class FiberCheck : public testing::Test {
protected:
    using Client = typename Kind::Client;
    Watchdog Dog{std::chrono::seconds(60)};
};

using Kinds = testing::Types<Pop3Kind, ImapKind>;
class KindNames {
public:
    template <typename T>
    static std::string GetName(int)
    {
        return std::is_same_v<T, Pop3Kind> ? "Pop3" : "Imap";
    }
};
TYPED_TEST_SUITE(FiberCheck, Kinds, KindNames);

// Waits until client's fiber sleeps in the greeting's wait of a silent
// server: the connection is open, and a tick has passed since.
template <typename Client>
bool WaitForGreeting(const Client& client, const CheckRun& run)
{
    return RunUntil([&] { return client.Status() == psLoggingIn && client.Ticks >= 1 && run.Fiber->Suspended(); },
                    10s);
}

} // namespace

TYPED_TEST(FiberCheck, SilentServersDelayNoOtherCheck)
{
    using Client = typename TestFixture::Client;
    ScriptedPop3Server answering, silentShort, silentLong;
    answering.Queue(TypeParam::Answering());
    silentShort.Queue(SilentScript());
    silentLong.Queue(SilentScript());
    auto quick = std::make_unique<Client>(nullptr);
    auto shortWait = std::make_unique<Client>(nullptr);
    auto longWait = std::make_unique<Client>(nullptr);
    Aim(*quick, answering.Port(), 10);
    Aim(*shortWait, silentShort.Port(), 2);
    Aim(*longWait, silentLong.Port(), 4);

    // The silent ones first: each of them is under way when the next starts.
    const auto s = StartCheck(shortWait.get());
    const auto l = StartCheck(longWait.get());
    const auto q = StartCheck(quick.get());
    EXPECT_TRUE(s->Fiber->Running());
    EXPECT_TRUE(l->Fiber->Running());
    bool silentWaitingAtQuickDone = false;
    int shortTicksAtQuickDone = -1;
    q->OnDone = [&] {
        silentWaitingAtQuickDone = s->Fiber->Running() && l->Fiber->Running();
        shortTicksAtQuickDone = shortWait->Ticks;
    };
    bool longWaitingAtShortDone = false;
    s->OnDone = [&] { longWaitingAtShortDone = l->Fiber->Running(); };

    ASSERT_TRUE(RunUntil([&] { return q->Done; }, 10s));
    EXPECT_EQ(q->Result, Outcome::Success) << q->Message.toStdString();
    EXPECT_TRUE(q->DoneOnMainStack);
    EXPECT_EQ(quick->MessageCount(), TypeParam::Count);
    EXPECT_TRUE(silentWaitingAtQuickDone);
    // Before the shortest countdown could have run out.
    EXPECT_LT(shortTicksAtQuickDone, 2);

    ASSERT_TRUE(RunUntil([&] { return s->Done && l->Done; }, 15s));
    EXPECT_EQ(s->Result, Outcome::TimedOut) << s->Message.toStdString();
    EXPECT_EQ(l->Result, Outcome::TimedOut) << l->Message.toStdString();
    EXPECT_TRUE(longWaitingAtShortDone);

    // A silent server costs one resume per tick: the countdown's tick
    // resumes the wait, which finds nothing and sleeps again. The resume of
    // the last tick ends the check.
    for (Client* silent : {shortWait.get(), longWait.get()}) {
        const TCheckFiber* fiber = silent == shortWait.get() ? s->Fiber.get() : l->Fiber.get();
        ASSERT_GE(silent->ResumesAtTick.size(), 2u);
        EXPECT_EQ(silent->ResumesAtTick.back() - silent->ResumesAtTick.front(),
                  static_cast<long>(silent->ResumesAtTick.size()) - 1);
        EXPECT_EQ(fiber->Resumes() - silent->ResumesAtTick.back(), 1);
    }
    EXPECT_EQ(longWait->Ticks - shortWait->Ticks, 2);

    ASSERT_TRUE(answering.WaitDone());
    EXPECT_EQ(answering.ClientLines(), TypeParam::Lines());
    EXPECT_TRUE(answering.Errors().empty());
}

TYPED_TEST(FiberCheck, CancelFromTheMainStackEndsTheWaitWithOneResume)
{
    using Client = typename TestFixture::Client;
    ScriptedPop3Server silent;
    silent.Queue(SilentScript());
    auto client = std::make_unique<Client>(nullptr);
    Aim(*client, silent.Port(), 30);
    const auto run = StartCheck(client.get());
    ASSERT_TRUE(WaitForGreeting(*client, *run));

    // While its fiber waits, the client takes no other operation, as it
    // takes none from a handler inside a pumping wait.
    const OutcomeOf refused([&] { client->Login(); });
    EXPECT_EQ(refused.Kind, Outcome::Mail);
    EXPECT_EQ(refused.Message, QStringLiteral("Another operation is in progress"));
    EXPECT_TRUE(run->Fiber->Suspended());

    const long before = run->Fiber->Resumes();
    const int ticks = client->Ticks;
    client->Cancel();
    // Cancel posts the resume; the fiber goes on from the event loop.
    EXPECT_TRUE(run->Fiber->Suspended());
    ASSERT_TRUE(RunUntil([&] { return run->Done; }, 5s));
    EXPECT_EQ(run->Result, Outcome::Canceled);
    EXPECT_EQ(run->Message, QStringLiteral("Operation has been canceled"));
    EXPECT_TRUE(run->DoneOnMainStack);
    EXPECT_EQ(run->Fiber->Resumes() - before, 1);
    EXPECT_EQ(client->Ticks, ticks);
}

TYPED_TEST(FiberCheck, DeletingTheClientUnderAWaitingFiberEndsTheFiberFirst)
{
    using Client = typename TestFixture::Client;
    struct Case {
        const char* name;
        bool deleteOwner;  // else the client itself
        bool tryAgain;     // the body tries the check again when canceled
    };
    for (const Case c : {Case{"the client", false, false}, Case{"its owner", true, false},
                         Case{"the client, whose check tries again", false, true}}) {
        SCOPED_TRACE(c.name);
        ScriptedPop3Server silent;
        silent.Queue(SilentScript());
        silent.Queue(SilentScript());
        auto* owner = new TComponent(nullptr);
        auto* client = new Client(owner);
        Aim(*client, silent.Port(), 30);
        bool triedAgain = false;
        std::function<void()> body;
        if (c.tryAgain)
            body = [client, &triedAgain] {
                try {
                    RunWholeCheck(*client);
                } catch (const ECanceledError&) {
                    triedAgain = true;
                    RunWholeCheck(*client);
                }
            };
        const auto run = StartCheck(client, body);
        ASSERT_TRUE(WaitForGreeting(*client, *run));
        bool inDelete = false;
        bool doneInDelete = false;
        run->OnDone = [&] { doneInDelete = inDelete; };

        inDelete = true;
        if (c.deleteOwner)
            delete owner;
        else
            delete client;
        inDelete = false;

        EXPECT_FALSE(run->Fiber->Running());
        EXPECT_TRUE(run->Done);
        EXPECT_TRUE(doneInDelete);
        EXPECT_TRUE(run->DoneOnMainStack);
        EXPECT_EQ(run->Result, Outcome::Canceled) << run->Message.toStdString();
        EXPECT_EQ(triedAgain, c.tryAgain);
        EXPECT_TRUE(silent.WaitClientClosed());
        if (!c.deleteOwner)
            delete owner;
        // Nothing of the client is left to resume the fiber.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
}

// A POP3 check over TLS from the first byte on a fiber: OpenSSL's first
// handshake step, its reads and its writes run on the fiber's stack, and
// the deepest any fiber of this program went stays well within it.
TEST(FiberTls, CheckOverTlsRunsWithinTheStack)
{
    Watchdog dog(90s);
    TlsPop3Peer peer({TestPki::Shared().Issue({{"mail.test"}, {"127.0.0.1"}})});
    peer.Queue(TlsPop3Script::Check(true, "alice", "secret", "+OK 3 1520"));
    auto client = std::make_unique<Counted<TPOP3>>(nullptr);
    Aim(*client, peer.Port(), 30);
    client->Security = secTls;
    const auto run = StartCheck(client.get());
    ASSERT_TRUE(RunUntil([&] { return run->Done; }, 20s));
    EXPECT_EQ(run->Result, Outcome::Success) << run->Message.toStdString();
    EXPECT_EQ(client->MessageCount(), 3);
    ASSERT_TRUE(peer.WaitOver());
    EXPECT_TRUE(peer.AllCompleted());
    EXPECT_EQ(peer.Errors(), std::vector<std::string>{});
    platform::TlsSession::ForgetSessions();

    const std::size_t deepest = TCheckFiber::DeepestStackUse();
    std::cout << "deepest use of a fiber's stack: " << deepest << " of " << TCheckFiber::StackSize << " bytes\n";
    RecordProperty("DeepestStackUse", static_cast<int>(deepest));
    EXPECT_GT(deepest, 0u);
    EXPECT_LT(deepest, TCheckFiber::StackSize / 2);
}

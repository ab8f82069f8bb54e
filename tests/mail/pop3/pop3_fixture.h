#pragma once
// Shared ground of the connection tests: a scripted resolver in place of the
// machine's, a scripted POP3 server on a loopback port, and a client whose
// protected state a test may look at.

#include "CheckOutcome.h"
#include "Pop3.h"
#include "ResolverScripted.h"
#include "ScriptedPop3Server.h"
#include "Watchdog.h"
#include "WhenReady.h"

#include <QDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

// Exposes what tests look at; behaviour is the component's own.
class TestPOP3 : public TPOP3 {
public:
    explicit TestPOP3(TComponent* owner = nullptr) : TPOP3(owner)
    {
        TNotifyEvent tick = FTimeOutTimer->OnTimer;
        FTimeOutTimer->OnTimer = [this, tick](TObject* sender) {
            ++Ticks;
            tick(sender);
        };
        TNotifyEvent due = FAttemptTimer->OnTimer;
        FAttemptTimer->OnTimer = [this, due](TObject* sender) {
            ++AttemptDelays;
            due(sender);
        };
    }
    using TMailBase::FAsyncHandle;
    using TMailBase::FTimedOut;
    using TMailBase::FCanceled;
    using TMailBase::FServiceName;
    using TMailBase::OpenConnection;
    bool CountdownArmed() const { return FTimeOutTimer->Enabled(); }
    // The login delay's clock, in milliseconds, when a test drives it;
    // below 0 the component's own.
    std::int64_t FakeClock = -1;
    std::int64_t Clock() const override { return FakeClock >= 0 ? FakeClock : TPOP3::Clock(); }
    int Ticks = 0;
    // How often the next address was tried because the delay ran out.
    int AttemptDelays = 0;
};

inline int OpenDescriptors()
{
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

class Pop3Fixture : public testing::Test {
protected:
    void SetUp() override
    {
        auto r = std::make_unique<platform::ScriptedResolver>();
        Resolver = r.get();
        platform::InstallResolver(std::move(r));
        Resolver->SetService(QStringLiteral("pop3"), Server.Port());
        Resolver->SetHost(QStringLiteral("mail.example.test"), {QStringLiteral("127.0.0.1")});
        Pop.Server = QStringLiteral("mail.example.test");
        Pop.UserName = QStringLiteral("alice");
        Pop.Password = QStringLiteral("secret");
        RecordStatuses(Pop, Statuses);
    }

    void TearDown() override { platform::InstallResolver(nullptr); }

    // Runs one whole check as the check run does.
    void RunCheck() { RunWholeCheck(Pop); }

    Watchdog Dog{std::chrono::seconds(60)};
    platform::ScriptedResolver* Resolver = nullptr;
    ScriptedPop3Server Server;
    TestPOP3 Pop;
    std::vector<TPOP3Status> Statuses;
};

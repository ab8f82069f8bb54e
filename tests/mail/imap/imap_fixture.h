#pragma once
// One IMAP client (a TIMAP4, or a class of a test's own derived from it)
// of user alice against the scripted IMAP server, which the scripted
// resolver names mail.example.test.

#include "Imap.h"
#include "ResolverScripted.h"
#include "ScriptedImapServer.h"
#include "Watchdog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// The LOGOUT of tag, answered, and the server's close.
inline void Logout(ImapScript& s, int tag)
{
    const std::string t = "A" + std::to_string(tag);
    s.Expect(t + " LOGOUT").Send("* BYE see you\r\n" + t + " OK done\r\n").Close();
}

template <typename Client = TIMAP4>
class ImapScriptedFixture : public testing::Test {
protected:
    void SetUp() override
    {
        auto r = std::make_unique<platform::ScriptedResolver>();
        Resolver = r.get();
        platform::InstallResolver(std::move(r));
        Resolver->SetService(QStringLiteral("imap"), Server.Port());
        Resolver->SetHost(QStringLiteral("mail.example.test"), {QStringLiteral("127.0.0.1")});
        Imap.Server = QStringLiteral("mail.example.test");
        Imap.UserName = QStringLiteral("alice");
        Imap.Password = QStringLiteral("secret");
    }
    void TearDown() override { platform::InstallResolver(nullptr); }

    Watchdog Dog{std::chrono::seconds(60)};
    platform::ScriptedResolver* Resolver = nullptr;
    ScriptedImapServer Server;
    Client Imap{nullptr};
};

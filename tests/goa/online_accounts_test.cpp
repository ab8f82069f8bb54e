// The client of the desktop's online accounts against the test's stand-in
// of the service (goa_stand_in.py) on a private session bus
// (with-session-bus.sh): which accounts are mail accounts and what their
// Mail interface says, a new token on every request, the password, the
// credentials' check, an id the service does not have, no service, a
// service that never answers and one that leaves before it answers.
// Every callback counts: each call has exactly one, never inside the call
// that started it.

#include "GoaStandIn.h"
#include "OnlineAccounts.h"
#include "RunUntil.h"
#include "Watchdog.h"
#include "mailbase.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <tuple>
#include <vector>

namespace platform {

bool operator==(const TGoaMailAccount& a, const TGoaMailAccount& b)
{
    return std::tie(a.Id, a.Name, a.Provider, a.Server, a.Port, a.UserName, a.Security, a.OAuth2, a.Password,
                    a.AttentionNeeded)
           == std::tie(b.Id, b.Name, b.Provider, b.Server, b.Port, b.UserName, b.Security, b.OAuth2, b.Password,
                       b.AttentionNeeded);
}

void PrintTo(const TGoaMailAccount& a, std::ostream* os)
{
    *os << "{" << a.Id.toStdString() << ", " << a.Name.toStdString() << ", " << a.Provider.toStdString() << ", "
        << a.Server.toStdString() << ", port " << a.Port << ", " << a.UserName.toStdString() << ", security " << int(a.Security)
        << ", oauth2 " << a.OAuth2 << ", password " << a.Password << ", attention " << a.AttentionNeeded << "}";
}

void PrintTo(TGoaFail fail, std::ostream* os)
{
    static const char* const names[] = {"None",         "NoService",     "NoAnswer", "NoAccount",
                                        "NotSupported", "NotAuthorized", "Refused",  "Malformed"};
    *os << names[static_cast<int>(fail)];
}

} // namespace platform

namespace {

using goa_test::StandIn;
using platform::TGoaError;
using platform::TGoaFail;
using platform::TGoaMailAccount;
using platform::TOnlineAccounts;

// What one call's callbacks brought: how many there were, and the last.
template <typename... T>
struct TOutcome {
    int Count = 0;
    std::tuple<std::decay_t<T>...> Values;
    TGoaError Error;

    auto Done()
    {
        return [this](const T&... values, const TGoaError& error) {
            ++Count;
            Values = std::make_tuple(values...);
            Error = error;
        };
    }
    bool Finished() const { return Count > 0; }
};

using TListOutcome = TOutcome<std::vector<TGoaMailAccount>>;
using TFindOutcome = TOutcome<std::optional<TGoaMailAccount>>;
using TTokenOutcome = TOutcome<QString, int>;
using TEnsureOutcome = TOutcome<bool>;
using TPasswordOutcome = TOutcome<QString>;

// The mail accounts of the stand-in, as the client is to see them.
TGoaMailAccount OAuthAccount()
{
    return {QStringLiteral("account_oauth"), QStringLiteral("ann@example.org"), QStringLiteral("Example Mail"),
            QStringLiteral("imap.example.org"), 0, QStringLiteral("ann@example.org"), secTls, true, false, false};
}

TGoaMailAccount PasswordAccount()
{
    // No presentation identity: the address names it. The server is
    // "mail.example.net:143".
    return {QStringLiteral("account_password"), QStringLiteral("bob@example.net"), QStringLiteral("IMAP and SMTP"),
            QStringLiteral("mail.example.net"), 143, QStringLiteral("bob"), secStartTls, false, true, false};
}

TGoaMailAccount AttentionAccount()
{
    // The server is "[2001:db8::5]:1143".
    return {QStringLiteral("account_attention"), QStringLiteral("cid@example.org"), QStringLiteral("Example Mail"),
            QStringLiteral("2001:db8::5"), 1143, QStringLiteral("cid@example.org"), secNone, true, false, true};
}

// Every call of the client, with a callback that counts into one outcome
// each.
struct TAllCalls {
    TListOutcome List;
    TFindOutcome Find;
    TTokenOutcome Token;
    TEnsureOutcome Ensure;
    TPasswordOutcome Password;

    void Start(TOnlineAccounts& client)
    {
        client.List(List.Done());
        client.Find(QStringLiteral("account_oauth"), Find.Done());
        client.AccessToken(QStringLiteral("account_oauth"), Token.Done());
        client.EnsureCredentials(QStringLiteral("account_oauth"), Ensure.Done());
        client.Password(QStringLiteral("account_password"), Password.Done());
    }
    bool Finished() const
    {
        return List.Finished() && Find.Finished() && Token.Finished() && Ensure.Finished() && Password.Finished();
    }
    std::vector<int> Counts() const { return {List.Count, Find.Count, Token.Count, Ensure.Count, Password.Count}; }
    std::vector<TGoaFail> Fails() const
    {
        return {List.Error.Fail, Find.Error.Fail, Token.Error.Fail, Ensure.Error.Fail, Password.Error.Fail};
    }
};

class OnlineAccounts : public testing::Test {
protected:
    void SetUp() override
    {
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "runs under with-session-bus.sh";
    }

    // One more trip through the bus and the event loop: an answer that was
    // on its way before this one is in by its end, so that a second
    // callback would have been counted.
    void Settle()
    {
        TListOutcome after;
        Client.TimeLimit = TOnlineAccounts::DefaultTimeLimit;
        Client.List(after.Done());
        ASSERT_TRUE(RunUntil([&] { return after.Finished(); }, std::chrono::seconds(20)));
    }

    // Runs the event loop until the outcome is in; it came once.
    template <typename O>
    void Wait(const O& outcome)
    {
        ASSERT_TRUE(RunUntil([&] { return outcome.Finished(); }, std::chrono::seconds(20)));
        Settle();
        EXPECT_EQ(outcome.Count, 1);
    }

    void WaitAll(const TAllCalls& calls)
    {
        ASSERT_TRUE(RunUntil([&] { return calls.Finished(); }, std::chrono::seconds(20)));
        Settle();
        EXPECT_EQ(calls.Counts(), std::vector<int>(5, 1));
    }

    Watchdog Guard{std::chrono::seconds(40)};
    TOnlineAccounts Client;
};

TEST_F(OnlineAccounts, ListGivesTheMailAccountsWithTheirMailSettings)
{
    StandIn goa;
    ASSERT_TRUE(goa.Ready());
    TListOutcome list;
    Client.List(list.Done());
    EXPECT_EQ(list.Count, 0) << "the callback ran inside List";
    Wait(list);
    EXPECT_FALSE(list.Error) << list.Error.Message.toStdString();
    // Not the calendar-only account, the one whose mail is turned off, nor
    // the one without IMAP.
    EXPECT_EQ(std::get<0>(list.Values), (std::vector{OAuthAccount(), PasswordAccount(), AttentionAccount()}));
}

TEST_F(OnlineAccounts, FindGivesOnlyMailAccounts)
{
    StandIn goa;
    ASSERT_TRUE(goa.Ready());
    const struct {
        const char* Id;
        std::optional<TGoaMailAccount> Expected;
    } cases[] = {
        {"account_oauth", OAuthAccount()},
        {"account_password", PasswordAccount()},
        {"account_attention", AttentionAccount()},
        {"account_calendar", std::nullopt},
        {"account_disabled", std::nullopt},
        {"account_smtp_only", std::nullopt},
        {"account_nowhere", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Id);
        TFindOutcome find;
        Client.Find(QString::fromLatin1(c.Id), find.Done());
        Wait(find);
        EXPECT_EQ(std::get<0>(find.Values), c.Expected);
        EXPECT_EQ(find.Error.Fail, c.Expected ? TGoaFail::None : TGoaFail::NoAccount);
        EXPECT_EQ(find.Error.Message.isEmpty(), c.Expected.has_value());
    }
}

TEST_F(OnlineAccounts, AccessTokenIsAskedForAnewEveryTime)
{
    StandIn goa;
    ASSERT_TRUE(goa.Ready());
    for (const char* expected : {"token-1", "token-2"}) {
        TTokenOutcome token;
        Client.AccessToken(QStringLiteral("account_oauth"), token.Done());
        Wait(token);
        EXPECT_FALSE(token.Error) << token.Error.Message.toStdString();
        EXPECT_EQ(std::get<0>(token.Values), QString::fromLatin1(expected));
        EXPECT_EQ(std::get<1>(token.Values), 3600);
    }
    EXPECT_EQ(goa.Calls(QStringLiteral("GetAccessToken")), 2u);

    // The service cannot sign in for the account that needs attention; the
    // password-based one and those that are no mail accounts are not asked.
    const struct {
        const char* Id;
        TGoaFail Fail;
    } failures[] = {
        {"account_attention", TGoaFail::NotAuthorized},
        {"account_password", TGoaFail::NotSupported},
        {"account_calendar", TGoaFail::NoAccount},
        {"account_disabled", TGoaFail::NoAccount},
        {"account_nowhere", TGoaFail::NoAccount},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.Id);
        TTokenOutcome token;
        Client.AccessToken(QString::fromLatin1(c.Id), token.Done());
        Wait(token);
        EXPECT_EQ(token.Error.Fail, c.Fail);
        EXPECT_FALSE(token.Error.Message.isEmpty());
        EXPECT_TRUE(std::get<0>(token.Values).isEmpty());
    }
    EXPECT_EQ(goa.Calls(QStringLiteral("GetAccessToken")), 3u);
}

TEST_F(OnlineAccounts, PasswordOfAPasswordBasedAccount)
{
    StandIn goa;
    ASSERT_TRUE(goa.Ready());
    TPasswordOutcome password;
    Client.Password(QStringLiteral("account_password"), password.Done());
    Wait(password);
    EXPECT_FALSE(password.Error) << password.Error.Message.toStdString();
    EXPECT_EQ(std::get<0>(password.Values), QStringLiteral("bob's imap password"));

    for (const char* id : {"account_oauth", "account_nowhere"}) {
        SCOPED_TRACE(id);
        TPasswordOutcome none;
        Client.Password(QString::fromLatin1(id), none.Done());
        Wait(none);
        EXPECT_EQ(none.Error.Fail, QString::fromLatin1(id) == "account_oauth" ? TGoaFail::NotSupported
                                                                              : TGoaFail::NoAccount);
        EXPECT_TRUE(std::get<0>(none.Values).isEmpty());
    }
    EXPECT_EQ(goa.Calls(QStringLiteral("GetPassword")), 1u);
}

TEST_F(OnlineAccounts, EnsureCredentials)
{
    StandIn goa;
    ASSERT_TRUE(goa.Ready());
    const struct {
        const char* Id;
        bool Ok;
        TGoaFail Fail;
        uint Calls; // EnsureCredentials calls the stand-in has had after this one
    } cases[] = {
        {"account_oauth", true, TGoaFail::None, 1},
        {"account_password", true, TGoaFail::None, 2},
        {"account_attention", false, TGoaFail::NotAuthorized, 3},
        {"account_nowhere", false, TGoaFail::NoAccount, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Id);
        TEnsureOutcome ensure;
        Client.EnsureCredentials(QString::fromLatin1(c.Id), ensure.Done());
        Wait(ensure);
        EXPECT_EQ(std::get<0>(ensure.Values), c.Ok);
        EXPECT_EQ(ensure.Error.Fail, c.Fail);
        EXPECT_EQ(goa.Calls(QStringLiteral("EnsureCredentials")), c.Calls);
    }
}

TEST_F(OnlineAccounts, NoServiceOnTheBus)
{
    TAllCalls calls;
    calls.Start(Client);
    EXPECT_EQ(calls.Counts(), std::vector<int>(5, 0)) << "a callback ran inside its call";
    WaitAll(calls);
    EXPECT_EQ(calls.Fails(), std::vector<TGoaFail>(5, TGoaFail::NoService));
    EXPECT_TRUE(std::get<0>(calls.List.Values).empty());
    EXPECT_FALSE(calls.List.Error.Message.isEmpty());
}

TEST_F(OnlineAccounts, AServiceThatNeverAnswersRunsOutOfTime)
{
    StandIn goa({QStringLiteral("--silent")});
    ASSERT_TRUE(goa.Ready());
    Client.TimeLimit = std::chrono::milliseconds(200);
    TAllCalls calls;
    calls.Start(Client);
    ASSERT_TRUE(RunUntil([&] { return calls.Finished(); }, std::chrono::seconds(20)));
    EXPECT_EQ(calls.Fails(), std::vector<TGoaFail>(5, TGoaFail::NoAnswer));
    // The held answers come late, after the time limit: they count for
    // nothing.
    goa.Release();
    Settle();
    EXPECT_EQ(calls.Counts(), std::vector<int>(5, 1));
    EXPECT_EQ(goa.Calls(QStringLiteral("GetAccessToken")), 0u);
}

TEST_F(OnlineAccounts, AServiceThatLeavesBeforeItAnswers)
{
    StandIn goa({QStringLiteral("--silent")});
    ASSERT_TRUE(goa.Ready());
    TAllCalls calls;
    calls.Start(Client);
    // Every look-up has reached the stand-in, which holds it.
    EXPECT_EQ(goa.Calls(QStringLiteral("GetManagedObjects")), 5u);
    goa.Stop();
    WaitAll(calls);
    EXPECT_EQ(calls.Fails(), std::vector<TGoaFail>(5, TGoaFail::NoAnswer));
}

TEST_F(OnlineAccounts, NoCallbackOnceTheClientIsGone)
{
    StandIn goa({QStringLiteral("--silent")});
    ASSERT_TRUE(goa.Ready());
    TAllCalls calls;
    {
        TOnlineAccounts client;
        calls.Start(client);
        EXPECT_EQ(goa.Calls(QStringLiteral("GetManagedObjects")), 5u);
    }
    goa.Release();
    Settle();
    EXPECT_EQ(calls.Counts(), std::vector<int>(5, 0));
}

TEST_F(OnlineAccounts, TheCallbackMayDeleteTheClient)
{
    StandIn goa;
    ASSERT_TRUE(goa.Ready());
    // The token comes after the look-up, from a call the look-up's answer
    // started: nothing of either may be used once the callback returns.
    auto* client = new TOnlineAccounts;
    TTokenOutcome token;
    client->AccessToken(QStringLiteral("account_oauth"),
                        [&, done = token.Done()](const QString& t, int expiresIn, const TGoaError& error) {
                            delete client;
                            done(t, expiresIn, error);
                        });
    Wait(token);
    EXPECT_EQ(std::get<0>(token.Values), QStringLiteral("token-1"));
}

} // namespace

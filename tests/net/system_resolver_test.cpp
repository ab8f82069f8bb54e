// The machine's resolver behind the asynchronous host lookup: names from
// /etc/hosts, names that cannot be looked up, and answers nobody wants any
// more. It runs in a network namespace of its own (in-own-network.sh), where
// no DNS server can be reached.

#include "Resolver.h"
#include "Watchdog.h"
#include "Winsock.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using platform::HostAnswer;

// The numeric texts of an answer's addresses, in its order.
std::vector<std::string> Texts(const HostAnswer& answer)
{
    std::vector<std::string> texts;
    for (const platform::SOCKADDR_INET& a : answer.Addresses)
        texts.push_back((a.si_family == AF_INET ? platform::InetNtop(AF_INET, &a.Ipv4.sin_addr)
                                                : platform::InetNtop(AF_INET6, a.Ipv6.sin6_addr))
                            .toStdString());
    return texts;
}

// Runs the loop until a lookup of name by resolver has answered.
HostAnswer Answer(platform::Resolver& resolver, std::uint32_t id, const QString& name)
{
    std::optional<HostAnswer> answer;
    resolver.LookupHost(id, name, [&](const HostAnswer& a) { answer = a; });
    EXPECT_FALSE(answer) << "answered inside the call";
    while (!answer)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return *answer;
}

TEST(SystemResolver, NamesFromTheHostsFile)
{
    Watchdog dog(std::chrono::seconds(30));
    auto resolver = platform::MakeSystemResolver();
    const HostAnswer answer = Answer(*resolver, 1, QStringLiteral("localhost"));
    EXPECT_EQ(answer.Error, 0);
    EXPECT_EQ(answer.Name, QStringLiteral("localhost"));
    EXPECT_NE(std::find_if(answer.Addresses.begin(), answer.Addresses.end(),
                           [](const platform::SOCKADDR_INET& a) {
                               return a.si_family == AF_INET && a.Ipv4.sin_addr == htonl(INADDR_LOOPBACK);
                           }),
              answer.Addresses.end());
}

// Every address of a name, of both families, as the resolver orders them
// (RFC 6724 puts ::1 before 127.0.0.1); a name with IPv6 alone has just
// that.
TEST(SystemResolver, EveryAddressOfBothFamilies)
{
    Watchdog dog(std::chrono::seconds(30));
    auto resolver = platform::MakeSystemResolver();
    const HostAnswer dual = Answer(*resolver, 1, QStringLiteral("dual.test"));
    EXPECT_EQ(dual.Error, 0);
    EXPECT_EQ(Texts(dual), (std::vector<std::string>{"::1", "127.0.0.1"}));
    const HostAnswer v6 = Answer(*resolver, 2, QStringLiteral("v6only.test"));
    EXPECT_EQ(v6.Error, 0);
    EXPECT_EQ(Texts(v6), std::vector<std::string>{"::1"});
}

TEST(SystemResolver, NamesThatCannotBeFoundOrLookedUp)
{
    Watchdog dog(std::chrono::seconds(30));
    auto resolver = platform::MakeSystemResolver();
    // No name; a label longer than 63 bytes, which has no form to look up;
    // a name that only a DNS server could know.
    EXPECT_EQ(Answer(*resolver, 1, QString()).Error, platform::WSAHOST_NOT_FOUND);
    EXPECT_EQ(Answer(*resolver, 2, QString(64, QLatin1Char('a')) + QStringLiteral(".example")).Error,
              platform::WSAHOST_NOT_FOUND);
    const HostAnswer unknown = Answer(*resolver, 3, QStringLiteral("mail.example.invalid"));
    EXPECT_NE(unknown.Error, 0);
    EXPECT_TRUE(unknown.Addresses.empty());
}

// An aborted lookup, and one of a resolver that is gone, never answer; the
// lookups after them do.
TEST(SystemResolver, UnwantedAnswersAreDropped)
{
    Watchdog dog(std::chrono::seconds(30));
    auto resolver = platform::MakeSystemResolver();
    int unwanted = 0;
    resolver->LookupHost(1, QStringLiteral("localhost"), [&](const HostAnswer&) { ++unwanted; });
    resolver->Abort(1);
    auto gone = platform::MakeSystemResolver();
    gone->LookupHost(1, QStringLiteral("localhost"), [&](const HostAnswer&) { ++unwanted; });
    gone.reset();
    EXPECT_EQ(Answer(*resolver, 2, QStringLiteral("localhost")).Error, 0);
    // The aborted lookups ran as long as that one: give their answers, had
    // they been posted, a last pass of the loop.
    QCoreApplication::processEvents();
    EXPECT_EQ(unwanted, 0);
}

} // namespace

// "Mark as read" against the scripted IMAP server, for what a real server
// does not do on request: a UIDVALIDITY that changed since the check, a
// mailbox that opens READ-ONLY, PERMANENTFLAGS without \Seen, a NO to the
// STORE. Each stores nothing (or nothing more) and still logs out. Then the
// account's mark under the cancel and the end of a check.

#include "Account.h"
#include "CheckFiber.h"
#include "imap_fixture.h"
#include "RunUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

const std::string StoreLine = "A3 UID STORE 9,3 +FLAGS.SILENT (\\Seen)";

// The ids a check of UIDVALIDITY 7 kept, newest first.
const QStringList Ids{QStringLiteral("7:9"), QStringLiteral("7:3")};

// The greeting, LOGIN and SELECT INBOX answered with select.
ImapScript UpToSelect(const std::string& select)
{
    ImapScript s;
    s.Send(imap::Greeting()).Expect("A1 LOGIN \"alice\" \"secret\"").Send("A1 OK logged in\r\n");
    s.Expect("A2 SELECT INBOX").Send(select);
    return s;
}


std::string Select(std::uint32_t validity, const std::string& permanent, const std::string& tagged)
{
    std::string answer = "* 9 EXISTS\r\n* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n";
    if (!permanent.empty())
        answer += "* OK [PERMANENTFLAGS " + permanent + "] flags\r\n";
    return answer + "* OK [UIDVALIDITY " + std::to_string(validity) + "] uids\r\n" + tagged + "\r\n";
}

class ImapMark : public ImapScriptedFixture<> {
protected:

    // The client's lines so far that hold text.
    long Lines(const std::string& text) const
    {
        const std::vector<std::string> lines = Server.ClientLines();
        return std::count_if(lines.begin(), lines.end(),
                             [&text](const std::string& line) { return line.find(text) != std::string::npos; });
    }

};

TEST_F(ImapMark, WhatTheMailboxSaysAtSelectDecidesWhetherAnythingIsStored)
{
    const std::string perms = "(\\Answered \\Flagged \\Deleted \\Seen \\Draft \\*)";
    struct Case {
        const char* what;
        std::string select;
        bool sendsStore;
        std::string storeReply; // when it sends the STORE
        bool stored;
    };
    const Case cases[] = {
        {"a mailbox that lets the flag be kept", Select(7, perms, "A2 OK [READ-WRITE] selected"), true,
         "* 3 FETCH (FLAGS (\\Seen))\r\nA3 OK stored\r\n", true},
        // RFC 3501 section 7.1: without PERMANENTFLAGS every flag is kept.
        {"no PERMANENTFLAGS at all", Select(7, "", "A2 OK [READ-WRITE] selected"), true, "A3 OK stored\r\n", true},
        {"another UIDVALIDITY since the check", Select(8, perms, "A2 OK [READ-WRITE] selected"), false, "", false},
        {"a READ-ONLY mailbox", Select(7, "()", "A2 OK [READ-ONLY] selected"), false, "", false},
        {"PERMANENTFLAGS without \\Seen", Select(7, "(\\Deleted \\*)", "A2 OK [READ-WRITE] selected"), false, "",
         false},
        {"a refused SELECT", "A2 NO [UNAVAILABLE] not now\r\n", false, "", false},
        {"a NO to the STORE", Select(7, perms, "A2 OK [READ-WRITE] selected"), true,
         "A3 NO [CANNOT] flags are frozen\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImapScript s = UpToSelect(c.select);
        if (c.sendsStore)
            s.Expect(StoreLine).Send(c.storeReply);
        Logout(s, c.sendsStore ? 4 : 3);
        Server.Queue(s);
        const long stores = Lines("STORE");
        bool stored = !c.stored;
        EXPECT_NO_THROW(stored = Imap.MarkSeen(Ids));
        ASSERT_TRUE(Server.WaitDone()) << testing::PrintToString(Server.Errors());
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(Lines("STORE") - stores, c.sendsStore ? 1 : 0);
    }
}

// Ids that are not all of one UIDVALIDITY, or not this client's at all, name
// no message: no connection is made.
TEST_F(ImapMark, IdsThatNameNoMessageOfOneUidValidityAreNotSent)
{
    for (const QStringList& ids : {QStringList{QStringLiteral("7:9"), QStringLiteral("6:3")},
                                   QStringList{QStringLiteral("7:9 +FLAGS (\\Deleted)")},
                                   QStringList{QStringLiteral("uidl-id-1")}, QStringList{}}) {
        SCOPED_TRACE(ids.join(QLatin1Char(' ')).toStdString());
        EXPECT_FALSE(Imap.MarkSeen(ids));
    }
    EXPECT_EQ(Server.Accepted(), 0);
}

// The account's mark ends as a check does: a cancel ends its wait at once,
// and so does the account's end, before which the mark's fiber has left
// the account. Neither stores anything once the server is silent.
TEST_F(ImapMark, TheAccountsMarkEndsOnCancelAndWithTheAccount)
{
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "Cancel" : "the account's end");
        ImapScript s = UpToSelect("");
        s.Silence();
        Server.Queue(s);
        const long selects = Lines("SELECT");
        auto* account = new TAccount(nullptr);
        account->Settings.Server = Imap.Server;
        account->Settings.UserName = Imap.UserName;
        account->Settings.Protocol = mpIMAP;
        account->Password = Imap.Password;
        bool ended = false;
        bool stored = true;
        TCheckFiber::Start([account, &stored] { stored = account->MarkSeen(Ids); },
                           [&ended](std::exception_ptr) { ended = true; });
        ASSERT_TRUE(account->Marking());
        ASSERT_TRUE(RunUntil([this, selects] { return Lines("A2 SELECT INBOX") > selects; }));
        EXPECT_FALSE(account->MarkSeen(Ids)) << "a second mark beside the first";
        if (cancel) {
            account->Cancel();
            EXPECT_TRUE(RunUntil([&ended] { return ended; }));
            EXPECT_FALSE(account->Marking());
            delete account;
        } else {
            delete account;
            EXPECT_TRUE(ended) << "the mark outlived its account";
        }
        EXPECT_FALSE(stored);
        EXPECT_TRUE(Server.WaitClientClosed());
        EXPECT_EQ(Lines("STORE"), 0);
    }
}

} // namespace

#pragma once
// A whole check as the check run makes it, the statuses it announces, and
// what a mail operation raised, told apart by its exception class, for tests
// that compare a failure's kind and message with a table.

#include "Pop3.h"

#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

// Connect, Login, Stat, Quit, Disconnect on a TPOP3 or a TIMAP4; a failure
// raises as it comes.
template <typename Client>
void RunWholeCheck(Client& client)
{
    client.Connect();
    client.Login();
    client.Stat();
    client.Quit();
    client.Disconnect();
}

// Appends every status that client announces to into, and checks that
// client is the sender.
template <typename Client>
void RecordStatuses(Client& client, std::vector<TPOP3Status>& into)
{
    client.OnStatusChange = [&client, &into](TObject* sender) {
        EXPECT_EQ(sender, &client);
        into.push_back(client.Status());
    };
}

enum class Outcome { Success, Mail, Socket, TimedOut, Canceled, Convert };

struct OutcomeOf {
    // Runs action and takes what it raised: EConvertError, ETimedOutError,
    // ECanceledError, ESocketError or EMailError; any other exception goes
    // on to the caller.
    explicit OutcomeOf(const std::function<void()>& action);

    Outcome Kind = Outcome::Success;
    QString Message; // the exception's message; empty on success
    // What an ESocketError or EMailError said the failure means.
    TFailKind FailKind = TFailKind::Other;
};

// The exception class's name, or "success".
const char* NameOf(Outcome o);
void PrintTo(Outcome o, std::ostream* os);

#pragma once
// A whole check as the check run makes it, the statuses it announces, and
// what a mail operation raised, told apart by its exception class, for tests
// that compare a failure's kind and message with a table.

#include "Pop3.h"

#include <QString>

#include <functional>
#include <ostream>
#include <vector>

// Connect, Login, Stat, Quit, Disconnect; a failure raises as it comes.
void RunWholeCheck(TPOP3& pop);
// Appends every status that pop announces to into, and checks that pop is
// the sender.
void RecordStatuses(TPOP3& pop, std::vector<TPOP3Status>& into);

enum class Outcome { Success, Mail, Socket, TimedOut, Canceled, Convert };

struct OutcomeOf {
    // Runs action and takes what it raised: EConvertError, ETimedOutError,
    // ECanceledError, ESocketError or EMailError; any other exception goes
    // on to the caller.
    explicit OutcomeOf(const std::function<void()>& action);

    Outcome Kind = Outcome::Success;
    QString Message; // the exception's message; empty on success
};

// The exception class's name, or "success".
const char* NameOf(Outcome o);
void PrintTo(Outcome o, std::ostream* os);

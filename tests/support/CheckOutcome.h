#pragma once
// What a mail operation raised, told apart by its exception class, for tests
// that compare a failure's kind and message with a table.

#include <QString>

#include <functional>
#include <ostream>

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

#include "CheckOutcome.h"

#include "Exception.h"
#include "mailbase.h"

#include <gtest/gtest.h>

OutcomeOf::OutcomeOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const EConvertError& e) {
        Kind = Outcome::Convert;
        Message = e.Message();
    } catch (const ETimedOutError& e) {
        Kind = Outcome::TimedOut;
        Message = e.Message();
    } catch (const ECanceledError& e) {
        Kind = Outcome::Canceled;
        Message = e.Message();
    } catch (const ESocketError& e) {
        Kind = Outcome::Socket;
        Message = e.Message();
        FailKind = e.Kind();
    } catch (const EMailError& e) {
        Kind = Outcome::Mail;
        Message = e.Message();
        FailKind = e.Kind();
    }
}

const char* NameOf(Outcome o)
{
    switch (o) {
    case Outcome::Success:
        return "success";
    case Outcome::Mail:
        return "EMailError";
    case Outcome::Socket:
        return "ESocketError";
    case Outcome::TimedOut:
        return "ETimedOutError";
    case Outcome::Canceled:
        return "ECanceledError";
    case Outcome::Convert:
        return "EConvertError";
    }
    return "?";
}

void PrintTo(Outcome o, std::ostream* os)
{
    *os << NameOf(o);
}

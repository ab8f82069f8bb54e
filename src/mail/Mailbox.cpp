#include "Mailbox.h"

void TMailbox::Check()
{
    Connect();
    Login();
    Count();
    Quit();
    Disconnect();
}

void TMailbox::SetStatus(TPOP3Status status)
{
    FStatus = status;
    DoStatusChange(this);
}

void TMailbox::DoStatusChange(TObject* Sender)
{
    if (OnStatusChange)
        OnStatusChange(Sender);
}

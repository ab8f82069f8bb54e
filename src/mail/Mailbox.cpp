#include "Mailbox.h"

void TMailbox::Check()
{
    Connect();
    Login();
    Count();
    Quit();
    Disconnect();
}

void TMailbox::Check(const std::function<QStringList()>& NewIds, std::vector<TMessageSummary>& Summaries)
{
    Summaries.clear();
    Connect();
    Login();
    Count();
    QStringList ids = NewIds ? NewIds() : QStringList();
    if (ids.size() > MaxSummaries)
        ids.resize(MaxSummaries);
    if (!ids.isEmpty())
        FetchSummaries(ids, Summaries);
    Quit();
    Disconnect();
}

void TMailbox::FetchSummaries(const QStringList& /*Ids*/, std::vector<TMessageSummary>& /*Out*/)
{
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

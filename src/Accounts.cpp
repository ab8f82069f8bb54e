#include "Accounts.h"

QString DisplayName(const TAccountSettings& Account)
{
    if (!Account.Name.isEmpty())
        return Account.Name;
    return Account.UserName + QLatin1Char('@') + Account.Server;
}

QString AccountSection(int Index)
{
    return Index == 0 ? QStringLiteral("Setup") : QStringLiteral("Account %1").arg(Index + 1);
}

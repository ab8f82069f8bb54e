#pragma once
// What the account tests share: a settings folder of its own in a fresh
// temporary folder (XDG_CONFIG_HOME), a watchdog (every secret-store call
// runs an event loop), and accounts to save.

#include "Accounts.h"
#include "IniFile.h"
#include "PasswordStore.h"
#include "QtPrinters.h"
#include "TestFiles.h"
#include "Watchdog.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

inline void PrintTo(const TAccountSettings& a, std::ostream* os)
{
    *os << "{Name " << a.Name.toStdString() << ", " << a.UserName.toStdString() << '@' << a.Server.toStdString()
        << ", protocol " << int(a.Protocol) << ", security " << int(a.Security) << ", port " << a.Port
        << (a.Enabled ? "" : ", disabled") << '}';
}

class AccountsFolder : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FTemp.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder()));
    }

    QString folder() const { return FTemp.path() + QStringLiteral("/config"); }
    QString iniPath() const { return folder() + QStringLiteral("/Vantrel.ini"); }
    QByteArray file() const { return fileBytes(iniPath()); }

    QTemporaryDir FTemp;
    Watchdog FWatchdog;
};

inline TAccountSettings Account(const char* server, const char* user, TMailProtocol protocol = mpPOP3,
                                TSecurity security = secTls, std::uint16_t port = 0, const char* name = "",
                                bool enabled = true)
{
    TAccountSettings a;
    a.Name = QString::fromUtf8(name);
    a.Server = QString::fromUtf8(server);
    a.UserName = QString::fromUtf8(user);
    a.Protocol = protocol;
    a.Security = security;
    a.Port = port;
    a.Enabled = enabled;
    return a;
}

// The three accounts the save cases use: POP3 and IMAP, each security.
inline std::vector<TAccountSettings> ThreeAccounts()
{
    return {Account("pop.example.test", "alice", mpPOP3, secNone, 0, "Home"),
            Account("imap.example.test", "bob", mpIMAP, secTls, 993, "Work"),
            Account("imap.example.test", "carol", mpIMAP, secStartTls, 0, "", false)};
}

// The accounts as a save of them, each with its password (or none) and
// from where it was read.
inline std::vector<TAccountSave> Saves(const std::vector<TAccountSettings>& accounts,
                                       const std::vector<std::optional<QString>>& passwords,
                                       const std::vector<int>& from)
{
    std::vector<TAccountSave> saves;
    for (std::size_t i = 0; i < accounts.size(); ++i)
        saves.push_back(TAccountSave{accounts[i], i < passwords.size() ? passwords[i] : std::nullopt,
                                     i < from.size() ? from[i] : int(i)});
    return saves;
}

// The password stored at the account's place, bound to its settings, or
// empty.
inline QString PasswordOf(TIniFile& ini, const TAccountSettings& account, int index)
{
    const TStoredPassword stored = ReadPassword(ini, AccountBinding(account), platform::SecretTimeout,
                                                AccountPasswordPlace(index));
    return stored.State == TStoredPassword::Stored && BindingAllows(stored.Binding, AccountBinding(account))
               ? stored.Password
               : QString();
}

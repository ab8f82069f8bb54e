#pragma once
// The mailboxes the program watches, as the settings file holds them.
//
// The first account lives in section "Setup", beside the settings that hold
// for every account ("Check Every", "Play Sound", "File Name", "Notify",
// "Alert", "Mail Program"), so that a file of one account is the file the
// program has always written. Every further account has a section of its
// own, "Account 2", "Account 3" ... up to "Account 20", numbered without
// gaps, with the keys of one account: "Name", "POP3 Server", "Protocol",
// "User Name", "Security", "Port", "Enabled", and the password's keys.

#include "mailbase.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// Which protocol an account's check speaks; the index of the Setup dialog's
// choice.
enum TMailProtocol : std::uint8_t { mpPOP3 = 0, mpIMAP = 1 };

// The most accounts the program checks.
constexpr int MaxAccounts = 20;

// One account's settings, as its section holds them.
struct TAccountSettings {
    // What the user reads; empty shows as "user@server" (DisplayName).
    QString Name;
    QString Server;
    TMailProtocol Protocol = mpPOP3;
    QString UserName;
    TSecurity Security = secNone;
    // 0: the protocol's own port for the security.
    std::uint16_t Port = 0;
    // A disabled account is kept and shown in the Setup dialog, never
    // checked.
    bool Enabled = true;

    bool operator==(const TAccountSettings&) const = default;
};

// The name the user reads: Name, or "user@server" when it is empty.
QString DisplayName(const TAccountSettings& Account);

// The section of the account at Index (0 is the first): "Setup" for 0,
// "Account <Index + 1>" for the others.
QString AccountSection(int Index);

#pragma once
// TAccount: everything that belongs to one mailbox the program watches:
// its settings, its clients (one per protocol; the settings' protocol says
// which one checks), its stored password and what that is bound to, its
// IDLE connection, its new-mail state, and the result of its latest check.
//
// The main window owns the accounts and what they share (the tray icon,
// the timers, the sound, the notification) and adds their results
// together; an account knows nothing of the others. Its check speaks to
// the mailbox through TMailbox alone.

#include "Accounts.h"
#include "Component.h"
#include "Imap.h"
#include "ImapIdle.h"
#include "Mailbox.h"
#include "PasswordStore.h"
#include "Pop3.h"
#include "oauth/OAuthClient.h"
#include "OnlineAccounts.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

// Why a check failed, in the user's words, from the failure's kind and
// message. opened: the TCP connection had opened, so a time-out means a
// server that stopped answering, not one that could not be reached.
// startTls: the protocol's command for TLS, as a refusal of it names it.
QString FailureReason(const std::exception& failure, bool opened, const QByteArray& startTls);

// The time of a check as the tooltip gives it: the user's own short format,
// to the minute.
QString CheckTime();

// The settings of an account's OAuth client: its issuer, client id and
// scope, with the endpoints and client secret the build knows for a
// preset's issuer.
TOAuthSettings OAuthSettingsOf(const TAccountSettings& Account);

class TAccount : public TComponent {
public:
    explicit TAccount(TComponent* AOwner);
    // Ends a mark under way first (MarkSeen's connection goes, and its
    // fiber leaves it), while the account is whole.
    ~TAccount() override;

    // The settings in use.
    TAccountSettings Settings;
    // Its place in the settings file: 0 is the first account ("Setup").
    int Index = 0;
    // The place its stored password is read from: the index of the section
    // it was read from, which differs from Index after a gap in the file's
    // numbering until the next save.
    int PasswordIndex = 0;

    TPOP3* Pop3;
    TIMAP4* Imap;
    // With a server that offers it: the connection that hears of changes
    // between checks.
    TImapIdle* Idle;
    // The client of Settings' protocol.
    TMailbox* Client() const;

    // The password in use: the stored one where its binding allows
    // Settings, the one the Setup dialog was confirmed with, or empty. For
    // an account that signs in with OAuth 2.0 it is the refresh token,
    // stored in the password's place and bound to the issuer and client
    // too (AccountBinding): it is never sent to a mail server, only to the
    // issuer's token endpoint.
    QString Password;

    // OAuth 2.0: the access token a check logs in with, and when it
    // stops being good; in memory only, never in a file or a log.
    QString AccessToken;
    std::chrono::steady_clock::time_point AccessTokenExpires;
    // A token is renewed when less than this is left of its life, so that
    // no check starts with one that runs out on its way.
    static constexpr std::chrono::seconds RenewMargin{60};
    // The account has no usable refresh token (none was ever stored, or
    // the issuer answered invalid_grant): the user has to sign in again.
    // Checks fail with "sign-in needed" without asking anyone until then.
    bool SignInNeeded = false;
    // The notification of that need was shown; cleared by a sign-in.
    bool SignInTold = false;
    // The latest check failed because the server refused its access
    // token: the round renews the token and checks once more.
    bool TokenRefused = false;

    // The settings of the account's OAuth client: its issuer, client id
    // and scope, with the endpoints and client secret the build knows for
    // a preset's issuer.
    TOAuthSettings OAuthSettings() const;
    // Readies what a check logs in with, then calls Then once, never
    // before this returns (it may start the check): with an empty text
    // when the check may go, else with why it cannot (the check's failure
    // reason). For a password account nothing is to be done. For OAuth 2.0
    // the access token is renewed with the refresh token when it is
    // missing, has less than RenewMargin left, or Renew is set (after a
    // refusal); a rotated refresh token is stored at once; invalid_grant
    // drops the stored token and sets SignInNeeded. Cancel and
    // MailboxChanged end the step: Then is called with Canceled set.
    struct TReady {
        QString Failure;
        bool Canceled = false;
    };
    void PrepareCredential(bool Renew, std::function<void(const TReady&)> Then);
    bool Preparing() const { return static_cast<bool>(FReady); }
    // The sign-in in the user's browser, which Open is handed the
    // authorization URL for; Done is called once with an empty text on
    // success (the refresh token is stored at once, the access token is
    // in use, SignInNeeded is cleared) or the failure, for the user. Not
    // while a step of PrepareCredential runs (Done gets a failure).
    void SignIn(TOAuthClient::TOpenUrl Open, std::function<void(const QString& Failure)> Done);
    bool SigningIn() const { return FSigningIn; }
    // Stores a refresh token in the account's place, bound to Settings
    // (an empty one removes what is stored), and puts it to use.
    void StoreRefreshToken(const QString& RefreshToken, std::chrono::milliseconds keyringTimeout);
    // How long a keyring step of the token's store may wait.
    std::chrono::milliseconds KeyringTimeout = platform::SecretTimeout;
    // What the stores hold, as last read or saved.
    TStoredPassword StoredPassword;
    // The server, port, security, user name and protocol of Settings.
    TPasswordBinding Binding() const;
    // The stored password read again, and put to use unless the Setup
    // dialog was confirmed while the read waited for the keyring.
    // Without MayPrompt (before a check) a locked keyring is not asked to
    // unlock: the password stays unreadable.
    void ReadStoredPassword(std::chrono::milliseconds keyringTimeout, bool MayPrompt = true);
    // Password := the stored password where its binding allows Settings,
    // else empty.
    void UseStoredPassword();
    // Counts the confirmed Setup dialogs: a read of the stored password that
    // waited across one is not used.
    unsigned PasswordGeneration = 0;

    // Settings has what a check needs: a server, a user name, and a
    // password (or one that could not be read, which the check reports).
    bool CanCheck() const;

    enum TOutcome : std::uint8_t {
        Completed,  // the count is in MessageCount, the new ones in NewMessages
        Failed,     // Detail says when and why
        Dropped,    // the mailbox changed while it ran: nothing is shown
    };
    // One whole check of the mailbox; a failure ends it without a word
    // (Detail says what happened) and releases the connection. A check
    // that is not to be remembered (the Setup dialog's test of values not
    // saved yet) leaves the new-mail state as it is: NewMessages is 0.
    TOutcome Check(bool Remember = true);
    // The check and the mark under way, if any, stop waiting at once.
    void Cancel();
    bool Checking() const { return FRunning != nullptr; }

    // "Mark as read": sets \Seen on the messages of an IMAP account that
    // Ids names (ids of NewSummaries), on a connection of its own, logged in
    // as a check is (TIMAP4::MarkSeen); never on the IDLE one nor the
    // check's, so that it runs beside either. Runs in a check fiber, under
    // the same cancel as a check (Cancel, MailboxChanged, the account's
    // end). True when the server took the STORE. Silent: a failure leaves
    // Detail, the count and the new-mail state as they are; the check that
    // follows a mark tells what the mailbox holds. Nothing for POP3, for an
    // account without its password, or while a mark is under way.
    bool MarkSeen(const QStringList& Ids);
    bool Marking() const { return FMarker != nullptr; }
    // Ends the mark under way, if any, at once: when this returns its
    // connection is closed and its fiber has left MarkSeen (and run its
    // Done, here). For an owner that ends and wants that Done to find it
    // whole.
    void EndMark();
    // Names the mailbox the account checks: it changes with every
    // MailboxChanged and is never the same for two accounts of the
    // process, so that ids kept from a check are known to be of it.
    unsigned Mailbox() const { return FMailbox; }

    // The mailbox or its password changed (the Setup dialog was confirmed
    // with others): a check under way belongs to the one before, ends now,
    // and its result is not shown; the result on show is forgotten when the
    // mailbox itself changed.
    void MailboxChanged(bool otherMailbox);

    // The result of the latest completed check: whether there is one, the
    // messages waiting, and how many of them that check found new.
    bool HasCount = false;
    std::int32_t MessageCount = 0;
    std::int32_t NewMessages = 0;
    // The summaries of the new messages of that check, newest first, at
    // most TMailbox::MaxSummaries, when WantSummaries was set; in memory
    // only, never in a file or a log.
    std::vector<TMessageSummary> NewSummaries;
    // A check that is remembered also fetches the new messages' summaries.
    // Off, it fetches no header at all, as a user who has them off expects:
    // nothing is read from the server that is not shown. The main window
    // sets it from "Show Summaries" before each round's checks, and clears
    // it when the Setup dialog switches them off, which a check under way
    // heeds too; an account outside its rounds (the Setup dialog's Test)
    // fetches none.
    bool WantSummaries = false;
    // "Checked at ..." or "Check failed at ...: ..."; empty before any check.
    QString Detail;
    // The latest check failed (Detail says why).
    bool LastFailed = false;
    // The time of the latest completed check, as Detail gave it (CheckTime).
    QString CheckedAt;
    // The latest failed check's kind of failure (Other when no connection
    // error was behind it: a missing password, a sign-in needed), and
    // whether its connection had opened (a time-out then is a server that
    // stopped answering, not one that could not be reached).
    TFailKind FailKind = TFailKind::Other;
    bool FailOpened = false;
    // The server's certificate when the latest check failed on it, with
    // the checks it failed (what the Setup dialog's Test offers to trust);
    // null otherwise.
    platform::TCertificateFacts RejectedCertificate;

    // After a completed check: the IDLE connection, where the server offers
    // it; none otherwise. Retries wait at most maxRetryDelay milliseconds.
    void StartIdle(std::int64_t maxRetryDelay);

    // IDLE reported a change that no check has answered yet.
    bool ChangePending = false;
    // The latest check that IDLE caused started here, and found new mail.
    QElapsedTimer IdleCheckAt;
    bool IdleCheckFoundNew = false;
    // The check IDLE may cause now: a server whose reports brought nothing
    // new the last time causes at most one in each retry period.
    bool IdleCheckDue() const;

    // Forwarded from the IDLE connection and from both clients.
    TNotifyEvent OnIdleChange;
    TNotifyEvent OnStatusChange;

private:
    // The OAuth client, made for the settings it has (FOAuthFor).
    TOAuthClient* OAuth();
    // Ends the credential step under way, calling its Then as canceled.
    void CancelCredential();
    void TakeTokens(const TOAuthResult& result);
    // With Auth GOA: the desktop's online accounts, asked before every
    // check for the account's server and credential.
    void PrepareOnlineAccount(bool Renew);
    std::unique_ptr<platform::TOnlineAccounts> FGoa;
    // The online account's password, for a password-based one; in memory
    // for the check that follows only.
    QString FGoaPassword;
    std::unique_ptr<TOAuthClient> FOAuth;
    TOAuthSettings FOAuthFor;
    std::function<void(const TReady&)> FReady;
    bool FSigningIn = false;
    // The context of what is called later from the event loop: it goes
    // with the account.
    QObject FLater;
    // Changes with every change of mailbox (see Mailbox); a check compares
    // it before and after.
    unsigned FMailbox = 0;
    // The client of the check under way; nullptr between checks.
    TMailbox* FRunning = nullptr;
    // The connection of the mark under way; nullptr between marks.
    TIMAP4* FMarker = nullptr;
};

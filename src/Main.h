#pragma once
// TVantrel: the main window. It owns every working component of the
// program for the whole run: the accounts (one per mailbox, each with its
// clients and its IDLE connection), the tray icon, the two mailbox
// pictures, the status bar, the timers, the popup menu, the notification
// and the sound player. It is not seen in normal use: as soon as it becomes active
// it minimizes the application, and only the tray icon stays.
//
// The check run lives here too: four triggers (the periodic Timer1, the
// start-up Timer2 on its fifth tick, "Check mail now", and WakeTimer some
// seconds after the machine woke or the network came back) run one and the
// same round, which checks every enabled account, and ProcessInBox presents
// what the accounts found, added together. A change that an account's IDLE
// connection hears of checks that account alone.

#include "Accounts.h"
#include "Account.h"
#include "ComCtrls.h"
#include "NewMailLines.h"
#include "ExtCtrls.h"
#include "Forms.h"
#include "MPlayer.h"
#include "NewMailLines.h"
#include "PasswordStore.h"
#include "PopupMenu.h"
#include "Timer.h"
#include "TrayIcon.h"
#include "WakeWatcher.h"

#include <QElapsedTimer>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace platform {
class DesktopNotifications;
}

// When the sound plays: on every completed check that finds messages
// ("Waiting"), or only on those that found new ones ("New").
enum TAlert : std::uint8_t {
    alWaiting = 0,
    alNew = 1,
};

// Ticks of Timer2 since the main window was created.
extern std::int32_t StartupTicks;

class TVantrel : public TForm {
public:
    explicit TVantrel(TComponent* AOwner);
    ~TVantrel() override;

    // Components, in the order they are created.
    TImage* HaveMail;
    TImage* NoMail;
    TStatusBar* StatusBar;
    TMediaPlayer* Sound;
    // The mailboxes, in the settings file's order; never empty.
    std::vector<TAccount*> Accounts;
    TTrayIcon* TrayIcon;
    TTimer* Timer1;
    TPopupMenu* PopupMenu1;
    TMenuItem* About1;
    TMenuItem* Configure1;
    TMenuItem* Checkmailnow1;
    TMenuItem* N1;
    TMenuItem* Close1;
    TTimer* Timer2;
    TWakeWatcher* WakeWatcher;
    // Armed (disabled until then) by a wake; its one tick runs the check.
    TTimer* WakeTimer;
    // Armed by a change that an account's IDLE connection reports; its tick
    // checks the accounts that reported one, so that changes that come
    // together make one check.
    TTimer* ChangeTimer;
    // Armed by the close query; when the program has not ended by its tick
    // (the desktop session's end was called off), the tray entry comes
    // back.
    TTimer* EndSessionTimer;
    // The desktop notification of new mail.
    platform::DesktopNotifications* Notifications;

    // The settings of new mail, read with the others: "Notify", "Alert"
    // and "Mail Program".
    bool Notify = true;
    TAlert Alert = alWaiting;
    QString MailProgram;
    // "Show Summaries": each round's checks fetch the sender and subject of
    // the new messages (TAccount::WantSummaries); off, they fetch no header
    // and the count alone is shown.
    bool ShowSummaries = true;
    // "Icon Count": the count of waiting messages drawn on the tray icon;
    // off, the plain picture.
    bool IconCount = true;

    void FormCreate(TObject* Sender);
    void FormActivate(TObject* Sender);
    void FormCloseQuery(TObject* Sender, bool& CanClose);
    void FormClose(TObject* Sender, TCloseAction& Action);
    void AppMinimize(TObject* Sender);
    void AppRestore(TObject* Sender);
    void AppMessage(platform::TMsg& Msg, bool& Handled);
    void AccountStatusChange(TObject* Sender);
    void About1Click(TObject* Sender);
    void Configure1Click(TObject* Sender);
    void Close1Click(TObject* Sender);

    // The check run.
    void Timer1Timer(TObject* Sender);
    void Timer2Timer(TObject* Sender);
    void Checkmailnow1Click(TObject* Sender);
    void WakeWatcherWake(TObject* Sender);
    void WakeTimerTimer(TObject* Sender);
    void AccountIdleChange(TObject* Sender);
    void ChangeTimerTimer(TObject* Sender);
    void EndSessionTimerTimer(TObject* Sender);
    // Presents a round's result: the accounts that completed their checks
    // in it, added to what the others found before.
    void ProcessInBox(const std::vector<const TAccount*>& checked);
    // The lines of the new messages that the accounts of a round found
    // (those that fetch summaries), newest first, each naming its account
    // when more than one is enabled; each line's Tag is its TAccount. The
    // notification and the tray menu show them.
    std::vector<TNewMailLine> RoundLines(const std::vector<const TAccount*>& checked) const;
    // The tray menu's lines after a round that leaves waiting messages in
    // all: a round that found new mail puts its lines there (taking away
    // those of an earlier round, also when it has none: its messages came
    // without summaries, and older lines are not the latest); nothing
    // waiting, or summaries off in every account, takes them away; a round
    // that found nothing new leaves them as they are.
    void FollowMenuLines(const std::vector<TNewMailLine>& lines, std::int32_t waiting);
    // The first MaxMenuLines of Lines at the top of the tray menu (under
    // its status line), above the seed's items and a separator under them, each opening the mail
    // program as a left click on the icon does; no lines (and no
    // separator) for none. The items stay from one call to the next and
    // take the new texts, so that a choice that is on its way still opens
    // the mail program.
    void ShowMenuLines(const std::vector<TNewMailLine>& Lines);
    static constexpr int MaxMenuLines = 10;
    // The items of the lines, top down.
    const std::vector<TMenuItem*>& MenuLineItems() const { return FMenuLines; }

    // The tray menu's status line and "Open mail", and how long the icon
    // asks for attention (MainMenu.cpp).
    //
    // The status line: the menu's first item, disabled, with a separator
    // under it, says what the tooltip says (its text, then its second
    // part on the same line), and follows every change of it, for hosts
    // that show no tooltip. "Open mail" stands above the seed's items and
    // opens the mail program as a click on the icon does.
    //
    // Attention: new mail that a check finds asks for it until the user
    // has looked (the mail program opened from here, the notification of
    // it dismissed or chosen) or the count falls; mail that still waits
    // after that keeps the have-mail picture without asking again.
    TMenuItem* MenuStatus = nullptr;
    TMenuItem* MenuStatusEnd = nullptr;
    TMenuItem* OpenMail1 = nullptr;
    void MakeMenuStatus();
    void FollowMenuStatus();
    void OpenMail1Click(TObject* Sender);
    // Where the lines of new mail begin: under the status line.
    int MenuLinesAt() const;
    // The attention for a count of waiting messages that ShowTotals is
    // about to show (FWaiting still holds the one before).
    void FollowAttention(std::int32_t waiting);
    // The user has looked at the new mail.
    void MailLookedAt();
    // Code points of the status line: one account's whole tooltip, its
    // text, a dash and its line of detail.
    static constexpr int MaxMenuStatus = TTrayIcon::MaxToolTip + 3 + TTrayIcon::MaxToolTipLine;
    // A round's ShowTotals is showing new mail.
    bool FRoundNewMail = false;
    // New mail that the user has not looked at waits.
    bool FMailUnseen = false;

    // How long each read or save of the stored password waits for the
    // keyring before it counts as not answering.
    static std::chrono::milliseconds KeyringTimeout;
    // Opens the mail program (a left click on the tray icon, the
    // notification's default action); one that cannot be started is
    // dropped without a word.
    void TrayIconClick(TObject* Sender);
    void TrayIconDblClick(TObject* Sender);
    void OpenMailProgram();
    // Messages the last round found new, in all accounts.
    std::int32_t NewMessages() const { return FNewMessages; }
    // Mail programs started so far (for tests).
    int MailProgramStarts() const { return FMailProgramStarts; }

    // True from a trigger's start of a check (or of its missing-settings
    // dialog) to its end.
    bool Checking() const { return FChecking; }

protected:
    void WndProc(platform::TMessage& Message) override;
    void WMSysCommand(platform::TMessage& Message);

    // The tray icon back at its state before any check: the NoMail picture,
    // the tooltip "Vantrel" and no second part.
    void ResetTrayIcon();

private:
    // One round: every enabled account, or those of idle (the accounts
    // whose IDLE connection reported a change).
    void CheckMail(const std::vector<TAccount*>* idle = nullptr);
    // "Mark as read": the ids of one account's messages that a notification
    // listed, and the mailbox they are of.
    struct TListed {
        TAccount* Account = nullptr;
        unsigned Mailbox = 0;
        QStringList Ids;
    };
    // The IMAP accounts' messages among the lines a notification lists.
    std::vector<TListed> ListedForMark(const std::vector<TNewMailLine>& lines) const;
    // Marks them seen, each account on a connection and in a fiber of its
    // own, beside any check; then its accounts are checked again.
    void MarkRead(const std::vector<TListed>& listed);
    // The round after marks: the accounts marked since the last one, once
    // no round is under way.
    void CheckAfterMark();
    void ReadSettings();
    // The tooltip's second part: the one account's latest result, or with
    // several a line for each.
    void ShowDetail();
    // The tray menu's "Sign in to <account>" items, one for each enabled
    // account that signs in and has no usable token, above Configure.
    void ShowSignInItems();
    // One notification for the accounts whose need of a sign-in is new,
    // with a "sign-in" action (the first of them).
    void TellSignInNeeded();
    // The sign-in of account in the user's browser, asked for by the user
    // (the menu item or the notification's action): never otherwise.
    void SignInAccount(TAccount* account);
    std::vector<TMenuItem*> FSignInItems;
    // The sign-in the Setup dialog asked for, while it runs.
    std::unique_ptr<TOAuthClient> FDialogSignIn;
    // What it gave last: a Test of its entry logs in with that access
    // token. Forgotten with the dialog.
    struct TDialogTokens {
        QString RefreshToken;
        QString AccessToken;
    } FDialogTokens;
    // The desktop's online accounts, asked while the dialog is up.
    std::unique_ptr<platform::TOnlineAccounts> FOnlineAccounts;
    // Cancels the check under way of every account.
    void CancelChecks();
    // A new account, owned by the window; AddAccount puts it at the end of
    // Accounts.
    TAccount* NewAccount();
    TAccount* AddAccount();
    // Frees the accounts the Setup dialog removed.
    void FreeRemoved();
    // Applies and saves what a confirmed Setup dialog holds.
    void ApplySetup(class TSetupFrm& dialog);
    // The icon and the tooltip's first line from the accounts' results as
    // they stand: the sum of what waits.
    std::int32_t ShowTotals();

    bool FChecking = false;
    // The check under way is Timer2's.
    bool FStartupCheck = false;
    // The round under way was caused by IDLE connections.
    bool FIdleCheck = false;
    // The round under way follows a "Mark as read".
    bool FMarkCheck = false;
    // The accounts whose marks have ended since the round after them, with
    // the mailbox each was marked in.
    std::vector<std::pair<TAccount*, unsigned>> FMarked;
    // What the settings file held as it was read: one more than the index
    // of its last account section, and what was not read as it stands.
    int FFileCount = 1;
    // Accounts the Setup dialog removed while a round was under way; freed
    // when it has ended.
    std::vector<TAccount*> FRemoved;
    // The results of a round's accounts that have ended are to be shown.
    bool FShowDue = false;
    // The check of the Setup dialog's Test under way, if any.
    TAccount* FProbe = nullptr;
    // Accounts made so far, for their component names.
    int FAccountsMade = 0;
    QStringList FIgnored;
    // FMailbox as the round under way began.
    unsigned FCheckMailbox = 0;
    // Counts the confirmed Setup dialogs that named another mailbox or
    // password: a round that was under way meanwhile belongs to the
    // settings before.
    unsigned FMailbox = 0;
    // A wake came while the running check was under way.
    bool FWokeDuringCheck = false;
    // The main window is closing: no further check starts.
    bool FClosing = false;
    std::int32_t FNewMessages = 0;
    // What ShowTotals last showed: the messages waiting in all accounts.
    std::int32_t FWaiting = 0;
    // The latest notification of new mail (its number from Show; 0: none)
    // and the messages waiting when it was shown.
    std::uint64_t FToldShow = 0;
    std::int32_t FToldWaiting = 0;
    int FMailProgramStarts = 0;
    // A double click reports its second release as a click too; that one
    // opens nothing more.
    bool FSkipClick = false;
    // Set once FormCreate has ended: a wake before that arms nothing.
    bool FCreated = false;
    std::vector<TMenuItem*> FMenuLines;
    // The separator under the lines; null while there are none.
    TMenuItem* FMenuLinesEnd = nullptr;
    // The dialog of the "Configure" command now on the screen, if any.
    class TSetupFrm* FConfigureDialog = nullptr;
    // A first start: the Setup dialog, then the start-up check.
    void PostFirstRunSetup(std::chrono::milliseconds delay);
    void FirstRunSetup();
    bool FFirstRunSetupShown = false;
};

// What the Setup dialog saves, as it is written to the settings file.
struct TSetupSettings {
    QString Server;
    QString UserName;
    bool PlaySound = true;
    QString FileName;
    std::int32_t Minutes = 1;
    TSecurity Security = secNone;
    std::uint16_t Port = 0;
    bool Notify = true;
    TAlert Alert = alWaiting;
    TMailProtocol Protocol = mpPOP3;
    bool ShowSummaries = true;
    bool IconCount = true;
};

// The save of one account and the settings of all, as a Setup dialog of one
// account makes it (SaveAccountsSettings): every key of Settings, and the
// password when Password is given (bound to Settings' server, port,
// security and user name), in one replacement of the settings file, which
// keeps every other section as it is. Raises "Unable to write to
// Vantrel.ini" when the file cannot be written; the file then holds none of
// the changes.
void SaveSetupSettings(const TSetupSettings& Settings, const std::optional<QString>& Password);

// The program's main window, once created.
extern TVantrel* Vantrel;

// The texts of the status panel for each TPOP3Status.
QString StatusText(int Status);

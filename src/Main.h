#pragma once
// TVantrel: the main window. It owns every working component of the
// program for the whole run: the POP3 client, the tray icon, the two
// mailbox pictures, the status bar, the two timers, the popup menu and the
// sound player. It is not seen in normal use: as soon as it becomes active
// it minimizes the application, and only the tray icon stays.
//
// The check run lives here too: four triggers (the periodic Timer1, the
// start-up Timer2 on its fifth tick, "Check mail now", and WakeTimer some
// seconds after the machine woke or the network came back) run one and the
// same check, and ProcessInBox presents its result.

#include "Accounts.h"
#include "ComCtrls.h"
#include "ExtCtrls.h"
#include "Forms.h"
#include "Imap.h"
#include "ImapIdle.h"
#include "MPlayer.h"
#include "PasswordStore.h"
#include "Pop3.h"
#include "PopupMenu.h"
#include "Timer.h"
#include "TrayIcon.h"
#include "WakeWatcher.h"

#include <QElapsedTimer>

#include <chrono>
#include <cstdint>
#include <optional>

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

    // Components, in the order they are created.
    TImage* HaveMail;
    TImage* NoMail;
    TStatusBar* StatusBar;
    TMediaPlayer* Sound;
    TPOP3* POP31;
    // The IMAP client. POP31 holds the server, account, security and port
    // of the settings for both protocols; each IMAP check takes them from
    // there.
    TIMAP4* IMAP41;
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
    // With IMAP and a server that offers IDLE: the connection that hears
    // of new mail between checks.
    TImapIdle* ImapIdle;
    // Armed by a change that ImapIdle reports; its one tick runs the
    // check, so that changes that come together make one check.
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

    void FormCreate(TObject* Sender);
    void FormActivate(TObject* Sender);
    void FormCloseQuery(TObject* Sender, bool& CanClose);
    void FormClose(TObject* Sender, TCloseAction& Action);
    void AppMinimize(TObject* Sender);
    void AppRestore(TObject* Sender);
    void AppMessage(platform::TMsg& Msg, bool& Handled);
    void POP31StatusChange(TObject* Sender);
    void IMAP41StatusChange(TObject* Sender);
    void About1Click(TObject* Sender);
    void Configure1Click(TObject* Sender);
    void Close1Click(TObject* Sender);

    // The check run.
    void Timer1Timer(TObject* Sender);
    void Timer2Timer(TObject* Sender);
    void Checkmailnow1Click(TObject* Sender);
    void WakeWatcherWake(TObject* Sender);
    void WakeTimerTimer(TObject* Sender);
    void ImapIdleChange(TObject* Sender);
    void ChangeTimerTimer(TObject* Sender);
    void EndSessionTimerTimer(TObject* Sender);
    void ProcessInBox();

    // How long each read or save of the stored password waits for the
    // keyring before it counts as not answering.
    static std::chrono::milliseconds KeyringTimeout;
    // Opens the mail program (a left click on the tray icon, the
    // notification's default action); one that cannot be started is
    // dropped without a word.
    void TrayIconClick(TObject* Sender);
    void TrayIconDblClick(TObject* Sender);
    void OpenMailProgram();
    // Messages the last completed check found new.
    std::int32_t NewMessages() const { return FNewMessages; }
    // Mail programs started so far (for tests).
    int MailProgramStarts() const { return FMailProgramStarts; }

    // True from a trigger's start of a check (or of its missing-settings
    // dialog) to its end.
    bool Checking() const { return FChecking; }
    // The "Protocol" setting as the check uses it.
    TMailProtocol Protocol() const { return FProtocol; }

protected:
    void WndProc(platform::TMessage& Message) override;
    void WMSysCommand(platform::TMessage& Message);

    // The tray icon back at its state before any check: the NoMail picture,
    // the tooltip "Vantrel" and no second part.
    void ResetTrayIcon();

private:
    void CheckMail();
    void ReadSettings();
    // After a completed check: the IDLE connection, with IMAP where the
    // server offers it; none otherwise.
    void StartIdle();
    // The stored password read again into FStoredPassword, and put to use.
    void ReadStoredPassword();
    // POP31->Password := the stored password where its binding allows the
    // settings in use, else empty.
    void UseStoredPassword();
    // The server, port, security and user name in use.
    TPasswordBinding BindingInUse() const;

    // The "Protocol" setting in use.
    TMailProtocol FProtocol = mpPOP3;
    // The count of the latest completed check, whichever client made it.
    std::int32_t FMessageCount = 0;

    bool FChecking = false;
    // The client of the check under way; nullptr between checks.
    TMailBase* FRunningClient = nullptr;
    // The check under way is Timer2's.
    bool FStartupCheck = false;
    // The check under way was caused by ImapIdle, which started at
    // FIdleCheckAt.
    bool FIdleCheck = false;
    QElapsedTimer FIdleCheckAt;
    // The latest check that ImapIdle caused found new messages.
    bool FIdleCheckFoundNew = false;
    // FMailbox as the check under way began.
    unsigned FCheckMailbox = 0;
    // Counts the confirmed Setup dialogs: a read of the stored password that
    // waited across one is not used.
    unsigned FPasswordGeneration = 0;
    // Counts the confirmed Setup dialogs that named another mailbox or
    // password: a check that was under way meanwhile belongs to the
    // settings before, and its result is not shown.
    unsigned FMailbox = 0;
    // What the stores hold, as last read or saved.
    TStoredPassword FStoredPassword;
    // A wake came while the running check was under way.
    bool FWokeDuringCheck = false;
    // The main window is closing: no further check starts.
    bool FClosing = false;
    std::int32_t FNewMessages = 0;
    int FMailProgramStarts = 0;
    // A double click reports its second release as a click too; that one
    // opens nothing more.
    bool FSkipClick = false;
    // Set once FormCreate has ended: a wake before that arms nothing.
    bool FCreated = false;
    // The dialog of the "Configure" command now on the screen, if any.
    class TSetupFrm* FConfigureDialog = nullptr;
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
};

// The Setup dialog's save: every key of Settings, and the password when
// Password is given (bound to Settings' server, port, security and user
// name), in one replacement of the settings file. Raises "Unable to write
// to Vantrel.ini" when the file cannot be written; the file then holds
// none of the changes. Further keys go into the one TIniWrites of this
// function, in their place in the save order.
void SaveSetupSettings(const TSetupSettings& Settings, const std::optional<QString>& Password);

// The program's main window, once created.
extern TVantrel* Vantrel;

// The texts of the status panel for each TPOP3Status.
QString StatusText(int Status);

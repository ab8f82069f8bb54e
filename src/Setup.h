#pragma once
// TSetupFrm: the Setup dialog, where the user edits the settings: the POP3
// server, user name and password, how the connection is secured and its
// port, the minutes between checks, whether and which wave file is played
// when mail waits and whether only for new mail, whether new mail shows
// a desktop notification, whether checks fetch the new messages' senders
// and subjects, whether the tray icon carries the count, and the protocol.
//
// The dialog only holds values. The main window's Configure1Click fills it,
// shows it modally and, when it is confirmed, applies and saves what it
// holds.
//
// Accounts: the row at the top lists the accounts the dialog edits; the
// server, user name, password, security, port and protocol fields, the name
// and the "check this account" box show the chosen one, and the settings
// below them hold for every account. The dialog keeps one entry per account
// and the controls always hold the shown entry: choosing another account
// stores what the controls hold into the shown entry first. Until the main
// window hands it a list (SetAccounts), the dialog edits one account, the
// one the controls hold, and Add and Remove are disabled, so that a main
// window that reads the controls alone never loses an account it cannot
// see.
//
// Test checks the shown account with the values the controls hold, through
// the main window (OnTest), which answers with ShowTestResult; one test runs
// at a time. The test belongs to the entry it was started for: its result
// is shown only while that entry is shown, and is dropped when the entry is
// removed or another account is shown. Whatever ends the dialog (OK, Cancel,
// Esc, the application's end) ends a test under way first, by OnTestCancel.
//
// Sign-in: each account signs in with its password, with OAuth2 (a refresh
// token from the account's authorization server, got in the browser) or
// through one of the desktop's online accounts, which gives the server, the
// user name and the security. "Sign in..." runs through the main window
// (OnSignIn), one at a time, as Test does; the refresh token it answers
// with belongs to the entry it was started for and is bound to that entry's
// issuer, client id, server, port, security, user name and protocol as they
// were then: a change of any of them drops it. The token is held in the
// entry alone, never in a control, a tooltip or an object name.
//
// Two things act at once: the browse button picks a wave file into
// Edit4, and the play button plays Edit4's file through the main window's
// player, which switches the running program's sound on with that file
// whether the dialog is then confirmed or not.
//
// Layout: every control sits where the design puts it (pixels at 120 pixels
// per inch, scaled to the screen) and grows where the desktop's font needs
// more room, so that no caption is clipped; controls to the right of or
// below a grown one move along, and the dialog grows with them. Every
// control carries its name as its Qt object name.

#include "Accounts.h"
#include "Forms.h"
#include "oauth/OAuthPresets.h"

#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QToolButton;

// One account as the dialog edits it.
struct TAccountEdit {
    TAccountSettings Settings;
    // As the password field shows it.
    QString Password;
    // The user typed in the password field for this entry: only then is
    // Password the one to keep (a field left alone keeps the stored one).
    bool PasswordModified = false;
    // Its index in the settings file when the dialog opened; -1 for an
    // account added in the dialog.
    int From = -1;
    // The refresh token of a sign-in in this dialog, for Settings as they
    // were when it was started; empty without one. Never shown anywhere.
    QString RefreshToken = {};
    // RefreshToken is new and is the one to keep (and save) for Settings.
    bool SignedIn = false;
    // Set by the main window: a refresh token is stored for the account as
    // it was handed to the dialog. While the entry's sign-in settings stay
    // as they were, the dialog shows it as signed in.
    bool HasStoredToken = false;

    bool operator==(const TAccountEdit&) const = default;
};

// One of the desktop's online accounts with mail, as the main window hands
// it to the dialog: its id, what the user reads, and the mailbox it gives.
struct TOnlineAccountChoice {
    QString Id;
    QString Label;
    QString Server;
    QString UserName;
    TSecurity Security = secTls;

    bool operator==(const TOnlineAccountChoice&) const = default;
};

class TSetupFrm : public TForm {
public:
    explicit TSetupFrm(TComponent* AOwner);

    // The captions.
    QLabel* Label1; // "POP3 Server:" or "IMAP Server:", by the protocol
    QLabel* Label2; // "User Name:"
    QLabel* Label3; // "Password:"
    QLabel* Label4; // "Check mail every"
    QLabel* Label5; // "minute(s)"
    QLabel* Label6; // "Security:"
    QLabel* Label7; // "Port:"
    QLabel* Label8; // "Play the sound:"
    QLabel* Label9; // "Protocol:"
    QLineEdit* Edit1; // POP3 server
    QLineEdit* Edit2; // user name
    QLineEdit* Edit3; // password, every character shown as "*"
    // "None", "STARTTLS", "SSL/TLS": the index is the TSecurity value.
    QComboBox* ComboBox1;
    // The port: up to five digits, nothing else; empty for the default,
    // which its placeholder text shows.
    QLineEdit* Edit5;
    // "POP3", "IMAP": the index is the TMailProtocol value.
    QComboBox* ComboBox3;
    // Minutes between checks, always within 1 to 60. It takes any digits
    // while the user types, clamps its text when it loses the focus, and
    // reads an empty text or a lone "-" as 1.
    QSpinBox* SpinEdit1;
    QPushButton* BitBtn1; // "OK": the default button (Enter), modal result mrOk
    QPushButton* BitBtn2; // "Cancel": the cancel button (Esc), modal result mrCancel
    QGroupBox* GroupBox1;
    QCheckBox* CheckBox1; // "Sound enabled"
    QLineEdit* Edit4;     // the wave file
    QToolButton* SpeedButton1; // browse
    QToolButton* SpeedButton2; // play
    // Below the sound: "Show a notification when new mail arrives", and
    // when the sound plays: "Whenever mail is waiting" (index alWaiting)
    // or "Only when new mail arrives" (alNew).
    QCheckBox* CheckBox2;
    QComboBox* ComboBox2;
    // Below the notification's box and above when the sound plays: "Show
    // sender and subject" ("Show Summaries"), "Show the count on the icon"
    // ("Icon Count").
    QCheckBox* CheckBox4;
    QCheckBox* CheckBox5;
    // The file dialog of the browse button, kept while this dialog lives,
    // so that it offers its last choice again. Qt's own dialog rather than
    // the desktop's: a portal's dialog refuses the name of a file that does
    // not exist yet. It is made on the first browse (nullptr until then):
    // Qt's file dialog writes its history (the last folder) to Qt's own
    // settings file when it goes, and a run that never browses leaves none.
    QFileDialog* OpenSound = nullptr;

    // The account row, above the account's fields: "Account:" and the
    // accounts by their DisplayName (an account without name, server and
    // user name as "Account <number>") with Add beside it; below, "Name:"
    // with the shown account's name (empty: its placeholder shows
    // user@server) with Remove beside it, then "Check this account".
    QLabel* Label10;      // "Account:"
    QComboBox* ComboBox4; // the accounts, in their order
    QPushButton* BitBtn3; // "Add"
    QPushButton* BitBtn4; // "Remove": disabled while there is one account
    QLabel* Label11;      // "Name:"
    QLineEdit* Edit6;     // the shown account's Name
    QCheckBox* CheckBox3; // "Check this account": its Enabled
    // "Test", right of the protocol: disabled while a test runs and while
    // the main window has set no OnTest; it reads "Testing..." meanwhile.
    QPushButton* BitBtn5;
    // Under the account's fields: the last test's result, word-wrapped;
    // hidden when empty.
    QLabel* Label12;
    // At the bottom: what was ignored when the settings file was read, one
    // text a line, word-wrapped; hidden when empty.
    QLabel* Label13;

    // Below the password: "Sign-in:" and how the shown account signs in:
    // "Password", "OAuth2", then "Online account: <Label>" for each of
    // SetOnlineAccounts' choices, and for an entry whose online account is
    // not among them "Online account: <id> (not found)". With an online
    // account the server, user name, password, security and protocol fields
    // are disabled (the online account gives them); with OAuth2 the
    // password field is.
    QLabel* Label14;      // "Sign-in:"
    QComboBox* ComboBox5;
    // With OAuth2 only (hidden otherwise, and the dialog shrinks by their
    // rows), below the sign-in row: "Issuer:", "Client ID:" and "Scope:",
    // the entry's OAuthIssuer, OAuthClientId and OAuthScope; then the
    // sign-in's state, word-wrapped: "Signed in", "Not signed in",
    // "Signing in..." or the main window's answer.
    QLabel* Label16;  // "Issuer:"
    QLineEdit* Edit7;
    QLabel* Label17;  // "Client ID:"
    QLineEdit* Edit8;
    QLabel* Label18;  // "Scope:"
    QLineEdit* Edit9;
    QLabel* Label15;  // the sign-in's state
    // "Sign in...", beside the sign-in choice, with OAuth2 only: disabled
    // while a sign-in runs and while the main window has set no OnSignIn.
    QPushButton* BitBtn6;

    // The accounts to edit, in their order; an empty list is one new
    // account. Called before ShowModal; shows the first.
    void SetAccounts(std::vector<TAccountEdit> Accounts);
    // Every entry, the shown one as the controls hold it now.
    std::vector<TAccountEdit> Accounts() const;
    // The index of the shown account in Accounts().
    int ShownAccount() const;
    // Texts of what the settings file held and the reading ignored.
    void SetIgnored(const QStringList& Texts);

    // Called by Test with the shown account's settings and password as the
    // controls hold them (nothing is stored or saved); the main window
    // checks that mailbox and answers with ShowTestResult.
    std::function<void(const TAccountSettings& Account, const QString& Password)> OnTest;
    // Called when the dialog ends a test under way (Cancel, Esc, OK, the
    // application's end): the main window stops the check; a result that
    // comes after it is dropped.
    std::function<void()> OnTestCancel;
    // Ends the test under way with Text, the count or the failure, which
    // Label12 shows if the tested entry is the shown one; without a test
    // under way it does nothing.
    void ShowTestResult(const QString& Text);
    // A test is under way.
    bool Testing() const { return FTestTag >= 0; }

    // The desktop's online accounts that the sign-in choice offers. Called
    // before or after SetAccounts, also while the dialog is up: the shown
    // choice stays as it is, one that is no longer offered as "(not
    // found)".
    void SetOnlineAccounts(std::vector<TOnlineAccountChoice> Choices);
    // The preset of a mail server's name: when OAuth2 is chosen, or the
    // server changes while it is, the issuer, client id and scope fields
    // that are empty (or still hold the preset of the server before) take
    // the new server's; a field the user typed in is never changed.
    std::function<std::optional<TOAuthPreset>(const QString& Server)> PresetForServer = OAuthPresetForServer;

    // Called by "Sign in..." with the shown account's settings as the
    // controls hold them; the main window runs the sign-in in the browser
    // and answers with ShowSignInResult.
    std::function<void(const TAccountSettings& Account)> OnSignIn;
    // Called when the dialog ends a sign-in under way (Cancel, Esc, OK, the
    // application's end) or the entry it is for is removed: the main window
    // stops it; an answer that comes after it is dropped.
    std::function<void()> OnSignInCancel;
    // Ends the sign-in under way. A non-empty RefreshToken signs its entry
    // in (TAccountEdit::RefreshToken, SignedIn), unless that entry's
    // sign-in settings changed meanwhile; Text is the entry's sign-in
    // state, shown while it is shown. Without a sign-in under way it does
    // nothing.
    void ShowSignInResult(const QString& RefreshToken, const QString& Text);
    // A sign-in is under way.
    bool SigningIn() const { return FSignInTag >= 0; }

    // Choosing an account in ComboBox4: the controls' values go into the
    // entry shown before, and the chosen one's into the controls.
    void ComboBox4Change(int Index);
    // Add: a new account as the first use proposes (POP3 over SSL/TLS, the
    // empty port field that stands for 995), appended and shown.
    void BitBtn3Click(TObject* Sender);
    // Remove: the shown account goes; its neighbour (the next one, or the
    // one before for the last) is shown. Never the only one.
    void BitBtn4Click(TObject* Sender);
    // Test: see OnTest.
    void BitBtn5Click(TObject* Sender);
    // OK: refused with a message naming MaxAccounts while the dialog holds
    // more accounts (the dialog stays, nothing is returned); otherwise ends
    // a test under way and the dialog with mrOk.
    void BitBtn1Click(TObject* Sender);
    // Cancel (and Esc): ends a test under way, then the dialog with
    // mrCancel.
    void BitBtn2Click(TObject* Sender);

    // As TForm's, with the buttons brought up to date first (Test needs
    // OnTest), and a test still under way when it ends cancelled.
    int ShowModal();

    // Browses for a wave file: a chosen file's full path goes into Edit4;
    // a cancelled choice leaves Edit4 as it was.
    void SpeedButton1Click(TObject* Sender);
    // Plays Edit4's file through the main window's Sound, switching its
    // play-sound flag on and its file name to Edit4's first; every failure
    // is dropped without a word.
    void SpeedButton2Click(TObject* Sender);
    // A change of ComboBox1 or ComboBox3 moves Edit5 to the standard port
    // of the new choice (110 or 995 for POP3, 143 or 993 for IMAP, the
    // second for SSL/TLS) when it is empty or holds another of these; any
    // other port stays. The placeholder text follows the choice.
    void ComboBox1Change(int Index);
    // A change of ComboBox3 also gives the server field the protocol's
    // caption.
    void ComboBox3Change(int Index);
    // Choosing how the shown account signs in: an online account fills the
    // server, user name, security and protocol (IMAP) from its choice and
    // disables them and the password; Password enables them again; OAuth2
    // shows its fields, filled from the server's preset where empty.
    void ComboBox5Change(int Index);
    // "Sign in...": see OnSignIn.
    void BitBtn6Click(TObject* Sender);

    // Brings the dialog, shown already, in front of the other windows and
    // gives it the keyboard focus.
    void BringToFront();

    // The desktop's conventions (SetupDesktop.cpp), program-wide, in rows
    // of their own below when the sound plays: "Mail program:", an
    // editable choice whose first entry is the desktop's mail program
    // ("Desktop default (<its name>)", the x-scheme-handler/mailto
    // default's Name) and which otherwise holds a command or URL as "Mail
    // Program" takes it; then "Start at login", the user's XDG autostart
    // entry.
    QLabel* LabelMailProgram = nullptr;
    QComboBox* ComboMailProgram = nullptr;
    QCheckBox* CheckStartAtLogin = nullptr;
    // The controls take "Mail Program" as the settings file holds it (empty
    // for the desktop's default) and whether the autostart entry is on.
    void LoadDesktopSettings(const QString& MailProgram);
    // What "Mail Program" is to hold: empty for the desktop's default, else
    // the typed text without its outer blanks.
    QString MailProgramValue() const;
    // MailProgramValue() when it differs from what LoadDesktopSettings
    // loaded; nothing otherwise, so that a file is left as it was.
    std::optional<QString> MailProgramChange() const;
    // Writes or removes the autostart entry when the box changed since
    // LoadDesktopSettings; a failure is told in a message box with its
    // reason. Raises nothing.
    void ApplyStartAtLogin();

private:
    // The desktop's conventions, as above.
    void CreateDesktopControls();
    // Places them from design top designTop moved down by rowShift; returns
    // the height they take and sets rightEdge to their right edge.
    int ArrangeDesktop(int designTop, int rowShift, int& rightEdge);
    QString FMailProgramLoaded;
    bool FStartAtLoginLoaded = false;

    void Arrange();

    struct TEntry {
        TAccountEdit Edit;
        // Tells the entries apart for the test under way, whatever is added
        // or removed meanwhile; never reused within the dialog.
        int Tag;
        // The settings as the main window handed them: a stored token is
        // for these.
        TAccountSettings Handed;
        // The settings a sign-in was started with (the one under way, or
        // the one that gave Edit.RefreshToken).
        TAccountSettings SignInFor;
        // The main window's answer to the last sign-in, shown while nothing
        // changed since; empty: the state is shown.
        QString SignInText;
        // The server the OAuth fields were last filled for.
        QString PresetServer;
        // The user typed in the issuer, client id, scope field.
        bool Typed[3] = {false, false, false};
    };
    static TEntry MakeEntry(TAccountEdit Edit, int Tag);
    // The shown entry as the controls hold it.
    TAccountEdit ShownEdit() const;
    // The controls take FEntries[FShown].
    void LoadShown();
    // Every entry's text in ComboBox4, the shown one's from the controls.
    void RefreshListTexts();
    void UpdateButtons();
    // Sets Label12, hidden when Text is empty.
    void ShowResultText(const QString& Text);
    // Ends the test under way, if any, by OnTestCancel.
    void CancelTest();
    // Ends the sign-in under way, if any, by OnSignInCancel.
    void CancelSignIn();
    // The sign-in choice's items for the shown entry, and its choice: the
    // entry's, or Auth with GoaAccount.
    void LoadAuthChoices();
    void LoadAuthChoices(TAuthMethod Auth, const QString& GoaAccount);
    // The way of signing in the sign-in choice holds, and its online
    // account's id.
    TAuthMethod ShownAuth() const;
    QString ShownGoaAccount() const;
    // Enables, disables, shows and hides the fields by the shown way of
    // signing in, and sets the sign-in's state.
    void UpdateAuthControls();
    void ShowSignInState();
    // A sign-in setting of the shown entry changed: a new token for the
    // settings before is dropped, and the last answer with it.
    void SignInSettingsChanged();
    // The empty (or preset-filled) OAuth fields take the server's preset.
    void FillFromPreset();
    int IndexOfTag(int Tag) const;

    // Never empty; FEntries[FShown] is in the controls.
    std::vector<TEntry> FEntries;
    int FShown = 0;
    int FNextTag = 0;
    // SetAccounts was called: the dialog edits a list.
    bool FList = false;
    // The Tag of the entry the test under way checks; -1: none.
    int FTestTag = -1;
    // The Tag of the entry the sign-in under way is for; -1: none.
    int FSignInTag = -1;
    std::vector<TOnlineAccountChoice> FOnline;
    // The controls are being loaded: their change signals are no edits.
    bool FLoading = false;
};

// The hidden instance that the program's entry creates; never shown.
extern TSetupFrm* SetupFrm;

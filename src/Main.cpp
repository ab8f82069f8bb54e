#include "Main.h"

#include "About.h"
#include "Application.h"
#include "CheckFiber.h"
#include "Detached.h"
#include "Dialogs.h"
#include "IconTheme.h"
#include "DesktopNotifications.h"
#include "IniFile.h"
#include "MailProgram.h"
#include "NewMail.h"
#include "PasswordStore.h"
#include "Pictures.h"
#include "Setup.h"
#include "Windows.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTime>
#include <QTimer>
#include <QLineEdit>
#include <QSpinBox>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include <malloc.h>

using namespace platform;

std::int32_t StartupTicks = 0;
TVantrel* Vantrel = nullptr;
std::chrono::milliseconds TVantrel::KeyringTimeout = platform::SecretTimeout;

namespace {

const QString SettingsFileName = QStringLiteral("Vantrel.ini");
const QString Section = QStringLiteral("Setup");

const char* const MissingSettingsText =
    QT_TRANSLATE_NOOP("TVantrel", "You might want to enter the information\r\nin the Setup dialog box...");

// The texts of "Alert", by TAlert.
const QString AlertTexts[] = {QStringLiteral("Waiting"), QStringLiteral("New")};

// An "Alert" text as a TAlert, matched without regard to case; every other
// text, and a missing key, keeps the sound on every check that finds mail.
TAlert AlertFromText(const QString& text)
{
    return text.compare(AlertTexts[alNew], Qt::CaseInsensitive) == 0 ? alNew : alWaiting;
}

using accounts::PortFromText;
using accounts::PortText;
using accounts::ProtocolFromText;
using accounts::SecurityFromText;

// Clears a flag on every way out of the scope it guards.
class FlagScope {
public:
    explicit FlagScope(bool& flag) : FFlag(flag) { FFlag = true; }
    ~FlagScope() { FFlag = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& FFlag;
};

// The IDLE changes that come together (the EXISTS and EXPUNGE lines of one
// delivery, several accounts told of it at once) are gathered for this long
// from the first of them, and answered by one check.
constexpr std::int64_t ChangeGatherMs = 150;
// While a change waits out its account's retry period (IdleCheckDue), the
// timer looks again at this pace.
constexpr std::int64_t ChangeWaitMs = 1000;

} // namespace

QString StatusText(int Status)
{
    switch (Status) {
    case psLoggingIn:
        return QCoreApplication::translate("TVantrel", "Logging In");
    case psConnecting:
        return QCoreApplication::translate("TVantrel", "Connecting to server");
    case psRetrieving:
        return QCoreApplication::translate("TVantrel", "Retrieving Message(s)");
    case psDeleting:
        return QCoreApplication::translate("TVantrel", "Deleting Message(s)");
    case psLoggingOut:
        return QCoreApplication::translate("TVantrel", "Logging Out");
    case psCanceled:
        return QCoreApplication::translate("TVantrel", "Canceled");
    case psTimedOut:
        return QCoreApplication::translate("TVantrel", "Timed Out");
    default:
        return QString();
    }
}

TVantrel::TVantrel(TComponent* AOwner) : TForm(AOwner)
{
    if (!Vantrel)
        Vantrel = this;
    Name = QStringLiteral("Vantrel");
    SetCaption(QCoreApplication::translate("TVantrel", "E-Mail"));
    SetDialogFrame();
    SetClientSize(271, 128);
    Visible = true;

    HaveMail = new TImage(this);
    HaveMail->Name = QStringLiteral("HaveMail");
    // Installed, the two tray pictures also carry their names in the icon
    // theme, for hosts that draw a named icon at their own size.
    HaveMail->Icon()->SetImage(
        InstalledThemeIcon(LoadPicture(QStringLiteral("havemail")), QStringLiteral("vantrel-havemail")));

    NoMail = new TImage(this);
    NoMail->Name = QStringLiteral("NoMail");
    NoMail->Icon()->SetImage(
        InstalledThemeIcon(LoadPicture(QStringLiteral("nomail")), QStringLiteral("vantrel-nomail")));

    StatusBar = new TStatusBar(this, this);
    StatusBar->Name = QStringLiteral("StatusBar");
    StatusBar->AddPanel(200);

    // The design-time file is not opened at start: the check run opens the
    // player before every play.
    Sound = new TMediaPlayer(this);
    Sound->Name = QStringLiteral("Sound");

    // The first account; ReadSettings adds the others the file names.
    AddAccount();

    // A form description applies the tray icon's properties in their
    // declaration order: the entry is added empty, then gets the picture
    // and the tooltip, and a refresh message is queued.
    TrayIcon = new TTrayIcon(this);
    TrayIcon->Name = QStringLiteral("TrayIcon");
    TrayIcon->SetActive(true);
    TrayIcon->SetShowDesigning(false);
    TrayIcon->Icon()->Assign(NoMail->Icon());
    TrayIcon->SetToolTip(QStringLiteral("Vantrel"));

    // The timers are made disabled; they start counting once the window's
    // creation has ended (see the OnCreate binding below).
    Timer1 = new TTimer(this);
    Timer1->Name = QStringLiteral("Timer1");
    Timer1->SetEnabled(false);
    Timer1->SetInterval(60000);
    Timer1->OnTimer = [this](TObject* Sender) { Timer1Timer(Sender); };

    PopupMenu1 = new TPopupMenu(this);
    PopupMenu1->Name = QStringLiteral("PopupMenu1");
    auto item = [this](TMenuItem*& Item, const char* name, const QString& caption, TNotifyEvent onClick) {
        Item = new TMenuItem(this);
        Item->Name = QString::fromLatin1(name);
        Item->SetCaption(caption);
        Item->OnClick = std::move(onClick);
        PopupMenu1->Add(Item);
    };
    item(About1, "About1", QCoreApplication::translate("TVantrel", "About"),
         [this](TObject* Sender) { About1Click(Sender); });
    item(Configure1, "Configure1", QCoreApplication::translate("TVantrel", "Configure"),
         [this](TObject* Sender) { Configure1Click(Sender); });
    item(Checkmailnow1, "Checkmailnow1", QCoreApplication::translate("TVantrel", "Check mail now"),
         [this](TObject* Sender) { Checkmailnow1Click(Sender); });
    item(N1, "N1", QStringLiteral("-"), nullptr);
    item(Close1, "Close1", QCoreApplication::translate("TVantrel", "Shut down"),
         [this](TObject* Sender) { Close1Click(Sender); });

    Timer2 = new TTimer(this);
    Timer2->Name = QStringLiteral("Timer2");
    Timer2->SetEnabled(false);
    Timer2->SetInterval(1000);
    Timer2->OnTimer = [this](TObject* Sender) { Timer2Timer(Sender); };

    // A wake arms WakeTimer instead of checking at once: after a resume
    // the network usually needs a few seconds before the server answers.
    WakeTimer = new TTimer(this);
    WakeTimer->Name = QStringLiteral("WakeTimer");
    WakeTimer->SetEnabled(false);
    WakeTimer->SetInterval(5000);
    WakeTimer->OnTimer = [this](TObject* Sender) { WakeTimerTimer(Sender); };

    ChangeTimer = new TTimer(this);
    ChangeTimer->Name = QStringLiteral("ChangeTimer");
    ChangeTimer->SetEnabled(false);
    ChangeTimer->SetInterval(ChangeGatherMs);
    ChangeTimer->OnTimer = [this](TObject* Sender) { ChangeTimerTimer(Sender); };

    // Long enough for a desktop session to end once every program agreed.
    EndSessionTimer = new TTimer(this);
    EndSessionTimer->Name = QStringLiteral("EndSessionTimer");
    EndSessionTimer->SetEnabled(false);
    EndSessionTimer->SetInterval(30000);
    EndSessionTimer->OnTimer = [this](TObject* Sender) { EndSessionTimerTimer(Sender); };

    WakeWatcher = new TWakeWatcher(this);
    WakeWatcher->Name = QStringLiteral("WakeWatcher");
    WakeWatcher->OnWake = [this](TObject* Sender) { WakeWatcherWake(Sender); };

    TrayIcon->SetPopupMenu(PopupMenu1);
    TrayIcon->OnClick = [this](TObject* Sender) { TrayIconClick(Sender); };
    TrayIcon->OnDblClick = [this](TObject* Sender) { TrayIconDblClick(Sender); };

    Notifications = new platform::DesktopNotifications(Widget());
    Notifications->AppName = QStringLiteral("Vantrel");
    // Installed or not as the tray icon has it (InstalledThemeIcon): by
    // name in the theme, else the picture itself.
    Notifications->IconName = QStringLiteral("vantrel");
    Notifications->IconsFolder = InstalledIconsFolder();
    Notifications->Picture = LoadPicture(QStringLiteral("havemail")).pixmap(QSize(64, 64)).toImage();
    Notifications->Category = QStringLiteral("email.arrived");
    // The installed desktop file, org.example.vantrel.desktop, by its id
    // (the name the program gives the desktop, main.cpp).
    Notifications->DesktopEntry = QStringLiteral("org.example.vantrel");
    MakeMenuStatus();

    // Nothing that creation waits for (the keyring may take a while) can
    // let a timer run a check before the settings are in: both start, and
    // wakes are heard, when FormCreate has ended, whichever way it ended.
    //
    // With no settings file yet (a first start), the Setup dialog opens by
    // itself once the message loop runs, and the start-up check waits for
    // it: it checks what the user confirmed, or, cancelled, tells that the
    // settings are missing, five ticks after the dialog has gone.
    OnCreate = [this](TObject* Sender) {
        struct StartTimers {
            TVantrel* form;
            bool firstRun;
            ~StartTimers()
            {
                form->Timer1->SetEnabled(true);
                if (firstRun)
                    form->PostFirstRunSetup(std::chrono::milliseconds(0));
                else
                    form->Timer2->SetEnabled(true);
                form->FCreated = true;
            }
        } start{this, !QFileInfo::exists(TIniFile(SettingsFileName).Path())};
        FormCreate(Sender);
    };
    OnActivate = [this](TObject* Sender) { FormActivate(Sender); };
    OnCloseQuery = [this](TObject* Sender, bool& CanClose) { FormCloseQuery(Sender, CanClose); };
    OnClose = [this](TObject* Sender, TCloseAction& Action) { FormClose(Sender, Action); };
}

void TVantrel::FormCreate(TObject*)
{
    StartupTicks = 0;
    ReadSettings();
    Application->OnRestore = [this](TObject* Sender) { AppRestore(Sender); };
    Application->OnMinimize = [this](TObject* Sender) { AppMinimize(Sender); };
    Application->OnMessage = [this](TMsg& Msg, bool& Handled) { AppMessage(Msg, Handled); };
    // SIGTERM and SIGINT take the "Shut down" path.
    Application->OnShutdownRequest = [this](TObject* Sender) { Close1Click(Sender); };
    SetHeight(44);
    SetWidth(180);
}

void TVantrel::PostFirstRunSetup(std::chrono::milliseconds delay)
{
    // Posted: the dialog's loop never runs inside the creation of a window.
    // Bound to the window, it is dropped when the window goes first.
    QTimer::singleShot(delay, Widget(), [this] { GuardedDispatch([this] { FirstRunSetup(); }); });
}

void TVantrel::FirstRunSetup()
{
    // Never inside another wait (a message box, a dialog, a check pumping
    // the loop): the dialog's loop would nest in that one, which could not
    // end before the dialog did. It opens once that wait is over. A Setup
    // dialog that another start's request opened meanwhile was the first
    // start's dialog: none opens after it.
    if (FConfigureDialog || FChecking || QApplication::activeModalWidget()) {
        FFirstRunSetupShown = FFirstRunSetupShown || FConfigureDialog;
        PostFirstRunSetup(std::chrono::milliseconds(250));
        return;
    }
    struct StartCheck {
        TTimer* timer;
        ~StartCheck()
        {
            StartupTicks = 0;
            timer->SetEnabled(false);
            timer->SetEnabled(true);
        }
    } start{Timer2};
    if (!FFirstRunSetupShown)
        Configure1Click(nullptr);
}

TVantrel::~TVantrel()
{
    // A test of the Setup dialog that is still ending: its check ends as
    // its clients go.
    TAccount* probe = FProbe;
    FProbe = nullptr;
    delete probe;
    // Marks that are still ending end now, their Done finding the window
    // whole; none is followed by a check.
    FClosing = true;
    for (TAccount* account : Accounts)
        account->EndMark();
    FreeRemoved();
    // The components go in their own order from here: the status line may
    // go before the tray icon.
    TrayIcon->OnToolTipChange = nullptr;
}

TAccount* TVantrel::NewAccount()
{
    auto* account = new TAccount(this);
    account->Name = QStringLiteral("Account%1").arg(++FAccountsMade);
    account->OnStatusChange = [this](TObject* Sender) { AccountStatusChange(Sender); };
    account->OnIdleChange = [this](TObject* Sender) { AccountIdleChange(Sender); };
    return account;
}

TAccount* TVantrel::AddAccount()
{
    TAccount* account = NewAccount();
    account->Index = static_cast<int>(Accounts.size());
    Accounts.push_back(account);
    return account;
}

void TVantrel::FreeRemoved()
{
    for (TAccount* account : FRemoved)
        delete account;
    FRemoved.clear();
}

void TVantrel::ReadSettings()
{
    TIniFile ini(SettingsFileName);
    Sound->Enabled = ini.ReadBool(Section, QStringLiteral("Play Sound"), true);
    Sound->FileName = ini.ReadString(Section, QStringLiteral("File Name"), QString());
    // Minutes to milliseconds in 64 bits; the timer holds values above its
    // largest interval at that interval, and 0 or less stops it.
    const std::int64_t minutes = ini.ReadInteger(Section, QStringLiteral("Check Every"), 60);
    Timer1->SetInterval(minutes * 60000);
    Notify = ini.ReadBool(Section, QStringLiteral("Notify"), true);
    Alert = AlertFromText(ini.ReadString(Section, QStringLiteral("Alert"), QString()));
    MailProgram = ini.ReadString(Section, QStringLiteral("Mail Program"), QString());
    ShowSummaries = ini.ReadBool(Section, QStringLiteral("Show Summaries"), true);
    IconCount = ini.ReadBool(Section, QStringLiteral("Icon Count"), true);
    const TAccountsRead read = ReadAccounts(ini);
    while (Accounts.size() < read.Accounts.size())
        AddAccount();
    for (std::size_t i = 0; i < read.Accounts.size(); ++i) {
        Accounts[i]->Settings = read.Accounts[i];
        Accounts[i]->PasswordIndex = read.From[i];
    }
    FFileCount = read.FileCount;
    FIgnored = read.Ignored;
    // Last: a password from before its binding is bound to the settings
    // above.
    for (TAccount* account : Accounts)
        account->ReadStoredPassword(KeyringTimeout);
}

void TVantrel::FormActivate(TObject*)
{
    PostMessage(Application->Handle(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
}

void TVantrel::WndProc(TMessage& Message)
{
    if (Message.Msg == WM_SYSCOMMAND)
        WMSysCommand(Message);
    else
        TForm::WndProc(Message);
}

void TVantrel::WMSysCommand(TMessage& Message)
{
    if ((Message.WParam & 0xFFF0) == SC_MINIMIZE)
        LockWindowUpdate(FindWindowA("Shell_TrayWnd", nullptr));
    DefaultHandler(Message);
}

void TVantrel::AppMinimize(TObject*)
{
    ShowWindow(Application->Handle(), SW_HIDE);
    Application->ProcessMessages();
    LockWindowUpdate(0);
}

void TVantrel::AppRestore(TObject*)
{
    ShowWindow(Application->Handle(), SW_HIDE);
    Application->ProcessMessages();
    LockWindowUpdate(0);
}

void TVantrel::AppMessage(TMsg& Msg, bool&)
{
    if (Msg.message == WM_SYSCOMMAND && (Msg.wParam & 0xFFF0) == SC_RESTORE && IsIconic(Application->Handle()))
        SetFocus();
}

void TVantrel::AccountStatusChange(TObject* Sender)
{
    // The panel follows whichever check moved last.
    if (const auto* client = dynamic_cast<const TMailbox*>(Sender))
        StatusBar->SetPanelText(0, StatusText(client->Status()));
}

void TVantrel::About1Click(TObject*)
{
    // Each command shows a box of its own, also over one that is up
    // already; the box goes, with its timer, whatever happened.
    std::unique_ptr<TAboutFrm> box(new TAboutFrm(this));
    box->ShowModal();
}

void TVantrel::Configure1Click(TObject*)
{
    // A second "Configure" (the tray menu stays usable while the dialog is
    // up) brings the dialog on the screen to the front instead of opening
    // another one over it.
    if (FConfigureDialog) {
        FConfigureDialog->BringToFront();
        return;
    }

    // Freed on every way out, also when a step raises.
    std::unique_ptr<TSetupFrm> dialog(new TSetupFrm(this));
    {
        TIniFile ini(SettingsFileName);
        // First use: no settings file yet. The secured connection is what
        // nearly every provider asks for, so it is what the dialog proposes.
        const bool firstUse = !QFileInfo::exists(ini.Path());
        dialog->CheckBox1->setChecked(ini.ReadBool(Section, QStringLiteral("Play Sound"), true));
        dialog->Edit4->setText(ini.ReadString(Section, QStringLiteral("File Name"), QString()));
        // The field holds any value within 1 to 60.
        dialog->SpinEdit1->setValue(ini.ReadInteger(Section, QStringLiteral("Check Every"), 1));
        // The choice before the port: a changed choice moves the port
        // field, which the file's port then sets.
        dialog->ComboBox1->setCurrentIndex(
            firstUse ? secTls : SecurityFromText(ini.ReadString(Section, QStringLiteral("Security"), QString())));
        // The protocol before the port too: its change moves the port
        // field between the protocols' standard ports.
        dialog->ComboBox3->setCurrentIndex(
            ProtocolFromText(ini.ReadString(Section, QStringLiteral("Protocol"), QString())));
        // A port that would not be used shows as the empty field it means.
        dialog->Edit5->setText(PortText(PortFromText(ini.ReadString(Section, QStringLiteral("Port"), QString()))));
        dialog->CheckBox2->setChecked(ini.ReadBool(Section, QStringLiteral("Notify"), true));
        dialog->ComboBox2->setCurrentIndex(AlertFromText(ini.ReadString(Section, QStringLiteral("Alert"), QString())));
        dialog->CheckBox4->setChecked(ini.ReadBool(Section, QStringLiteral("Show Summaries"), true));
        dialog->CheckBox5->setChecked(ini.ReadBool(Section, QStringLiteral("Icon Count"), true));
        dialog->LoadDesktopSettings(ini.ReadString(Section, QStringLiteral("Mail Program"), QString()));
    }
    // Every account as the running program has it (server, user name and
    // password included, not as the file has them), the first one with
    // the file's security, protocol and port as above.
    std::vector<TAccountEdit> edits;
    for (std::size_t i = 0; i < Accounts.size(); ++i) {
        TAccount* account = Accounts[i];
        // A password that could not be read is tried again: the keyring may
        // answer now.
        if (account->StoredPassword.State == TStoredPassword::Unreadable)
            account->ReadStoredPassword(KeyringTimeout);
        // A refresh token is never shown, not even as asterisks: the
        // password field of an account that signs in stays empty.
        const bool token = account->Settings.Auth != authPassword;
        TAccountEdit edit{account->Settings, token ? QString() : account->Password, false, static_cast<int>(i)};
        edit.HasStoredToken = account->Settings.Auth == authOAuth2 && !account->Password.isEmpty();
        if (i == 0) {
            edit.Settings.Security = static_cast<TSecurity>(dialog->ComboBox1->currentIndex());
            edit.Settings.Protocol = dialog->ComboBox3->currentIndex() == mpIMAP ? mpIMAP : mpPOP3;
            edit.Settings.Port = PortFromText(dialog->Edit5->text());
        }
        edits.push_back(edit);
    }
    dialog->SetAccounts(edits);
    dialog->SetIgnored(FIgnored);
    // Test: a check of the values shown, by an account of its own that is
    // saved nowhere and leaves the new-mail state alone. It runs beside
    // the dialog, whose result it shows while the dialog is up.
    TSetupFrm* shown = dialog.get();
    const auto up = std::make_shared<bool>(true);
    struct Down {
        std::shared_ptr<bool> up;
        ~Down() { *up = false; }
    } down{up};
    // The desktop's online accounts with mail, offered as ways of signing
    // in once the service has answered (none, without the service).
    FOnlineAccounts = std::make_unique<platform::TOnlineAccounts>();
    FOnlineAccounts->List([shown, up](const std::vector<platform::TGoaMailAccount>& found, const platform::TGoaError&) {
        if (!*up)
            return;
        std::vector<TOnlineAccountChoice> choices;
        for (const platform::TGoaMailAccount& account : found) {
            const QString label = account.Provider.isEmpty()
                                      ? account.Name
                                      : QCoreApplication::translate("TVantrel", "%1 (%2)").arg(account.Name, account.Provider);
            choices.push_back(TOnlineAccountChoice{account.Id, label, account.Server, account.UserName, account.Security});
        }
        shown->SetOnlineAccounts(std::move(choices));
    });
    dialog->OnTest = [this, shown, up](const TAccountSettings& settings, const QString& password) {
        auto* probe = new TAccount(nullptr);
        probe->Settings = settings;
        probe->Password = password;
        // A probe never stores a token: the one it would renew with is the
        // account's, so the account renews it and lends the probe its
        // access token (a token the dialog signed in with is lent as it is).
        TAccount* lender = nullptr;
        if (settings.Auth == authOAuth2) {
            probe->Password.clear();
            const std::vector<TAccountEdit> entries = shown->Accounts();
            const TAccountEdit& entry = entries.at(static_cast<std::size_t>(shown->ShownAccount()));
            if (entry.SignedIn && entry.RefreshToken == FDialogTokens.RefreshToken) {
                probe->AccessToken = FDialogTokens.AccessToken;
            } else if (entry.From >= 0 && entry.From < static_cast<int>(Accounts.size())) {
                TAccount* account = Accounts[static_cast<std::size_t>(entry.From)];
                if (account->Settings.Auth == authOAuth2 && !account->Password.isEmpty()
                    && BindingAllows(AccountBinding(account->Settings), AccountBinding(settings))
                    && BindingAllows(AccountBinding(settings), AccountBinding(account->Settings)))
                    lender = account;
            }
            if (probe->AccessToken.isEmpty() && !lender) {
                delete probe;
                shown->ShowTestResult(QCoreApplication::translate("TVantrel", "Sign in first to test this account."));
                return;
            }
        }
        if (!probe->CanCheck()) {
            delete probe;
            shown->ShowTestResult(QCoreApplication::translate(
                "TVantrel", "A test needs the server, the user name and the password."));
            return;
        }
        probe->OnStatusChange = [this](TObject* Sender) { AccountStatusChange(Sender); };
        FProbe = probe;
        const auto outcome = std::make_shared<TAccount::TOutcome>(TAccount::Dropped);
        const auto done = [this, shown, up, probe, outcome](std::exception_ptr) {
            if (*up)
                shown->ShowTestResult(*outcome == TAccount::Completed
                                          ? QCoreApplication::translate("TVantrel", "You have %n message(s) waiting.",
                                                                        nullptr, probe->MessageCount)
                                          : probe->Detail);
            // Freed here unless the window's end frees it.
            if (FProbe == probe) {
                FProbe = nullptr;
                delete probe;
            }
        };
        const auto start = [probe, outcome, done] {
            try {
                TCheckFiber::Start([probe, outcome] { *outcome = probe->Check(false); }, done);
            } catch (const std::bad_alloc&) {
                done(nullptr);
            }
        };
        // An online account is asked by the probe itself: it stores nothing.
        TAccount* preparer = settings.Auth == authGOA ? probe : lender;
        if (!preparer) {
            start();
            return;
        }
        preparer->PrepareCredential(false, [this, preparer, probe, start, done](const TAccount::TReady& ready) {
            // The probe may have been cancelled (and freed with the window)
            // meanwhile.
            if (FProbe != probe)
                return;
            if (ready.Canceled || !ready.Failure.isEmpty()) {
                probe->Detail = ready.Failure.isEmpty()
                                    ? QCoreApplication::translate("TVantrel", "the check failed")
                                    : QCoreApplication::translate("TVantrel", "Check failed at %1: %2")
                                          .arg(CheckTime(), ready.Failure);
                done(nullptr);
                return;
            }
            probe->AccessToken = preparer->AccessToken;
            start();
        });
    };
    dialog->OnTestCancel = [this] {
        if (FProbe)
            FProbe->Cancel();
    };
    // "Sign in...": the shown account's sign-in in the browser, with the
    // values the dialog holds; the refresh token goes back to the dialog,
    // which keeps it for its entry until it is confirmed (then saved with
    // the others) or cancelled (then forgotten).
    dialog->OnSignIn = [this, shown, up](const TAccountSettings& settings) {
        FDialogSignIn = std::make_unique<TOAuthClient>(OAuthSettingsOf(settings));
        FDialogSignIn->SignIn(
            [](const QUrl& url) {
                platform::StartDetached({QStringLiteral("xdg-open"), url.toString(QUrl::FullyEncoded)});
            },
            [this, shown, up](const TOAuthResult& result) {
                // Freed once this has returned: the client's last act is
                // this call.
                QTimer::singleShot(0, Widget(), [this] { FDialogSignIn.reset(); });
                if (!*up)
                    return;
                if (result.Fail == TOAuthFail::None && !result.RefreshToken.isEmpty())
                    FDialogTokens = TDialogTokens{result.RefreshToken, result.AccessToken};
                if (result.Fail == TOAuthFail::None && !result.RefreshToken.isEmpty())
                    shown->ShowSignInResult(result.RefreshToken,
                                            QCoreApplication::translate("TVantrel", "Signed in"));
                else
                    shown->ShowSignInResult(
                        QString(),
                        QCoreApplication::translate("TVantrel", "Not signed in: %1")
                            .arg(result.Fail == TOAuthFail::None
                                     ? QCoreApplication::translate("TVantrel",
                                                                   "the authorization server gave no refresh token")
                                     : result.Message));
            });
    };
    dialog->OnSignInCancel = [this] {
        if (FDialogSignIn)
            FDialogSignIn->Cancel();
        FDialogSignIn.reset();
    };

    int result = mrNone;
    {
        struct Shown {
            TSetupFrm*& shown;
            ~Shown() { shown = nullptr; }
        } clear{FConfigureDialog};
        FConfigureDialog = dialog.get();
        result = dialog->ShowModal();
    }
    // The dialog's tokens and its question to the online accounts go with it.
    struct Forget {
        TVantrel* form;
        ~Forget()
        {
            form->FDialogTokens = TDialogTokens();
            form->FOnlineAccounts.reset();
            if (form->FDialogSignIn)
                form->FDialogSignIn->Cancel();
            form->FDialogSignIn.reset();
        }
    } forget{this};
    if (result != mrOk)
        return;
    // "Start at login" is a file of its own: it is changed whether or not
    // the settings file could be written, and its failure, told in a box,
    // leaves the other settings applied and saved.
    try {
        ApplySetup(*dialog);
    } catch (...) {
        dialog->ApplyStartAtLogin();
        throw;
    }
    dialog->ApplyStartAtLogin();
}

void TVantrel::ApplySetup(TSetupFrm& dialog)
{
    const bool playSound = dialog.CheckBox1->isChecked();
    const QString fileName = dialog.Edit4->text();
    const std::int32_t minutes = dialog.SpinEdit1->value();
    const bool notify = dialog.CheckBox2->isChecked();
    const TAlert alert = dialog.ComboBox2->currentIndex() == alNew ? alNew : alWaiting;
    const bool showSummaries = dialog.CheckBox4->isChecked();
    const bool iconCount = dialog.CheckBox5->isChecked();
    // Written, and used, only when the user changed it.
    const std::optional<QString> mailProgram = dialog.MailProgramChange();
    if (mailProgram)
        MailProgram = *mailProgram;
    Sound->Enabled = playSound;
    Sound->FileName = fileName;
    // A changed interval restarts the period; the same one leaves it be.
    Timer1->SetInterval(std::int64_t{minutes} * 60000);
    Notify = notify;
    Alert = alert;
    ShowSummaries = showSummaries;
    IconCount = iconCount;
    // The badge follows its box at once, as the count stands.
    TrayIcon->SetCount(IconCount ? FWaiting : 0);
    // Summaries switched off are not kept either: what is not to be shown
    // is not held in memory until the next check, and a check under way
    // (the dialog was confirmed while it waited) fetches and keeps none.
    if (!showSummaries) {
        for (TAccount* account : Accounts) {
            account->WantSummaries = false;
            account->NewSummaries.clear();
        }
        ShowMenuLines({});
    }

    const std::vector<TAccountEdit> edits = dialog.Accounts();
    const std::vector<TAccount*> before = Accounts;
    std::vector<TAccount*> after;
    std::vector<TAccountSave> saves;
    bool otherMailbox = false;
    bool tryAgain = false;
    for (const TAccountEdit& edit : edits) {
        const bool known = edit.From >= 0 && edit.From < static_cast<int>(before.size());
        TAccount* account = known ? before[static_cast<std::size_t>(edit.From)] : NewAccount();
        // Taken as they stand: nothing is trimmed or checked, so an empty
        // server, user name or password is applied and saved too. A field
        // the user did not touch keeps the password in use, and saves it
        // again only when there is one: a password that could not be read,
        // or is not in use for these settings, is never removed or changed
        // unless the user types one.
        //
        // The secret in use is of the account's way of signing in: a
        // password is never kept as a refresh token nor the other way
        // round, and a refresh token only for the issuer and client it was
        // issued to.
        const TAccountSettings& was = account->Settings;
        const bool sameSecret = known && edit.Settings.Auth == was.Auth
                                && (edit.Settings.Auth != authOAuth2
                                    || (edit.Settings.OAuthIssuer == was.OAuthIssuer
                                        && edit.Settings.OAuthClientId == was.OAuthClientId));
        QString password;
        if (edit.Settings.Auth == authPassword)
            password = edit.PasswordModified || !known ? edit.Password : sameSecret ? account->Password : QString();
        else if (edit.Settings.Auth == authOAuth2)
            password = edit.SignedIn ? edit.RefreshToken : sameSecret ? account->Password : QString();
        const bool secretModified = edit.Settings.Auth == authPassword ? edit.PasswordModified
                                                                          : edit.Settings.Auth == authOAuth2
                                                                                && edit.SignedIn;
        // The result on show belongs to the mailbox it was checked in: another
        // mailbox starts again from nothing. New settings, a new password
        // included, are tried about five seconds later, as at the start, so
        // that the user sees at once whether they work.
        const bool other = !known || edit.Settings.Server != was.Server || edit.Settings.UserName != was.UserName
                           || edit.Settings.Security != was.Security || edit.Settings.Port != was.Port
                           || edit.Settings.Protocol != was.Protocol;
        const bool again = other || password != account->Password || edit.Settings.Enabled != was.Enabled
                           || edit.Settings.Auth != was.Auth || edit.Settings.OAuthIssuer != was.OAuthIssuer
                           || edit.Settings.OAuthClientId != was.OAuthClientId
                           || edit.Settings.OAuthScope != was.OAuthScope || edit.Settings.GoaAccount != was.GoaAccount;
        account->Settings = edit.Settings;
        account->Password = password;
        // The next completed check opens it again with what was applied.
        account->Idle->Stop();
        if (again) {
            // A check under way (the dialog was confirmed while it waited)
            // belongs to the settings before: it ends now, whatever its
            // server does, and what it ends with is not shown.
            account->MailboxChanged(other);
            otherMailbox = otherMailbox || other;
            tryAgain = true;
        }
        // What a read of the stores that is still waiting brings back is
        // older than this.
        ++account->PasswordGeneration;
        // The password is bound to the settings confirmed here. It is saved
        // again with every confirmation that has one, so that a save that
        // failed before is made good by the next.
        const bool savePassword = secretModified || !password.isEmpty();
        if (savePassword) {
            account->StoredPassword.State = password.isEmpty() ? TStoredPassword::None : TStoredPassword::Stored;
            account->StoredPassword.Password = password;
            account->StoredPassword.Binding = account->Binding();
        } else {
            // The stored one, bound as it was, is used again if these
            // settings are the ones it was saved for.
            account->UseStoredPassword();
        }
        saves.push_back(TAccountSave{edit.Settings, savePassword ? std::optional<QString>(password) : std::nullopt,
                                     known ? account->PasswordIndex : -1});
        after.push_back(account);
    }
    // The accounts that are gone stop at once; one whose check is under
    // way is freed once the round has ended.
    for (TAccount* account : before) {
        if (std::find(after.begin(), after.end(), account) != after.end())
            continue;
        account->MailboxChanged(true);
        otherMailbox = true;
        tryAgain = true;
        FRemoved.push_back(account);
    }
    Accounts = after;
    for (std::size_t i = 0; i < Accounts.size(); ++i)
        Accounts[i]->Index = static_cast<int>(i);
    if (!FChecking)
        FreeRemoved();
    if (otherMailbox) {
        if (std::none_of(Accounts.begin(), Accounts.end(), [](const TAccount* a) { return a->HasCount; }))
            ResetTrayIcon();
        else
            ShowTotals();
        ShowDetail();
    }
    if (tryAgain) {
        ++FMailbox;
        StartupTicks = 0;
        Timer2->SetEnabled(false);
        Timer2->SetEnabled(true);
    }

    // A failure raises "Unable to write to Vantrel.ini": the file stays as
    // it was, the values above stay applied, and the framework's default
    // report shows it once the dialog is freed.
    TIniFile ini(SettingsFileName);
    SaveAccountsSettings(ini,
                         TGlobalSettings{playSound, fileName, minutes, notify, static_cast<std::uint8_t>(alert),
                                         showSummaries, iconCount, mailProgram},
                         saves, FFileCount, KeyringTimeout);
    // The file holds the accounts in their order now, each password in its
    // account's own place.
    FFileCount = static_cast<int>(Accounts.size());
    for (TAccount* account : Accounts)
        account->PasswordIndex = account->Index;
    FIgnored = ReadAccounts(ini).Ignored;
}

void SaveSetupSettings(const TSetupSettings& Settings, const std::optional<QString>& Password)
{
    TIniFile ini(SettingsFileName);
    TAccountSettings account;
    account.Server = Settings.Server;
    account.UserName = Settings.UserName;
    account.Security = Settings.Security;
    account.Port = Settings.Port;
    account.Protocol = Settings.Protocol;
    SaveAccountsSettings(ini,
                         TGlobalSettings{Settings.PlaySound, Settings.FileName, Settings.Minutes, Settings.Notify,
                                         static_cast<std::uint8_t>(Settings.Alert), Settings.ShowSummaries,
                                         Settings.IconCount},
                         {TAccountSave{account, Password, 0}}, 1, TVantrel::KeyringTimeout);
}

void TVantrel::ResetTrayIcon()
{
    FWaiting = 0;
    ShowMenuLines({});
    MailLookedAt();
    TrayIcon->SetIcon(NoMail->Icon());
    TrayIcon->SetCount(0);
    TrayIcon->SetToolTip(QStringLiteral("Vantrel"));
    TrayIcon->SetToolTipDetail(QString());
}

void TVantrel::CancelChecks()
{
    for (TAccount* account : Accounts)
        account->Cancel();
}

void TVantrel::Close1Click(TObject*)
{
    for (TAccount* account : Accounts)
        account->Idle->Stop();
    TrayIcon->SetActive(false);
    Close();
}

void TVantrel::FormCloseQuery(TObject*, bool&)
{
    TrayIcon->SetActive(false);
    // Asked when the program is to end ("Shut down", SIGTERM, SIGINT) and
    // when the desktop session ends: a running check stops waiting at once,
    // whatever the server does, and releases its connection. It is the
    // check's own client, whatever the settings say now.
    CancelChecks();
    // The IDLE connections end at once too, with DONE and LOGOUT where
    // they go without waiting.
    for (TAccount* account : Accounts)
        account->Idle->Stop();
    // The session's end asks this alone, and a logout can still be called
    // off (by the user, or by another program that refuses to end). When
    // the end has not come after a while, the program carries on: its tray
    // entry comes back, and a check soon after brings IDLE back too.
    EndSessionTimer->SetEnabled(false);
    EndSessionTimer->SetEnabled(true);
}

void TVantrel::EndSessionTimerTimer(TObject*)
{
    EndSessionTimer->SetEnabled(false);
    if (FClosing)
        return;
    TrayIcon->SetActive(true);
    WakeTimer->SetEnabled(false);
    WakeTimer->SetEnabled(true);
}

void TVantrel::FormClose(TObject*, TCloseAction& Action)
{
    TrayIcon->SetActive(false);
    for (TAccount* account : Accounts)
        account->Idle->Stop();
    EndSessionTimer->SetEnabled(false);
    Action = caFree;
    FClosing = true;
}

void TVantrel::Timer1Timer(TObject*)
{
    CheckMail();
}

void TVantrel::Timer2Timer(TObject*)
{
    ++StartupTicks;
    // Ticks that come while its own check is under way do nothing.
    if (StartupTicks < 5 || FStartupCheck)
        return;
    // Another check is under way. When it checks the settings in use it
    // answers this tick; when it belongs to the settings before a change
    // (it was cancelled and is still ending), the next tick tries again,
    // so that the check of the new settings is never lost.
    if (FChecking) {
        if (FCheckMailbox == FMailbox)
            Timer2->SetEnabled(false);
        return;
    }
    struct Disable {
        TTimer* timer;
        bool& running;
        ~Disable()
        {
            running = false;
            timer->SetEnabled(false);
        }
    } disable{Timer2, FStartupCheck};
    FStartupCheck = true;
    CheckMail();
}

void TVantrel::Checkmailnow1Click(TObject*)
{
    CheckMail();
}

void TVantrel::WakeWatcherWake(TObject*)
{
    // A wake during a check is answered by that check when it completes;
    // when it fails (as one running across a suspend or a network loss
    // usually does), it arms WakeTimer as it ends. Arming anew restarts the
    // delay: a burst of wakes (resume, then the network back) runs one
    // check.
    if (!FCreated)
        return;
    // The IDLE connections are likely dead after a suspend or a network
    // change, and one waiting to retry should not wait: both open at once.
    for (TAccount* account : Accounts)
        account->Idle->Wake();
    if (FChecking) {
        FWokeDuringCheck = true;
        return;
    }
    WakeTimer->SetEnabled(false);
    WakeTimer->SetEnabled(true);
}

void TVantrel::WakeTimerTimer(TObject*)
{
    WakeTimer->SetEnabled(false);
    CheckMail();
}

void TVantrel::AccountIdleChange(TObject*)
{
    // The gathering window starts at the first change; the ones that follow
    // within it do not push it back (a server that reports on and on is
    // still answered).
    if (!ChangeTimer->Enabled()) {
        ChangeTimer->SetInterval(ChangeGatherMs);
        ChangeTimer->SetEnabled(true);
        return;
    }
    // A timer that waits out another account's retry period comes back to
    // the window for a change that is due now.
    if (ChangeTimer->Interval() != ChangeGatherMs &&
        std::any_of(Accounts.begin(), Accounts.end(),
                    [](const TAccount* account) { return account->ChangePending && account->IdleCheckDue(); }))
        ChangeTimer->SetInterval(ChangeGatherMs);
}

void TVantrel::ChangeTimerTimer(TObject*)
{
    // A change that comes during a check may be newer than what the check
    // saw: it waits for the next tick.
    if (FChecking)
        return;
    // A server whose reports brought nothing new the last time (one that
    // reports changes on and on, or drops IDLE and comes back) causes at
    // most one check in each retry period; one that brought mail is heard
    // at once. Each account that reported a change is checked alone.
    std::vector<TAccount*> due;
    bool waiting = false;
    for (TAccount* account : Accounts) {
        if (!account->ChangePending)
            continue;
        if (!account->IdleCheckDue()) {
            waiting = true;
            continue;
        }
        account->ChangePending = false;
        account->IdleCheckAt.start();
        account->IdleCheckFoundNew = false;
        due.push_back(account);
    }
    if (!waiting)
        ChangeTimer->SetEnabled(false);
    else
        ChangeTimer->SetInterval(ChangeWaitMs);
    if (due.empty())
        return;
    FlagScope idleCheck(FIdleCheck);
    CheckMail(&due);
}

void TVantrel::CheckMail(const std::vector<TAccount*>* idle)
{
    // A trigger that comes while a check or its missing-settings dialog is
    // under way is dropped: the running check answers it. None starts once
    // the window is closing.
    if (FChecking || FClosing)
        return;
    FlagScope checking(FChecking);
    // Accounts the Setup dialog removed meanwhile go once the round is over.
    struct Free {
        TVantrel* form;
        ~Free() { form->FreeRemoved(); }
    } free{this};
    // A mark that ended while this round was under way may have been
    // counted before its STORE: its own round comes after this one.
    struct AfterMark {
        TVantrel* form;
        ~AfterMark()
        {
            if (!form->FMarked.empty())
                QTimer::singleShot(0, form->Widget(), [form = form] { form->CheckAfterMark(); });
        }
    } afterMark{this};
    FWokeDuringCheck = false;
    bool completed = false;
    // A wake during a check that then fails: one more check, WakeTimer's
    // delay after this one has ended.
    struct Retry {
        TVantrel* form;
        const bool& completed;
        ~Retry()
        {
            if (form->FWokeDuringCheck && !completed && !form->FClosing) {
                form->WakeTimer->SetEnabled(false);
                form->WakeTimer->SetEnabled(true);
            }
            form->FWokeDuringCheck = false;
        }
    } retry{this, completed};

    std::vector<TAccount*> round;
    for (TAccount* account : idle ? *idle : Accounts)
        if (account->Settings.Enabled)
            round.push_back(account);
    // Each check fetches the new messages' senders and subjects as
    // "Show Summaries" says when it starts, a check that IDLE caused too.
    for (TAccount* account : round)
        account->WantSummaries = ShowSummaries;
    // A password that could not be read is tried again before each check.
    for (TAccount* account : round)
        if (account->StoredPassword.State == TStoredPassword::Unreadable)
            account->ReadStoredPassword(KeyringTimeout);
    // An account without its settings is left out; with none to check, the
    // user is asked for them. Beside others, its line says why it was not
    // checked.
    for (TAccount* account : round)
        if (!account->CanCheck() && Accounts.size() > 1) {
            account->Detail = QCoreApplication::translate("TVantrel", "Check failed at %1: %2")
                                  .arg(CheckTime(), QCoreApplication::translate(
                                                        "TVantrel", "the server, user name or password is missing"));
            account->LastFailed = true;
        }
    std::erase_if(round, [](const TAccount* account) { return !account->CanCheck(); });
    if (round.empty()) {
        completed = true;
        if (Accounts.size() > 1)
            ShowDetail();
        if (!idle)
            MessageDlg(QCoreApplication::translate("TVantrel", MissingSettingsText), mtError, mbOK, 0);
        return;
    }
    const unsigned mailbox = FMailbox;
    FCheckMailbox = mailbox;
    // The accounts of the round are checked at the same time, each on a
    // connection and a stack of its own (TCheckFiber), so that a slow or
    // dead server holds back no other account's result: each one's count
    // is on show as soon as its check has ended. The notification and the
    // sound, once for the whole round, wait for the last one.
    struct TRound {
        std::vector<const TAccount*> Checked;
        bool AnyFailed = false;
        std::size_t Left = 0;
    };
    const auto state = std::make_shared<TRound>();
    state->Left = round.size();
    const bool idleRound = FIdleCheck;
    // Each account's start: its credential readied (an access token renewed
    // where it signs in), then its check. Kept until the round ends, which
    // breaks the cycle of a start and its end.
    std::vector<std::shared_ptr<std::function<void(bool)>>> starts;
    for (TAccount* account : round) {
        const auto outcome = std::make_shared<TAccount::TOutcome>(TAccount::Dropped);
        const auto start = std::make_shared<std::function<void(bool)>>();
        starts.push_back(start);
        const auto retried = std::make_shared<bool>(false);
        const auto ended = [this, state, outcome, account, mailbox, idleRound, start, retried](std::exception_ptr) {
            // A refused access token is renewed once and the check made
            // again; a second refusal stands.
            if (*outcome == TAccount::Failed && account->TokenRefused && !*retried && mailbox == FMailbox
                && !FClosing) {
                *retried = true;
                (*start)(true);
                return;
            }
            --state->Left;
            switch (*outcome) {
            case TAccount::Completed:
                state->Checked.push_back(account);
                if (idleRound)
                    account->IdleCheckFoundNew = account->NewMessages > 0;
                if (!FClosing)
                    // Retries wait at most as long as the periodic check does.
                    account->StartIdle(Timer1->Interval() > 0 ? Timer1->Interval() : 60 * 60 * 1000);
                break;
            case TAccount::Failed:
                state->AnyFailed = true;
                break;
            case TAccount::Dropped:
                break;
            }
            // A round of the mailboxes before a change of settings shows
            // nothing: the next round of the new ones does.
            // Results that come in one pass of the event loop are shown
            // together, once.
            if (mailbox == FMailbox && *outcome != TAccount::Dropped && state->Left > 0 && !FShowDue) {
                FShowDue = true;
                QTimer::singleShot(0, Widget(), [this, mailbox] {
                    FShowDue = false;
                    if (mailbox == FMailbox && FChecking) {
                        ShowTotals();
                        ShowDetail();
                    }
                });
            }
        };
        *start = [this, account, outcome, ended, mailbox](bool renew) {
            account->PrepareCredential(renew, [this, account, outcome, ended, mailbox](const TAccount::TReady& ready) {
                if (ready.Canceled || mailbox != FMailbox) {
                    *outcome = TAccount::Dropped;
                    ended(nullptr);
                    return;
                }
                if (!ready.Failure.isEmpty()) {
                    account->Detail = QCoreApplication::translate("TVantrel", "Check failed at %1: %2")
                                          .arg(CheckTime(), ready.Failure);
                    account->LastFailed = true;
                    *outcome = TAccount::Failed;
                    ended(nullptr);
                    return;
                }
                try {
                    TCheckFiber::Start([account, outcome] { *outcome = account->Check(); }, ended);
                } catch (const std::bad_alloc&) {
                    // No stack for it: the account's check fails this round.
                    *outcome = TAccount::Failed;
                    ended(nullptr);
                }
            });
        };
        (*start)(false);
    }
    while (state->Left > 0)
        WaitStep();
    for (const auto& start : starts)
        *start = nullptr;
    // What the checks and the start before them freed stays in the C heap
    // unless it is handed back; at rest that is about 0.3 MiB of the
    // program's own memory (bench/at_rest.sh). Once a round: the heap is
    // walked once, however many accounts it checked.
    malloc_trim(0);
    completed = !state->AnyFailed;
    const std::vector<const TAccount*>& checked = state->Checked;
    // A round of the mailboxes before a change of settings shows nothing:
    // the next round of the new ones does.
    if (mailbox != FMailbox)
        return;
    if (!checked.empty())
        ProcessInBox(checked);
    ShowDetail();
    TellSignInNeeded();
}

void TVantrel::TellSignInNeeded()
{
    // Once for each need: the next round that finds the same account
    // without a token says nothing more than its tooltip line and its
    // menu item do.
    std::vector<TAccount*> untold;
    for (TAccount* account : Accounts)
        if (account->Settings.Enabled && account->SignInNeeded && !account->SignInTold) {
            account->SignInTold = true;
            untold.push_back(account);
        }
    if (untold.empty() || !Notify)
        return;
    QStringList names;
    for (const TAccount* account : untold)
        names << DisplayName(account->Settings);
    QString body = QCoreApplication::translate("TVantrel", "Sign in again to go on checking %1.")
                       .arg(names.join(QStringLiteral(", ")));
    if (Notifications->BodyMarkup())
        body = EscapeNotificationMarkup(body);
    TAccount* first = untold.front();
    const unsigned mailbox = first->Mailbox();
    Notifications->Show(QCoreApplication::translate("TVantrel", "Sign-in needed"), body,
                        {{QStringLiteral("sign-in"), QCoreApplication::translate("TVantrel", "Sign in")}},
                        [this, first, mailbox](const QString& key) {
                            // Only for the account it was shown for, as it
                            // still is.
                            if (key != QLatin1String("sign-in"))
                                return;
                            for (TAccount* account : Accounts)
                                if (account == first && account->Mailbox() == mailbox)
                                    SignInAccount(account);
                        });
}

void TVantrel::ShowSignInItems()
{
    for (TMenuItem* item : FSignInItems)
        delete item;
    FSignInItems.clear();
    int at = 0;
    while (at < PopupMenu1->Count() && PopupMenu1->Items(at) != Configure1)
        ++at;
    for (TAccount* account : Accounts) {
        if (!account->Settings.Enabled || account->Settings.Auth != authOAuth2 || !account->SignInNeeded)
            continue;
        auto* item = new TMenuItem(this);
        item->Name = QStringLiteral("SignIn%1").arg(FSignInItems.size() + 1);
        QString name = DisplayName(account->Settings);
        item->SetCaption(QCoreApplication::translate("TVantrel", "Sign in to %1")
                             .arg(name.replace(QLatin1Char('&'), QLatin1String("&&"))));
        item->SetEnabled(!account->SigningIn());
        const unsigned mailbox = account->Mailbox();
        item->OnClick = [this, account, mailbox](TObject*) {
            for (TAccount* a : Accounts)
                if (a == account && a->Mailbox() == mailbox)
                    SignInAccount(a);
        };
        PopupMenu1->Insert(at++, item);
        FSignInItems.push_back(item);
    }
}

void TVantrel::SignInAccount(TAccount* account)
{
    if (account->SigningIn() || FClosing)
        return;
    // The browser is opened only here: the user asked for the sign-in.
    account->SignIn([](const QUrl& url) { platform::StartDetached({QStringLiteral("xdg-open"), url.toString(QUrl::FullyEncoded)}); },
                    [this, account](const QString& failure) {
                        if (failure.isEmpty()) {
                            account->Detail.clear();
                            account->LastFailed = false;
                            ShowDetail();
                            // The account is checked at once, with the new token.
                            QTimer::singleShot(0, Widget(), [this] { CheckMail(); });
                        } else {
                            account->Detail = QCoreApplication::translate("TVantrel", "Sign-in failed at %1: %2")
                                                  .arg(CheckTime(), failure);
                            account->LastFailed = true;
                            ShowDetail();
                        }
                    });
    ShowSignInItems();
}

void TVantrel::ShowDetail()
{
    ShowSignInItems();
    if (Accounts.size() == 1) {
        TrayIcon->SetToolTipDetail(Accounts.front()->Detail);
        return;
    }
    QStringList lines;
    for (const TAccount* account : Accounts) {
        if (!account->Settings.Enabled)
            continue;
        const QString name = DisplayName(account->Settings);
        if (account->LastFailed)
            lines << QCoreApplication::translate("TVantrel", "%1: %2").arg(name, account->Detail);
        else if (account->HasCount)
            lines << QCoreApplication::translate("TVantrel", "%1: %n message(s)", nullptr, account->MessageCount)
                         .arg(name);
        else
            lines << QCoreApplication::translate("TVantrel", "%1: not checked yet").arg(name);
    }
    // Each line is held to its own room, so that a long reply of one
    // server cannot push the other accounts out of the tooltip.
    for (QString& line : lines)
        line = FirstCodePoints(line, TTrayIcon::MaxToolTipLine);
    TrayIcon->SetToolTipDetail(lines.join(QLatin1Char('\n')));
}

std::int32_t TVantrel::ShowTotals()
{
    // The messages waiting in all accounts, each as its latest completed
    // check found them.
    std::int32_t n = 0;
    for (const TAccount* account : Accounts)
        if (account->Settings.Enabled && account->HasCount)
            n += account->MessageCount;
    // English keeps "message(s)" for every number; a translation has the
    // plural forms of its language.
    QString tip = QCoreApplication::translate("TVantrel", "You have %n message(s) waiting.", nullptr, n);
    // Qt fills in %n only for a count of 0 or more; a negative count that a
    // server reports is shown as it is.
    if (n < 0)
        tip.replace(QLatin1String("%n"), QString::number(n));
    FollowAttention(n);
    FWaiting = n;
    TrayIcon->SetIcon(n > 0 ? HaveMail->Icon() : NoMail->Icon());
    // The count on the picture, where the user wants it; a negative count
    // has no badge.
    TrayIcon->SetCount(IconCount ? n : 0);
    TrayIcon->SetToolTip(tip);
    return n;
}

void TVantrel::ProcessInBox(const std::vector<const TAccount*>& checked)
{
    // What this round found new, in all and in each account.
    FNewMessages = 0;
    QStringList newLines;
    for (const TAccount* account : checked) {
        FNewMessages += account->NewMessages;
        if (account->NewMessages > 0)
            newLines << QCoreApplication::translate("TVantrel", "%1: %n new message(s)", nullptr, account->NewMessages)
                            .arg(DisplayName(account->Settings));
    }
    // Who wrote and about what, newest first, where summaries are fetched.
    const std::vector<TNewMailLine> lines = RoundLines(checked);
    FRoundNewMail = FNewMessages > 0;
    const std::int32_t n = ShowTotals();
    FRoundNewMail = false;
    FollowMenuLines(lines, n);
    // Mail read elsewhere: a notification of more messages than wait now
    // no longer holds, and goes. When this round has new mail to tell, the
    // new notification replaces it instead.
    if (FToldShow != 0 && n < FToldWaiting && !(Notify && FNewMessages > 0 && n > 0)) {
        Notifications->Close(FToldShow);
        FToldShow = 0;
    }
    if (n <= 0) {
        StatusBar->SetPanelText(0, QCoreApplication::translate("TVantrel", "No New Messages"));
        return;
    }
    if (Notify && FNewMessages > 0) {
        // The lines of the new messages; without any, the counts: with
        // several accounts the body says where the new mail is.
        QString body = NewMailBody(lines, FNewMessages, Notifications->BodyMarkup());
        if (body.isEmpty())
            body = Accounts.size() == 1
                       ? QCoreApplication::translate("TVantrel", "You have %n message(s) waiting.", nullptr, n)
                       : newLines.join(QLatin1Char('\n'));
        std::vector<TNotificationAction> actions;
        if (CanOpenMail(MailProgram))
            actions.push_back({QStringLiteral("default"), QCoreApplication::translate("TVantrel", "Open mail")});
        const std::vector<TListed> listed = ListedForMark(lines);
        if (!listed.empty())
            actions.push_back({QStringLiteral("mark-read"), QCoreApplication::translate("TVantrel", "Mark as read")});
        Notifications->Show(QCoreApplication::translate("TVantrel", "%n new message(s)", nullptr, FNewMessages), body,
                            actions, [this, listed](const QString& key) {
                                if (key == QLatin1String("mark-read"))
                                    MarkRead(listed);
                                else
                                    OpenMailProgram();
                            });
        FToldShow = Notifications->LatestShow();
        FToldWaiting = n;
    }
    // A check that IDLE caused plays only for new mail: a server that keeps
    // reporting changes (or drops and comes back) is no reminder that mail
    // waits.
    // Nor does the check after a "Mark as read": the user has just acted.
    if (Sound->Enabled && ((Alert == alWaiting && !FIdleCheck && !FMarkCheck) || FNewMessages > 0)) {
        // An empty or missing file, a file that cannot be played and a
        // missing sound device are all dropped without a word.
        try {
            Sound->Open();
            Sound->Play();
        } catch (...) {
        }
    }
}

std::vector<TNewMailLine> TVantrel::RoundLines(const std::vector<const TAccount*>& checked) const
{
    const bool several =
        std::count_if(Accounts.begin(), Accounts.end(), [](const TAccount* a) { return a->Settings.Enabled; }) > 1;
    std::vector<TNewMailSource> sources;
    for (const TAccount* account : checked)
        if (account->WantSummaries && account->NewMessages > 0 && !account->NewSummaries.empty())
            sources.push_back(
                {several ? DisplayName(account->Settings) : QString(), &account->NewSummaries, account});
    return NewMailLines(sources);
}

std::vector<TVantrel::TListed> TVantrel::ListedForMark(const std::vector<TNewMailLine>& lines) const
{
    // The lines the body shows, never the messages behind "and N more".
    std::vector<TListed> listed;
    const std::size_t shown = std::min<std::size_t>(lines.size(), MaxNotificationLines);
    for (std::size_t i = 0; i < shown; ++i) {
        const auto found = std::find(Accounts.begin(), Accounts.end(), lines[i].Tag);
        if (found == Accounts.end() || (*found)->Settings.Protocol != mpIMAP)
            continue;
        TAccount* account = *found;
        auto entry =
            std::find_if(listed.begin(), listed.end(), [account](const TListed& l) { return l.Account == account; });
        if (entry == listed.end())
            entry = listed.insert(listed.end(), TListed{account, account->Mailbox(), {}});
        entry->Ids.append(lines[i].Id);
    }
    return listed;
}

void TVantrel::MarkRead(const std::vector<TListed>& listed)
{
    if (FClosing)
        return;
    // Each account's mark runs beside whatever else runs: it has its own
    // connection, and touches neither the count nor the new-mail state.
    // Its round comes once every mark started here has ended (and after
    // the round under way, if any, which may count before the STORE).
    const auto left = std::make_shared<std::size_t>(1);
    const auto ended = [this, left] {
        if (--*left == 0 && !FClosing)
            QTimer::singleShot(0, Widget(), [this] { CheckAfterMark(); });
    };
    for (const TListed& entry : listed) {
        TAccount* account = entry.Account;
        // Only where the account still checks the mailbox the ids are of.
        if (std::find(Accounts.begin(), Accounts.end(), account) == Accounts.end()
            || account->Mailbox() != entry.Mailbox || account->Marking())
            continue;
        ++*left;
        const unsigned mailbox = entry.Mailbox;
        try {
            TCheckFiber::Start([account, ids = entry.Ids] { account->MarkSeen(ids); },
                               [this, account, mailbox, ended](std::exception_ptr) {
                                   FMarked.emplace_back(account, mailbox);
                                   ended();
                               });
        } catch (const std::bad_alloc&) {
            // No stack for it: nothing is marked.
            ended();
        }
    }
    ended();
}

void TVantrel::CheckAfterMark()
{
    // A round under way is followed by this one (CheckMail asks again as it
    // ends).
    if (FClosing || FChecking || FMarked.empty())
        return;
    std::vector<TAccount*> due;
    for (const auto& [account, mailbox] : std::exchange(FMarked, {}))
        if (std::find(Accounts.begin(), Accounts.end(), account) != Accounts.end() && account->Mailbox() == mailbox
            && std::find(due.begin(), due.end(), account) == due.end())
            due.push_back(account);
    if (due.empty())
        return;
    FlagScope markCheck(FMarkCheck);
    CheckMail(&due);
}

void TVantrel::FollowMenuLines(const std::vector<TNewMailLine>& lines, std::int32_t waiting)
{
    const bool summaries =
        std::any_of(Accounts.begin(), Accounts.end(), [](const TAccount* a) { return a->WantSummaries; });
    if (waiting <= 0 || !summaries)
        ShowMenuLines({});
    else if (FNewMessages > 0)
        ShowMenuLines(lines);
}

void TVantrel::ShowMenuLines(const std::vector<TNewMailLine>& Lines)
{
    const std::size_t shown = std::min<std::size_t>(Lines.size(), MaxMenuLines);
    while (FMenuLines.size() > shown) {
        delete FMenuLines.back();
        FMenuLines.pop_back();
    }
    for (std::size_t i = 0; i < shown; ++i) {
        if (i == FMenuLines.size()) {
            auto* item = new TMenuItem(this);
            item->Name = QStringLiteral("NewMail%1").arg(i + 1);
            item->OnClick = [this](TObject*) { OpenMailProgram(); };
            PopupMenu1->Insert(MenuLinesAt() + static_cast<int>(i), item);
            FMenuLines.push_back(item);
        }
        // A subject is text, not a caption: an '&' in it is no mnemonic,
        // and a tray host that draws the menu gets it as written (the
        // export writes "&&" as "&" and "_" as "__" in dbusmenu's
        // spelling). A line is never "-", the caption of a separator: it
        // has the sender before the subject.
        QString caption = Lines[i].Text;
        FMenuLines[i]->SetCaption(caption.replace(QLatin1Char('&'), QLatin1String("&&")));
    }
    if (shown > 0 && !FMenuLinesEnd) {
        FMenuLinesEnd = new TMenuItem(this);
        FMenuLinesEnd->Name = QStringLiteral("NewMailEnd");
        FMenuLinesEnd->SetCaption(QStringLiteral("-"));
        PopupMenu1->Insert(MenuLinesAt() + static_cast<int>(shown), FMenuLinesEnd);
    } else if (shown == 0 && FMenuLinesEnd) {
        delete FMenuLinesEnd;
        FMenuLinesEnd = nullptr;
    }
}

void TVantrel::TrayIconClick(TObject*)
{
    if (FSkipClick) {
        FSkipClick = false;
        return;
    }
    OpenMailProgram();
}

void TVantrel::TrayIconDblClick(TObject*)
{
    FSkipClick = true;
}

void TVantrel::OpenMailProgram()
{
    // A program that cannot be started fails as quietly as a check does;
    // the next click tries again. The user has come to the mail either
    // way: the icon asks for attention no more.
    MailLookedAt();
    if (OpenMail(MailProgram))
        ++FMailProgramStarts;
}

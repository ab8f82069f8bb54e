// The Setup dialog's sign-in, used as a person does: the sign-in choice
// below the password, the OAuth2 fields that show with it and take the
// server's preset where they are empty, "Sign in..." handing the shown
// values to the main window and keeping its token in the entry it was for
// (and dropping it when what it is bound to changes), the desktop's online
// accounts filling and locking the mailbox fields, and an online account
// the desktop no longer has kept as it was.

#include "setup_fixture.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QPushButton>

#include <functional>
#include <map>
#include <memory>

namespace {

// Never shown, so it must be found nowhere on the screen.
const QString Token = QStringLiteral("rt-7f3a9c0d-refresh-token-of-the-test");

TAccountEdit Account(const char* server, const char* user, TMailProtocol protocol, TSecurity security, int from)
{
    TAccountEdit a;
    a.Settings.Server = QString::fromUtf8(server);
    a.Settings.UserName = QString::fromUtf8(user);
    a.Settings.Protocol = protocol;
    a.Settings.Security = security;
    a.From = from;
    return a;
}

TAccountEdit OAuthAccount(const char* server, const char* user, const char* issuer, const char* clientId,
                          const char* scope, int from)
{
    TAccountEdit a = Account(server, user, mpIMAP, secTls, from);
    a.Settings.Auth = authOAuth2;
    a.Settings.OAuthIssuer = QString::fromUtf8(issuer);
    a.Settings.OAuthClientId = QString::fromUtf8(clientId);
    a.Settings.OAuthScope = QString::fromUtf8(scope);
    return a;
}

// A password account and two that sign in with OAuth2.
std::vector<TAccountEdit> Accounts()
{
    TAccountEdit home = Account("pop.home.test", "alice", mpPOP3, secTls, 0);
    home.Password = QStringLiteral("home pw");
    return {home,
            OAuthAccount("imap.work.test", "a.smith@work.test", "https://login.work.test", "work-client",
                         "https://mail.work.test/imap offline_access", 1),
            OAuthAccount("imap.club.test", "al@club.test", "https://id.club.test", "club-client", "mail", 2)};
}

// The preset table of the tests: two providers by their servers.
std::optional<TOAuthPreset> TestPreset(const QString& server)
{
    static const std::map<QString, TOAuthPreset> presets{
        {QStringLiteral("imap.big.test"),
         {QStringLiteral("https://accounts.big.test"), QStringLiteral("https://mail.big.test/"),
          QStringLiteral("built-big-id"), QString()}},
        {QStringLiteral("outlook.other.test"),
         {QStringLiteral("https://login.other.test/common/v2.0"),
          QStringLiteral("https://outlook.other.test/IMAP.AccessAsUser.All offline_access"),
          QStringLiteral("built-other-id"), QString()}},
    };
    const auto found = presets.find(server.toLower());
    if (found == presets.end())
        return std::nullopt;
    return found->second;
}

// Chooses the sign-in entry at index with the keyboard, from the choice.
void ChooseSignIn(TSetupFrm* d, int index)
{
    d->ComboBox5->setFocus(Qt::TabFocusReason);
    while (d->ComboBox5->currentIndex() < index)
        PressKey(d->ComboBox5, Qt::Key_Down);
    while (d->ComboBox5->currentIndex() > index)
        PressKey(d->ComboBox5, Qt::Key_Up);
}

void ChooseAccount(TSetupFrm* d, int index)
{
    d->ComboBox4->setFocus(Qt::TabFocusReason);
    while (d->ComboBox4->currentIndex() < index)
        PressKey(d->ComboBox4, Qt::Key_Down);
    while (d->ComboBox4->currentIndex() > index)
        PressKey(d->ComboBox4, Qt::Key_Up);
}

QStringList ChoiceTexts(QComboBox* c)
{
    QStringList texts;
    for (int i = 0; i < c->count(); ++i)
        texts << c->itemText(i);
    return texts;
}

// What the OAuth2 rows show.
struct OAuthView {
    bool fields = false, button = false, state = false, passwordEnabled = false;
    QString issuer, clientId, scope, stateText;
    bool operator==(const OAuthView&) const = default;
};

void PrintTo(const OAuthView& v, std::ostream* os)
{
    *os << "{fields " << v.fields << ", button " << v.button << ", state " << v.state << ", password "
        << v.passwordEnabled << ", " << v.issuer.toStdString() << ", " << v.clientId.toStdString() << ", "
        << v.scope.toStdString() << ", " << v.stateText.toStdString() << "}";
}

OAuthView View(TSetupFrm* d)
{
    const bool fields = !d->Edit7->isHidden() && !d->Edit8->isHidden() && !d->Edit9->isHidden()
                        && !d->Label16->isHidden() && !d->Label17->isHidden() && !d->Label18->isHidden();
    return {fields,
            !d->BitBtn6->isHidden(),
            !d->Label15->isHidden(),
            d->Edit3->isEnabled(),
            d->Edit7->text(),
            d->Edit8->text(),
            d->Edit9->text(),
            d->Label15->isHidden() ? QString() : d->Label15->text()};
}

// Every text of the dialog a person or a screen reader could get at: the
// controls' texts, entries, placeholders, tooltips, names and accessible
// names.
QStringList EveryText(TSetupFrm* d)
{
    QStringList texts;
    for (QWidget* w : d->Widget()->findChildren<QWidget*>()) {
        texts << w->objectName() << w->toolTip() << w->accessibleName() << w->accessibleDescription()
              << w->whatsThis() << w->statusTip();
        if (auto* e = qobject_cast<QLineEdit*>(w))
            texts << e->text() << e->displayText() << e->placeholderText();
        if (auto* l = qobject_cast<QLabel*>(w))
            texts << l->text();
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            texts << b->text();
        if (auto* c = qobject_cast<QComboBox*>(w))
            texts << ChoiceTexts(c) << c->currentText();
    }
    texts << d->Caption();
    return texts;
}

} // namespace

class SetupSignIn : public SetupFixture {
protected:
    void SetUp() override
    {
        SetupFixture::SetUp();
        StartPastFirstRun();
        Dialog = std::make_unique<TSetupFrm>(Vantrel);
        Dialog->PresetForServer = TestPreset;
    }
    void TearDown() override
    {
        Dialog.reset();
        SetupFixture::TearDown();
    }

    // Wires the sign-in as the main window does: every call recorded.
    void WireSignIn()
    {
        Dialog->OnSignIn = [this](const TAccountSettings& a) { Calls.push_back(a); };
        Dialog->OnSignInCancel = [this] {
            ++Cancels;
            ShowingAtCancel = Dialog->Showing();
        };
    }

    int Run(const std::function<void(TSetupFrm*)>& user)
    {
        WhenReady ready([this] { return Dialog->Showing() && Dialog->Widget()->isActiveWindow(); },
                        [this, &user] { user(Dialog.get()); });
        return Dialog->ShowModal();
    }

    std::unique_ptr<TSetupFrm> Dialog;
    std::vector<TAccountSettings> Calls;
    int Cancels = 0;
    bool ShowingAtCancel = false;
};

// OAuth2 shows its three fields, "Sign in..." and the state, and disables
// the password; Password hides them again, the dialog shrinking back.
TEST_F(SetupSignIn, OAuth2ShowsItsFieldsAndPasswordHidesThem)
{
    Dialog->SetAccounts(Accounts());
    OAuthView password, oauth, back, otherEntry;
    QStringList choices;
    int heightPassword = 0, heightOAuth = 0, heightBack = 0;
    bool securityBelowState = false;
    Run([&](TSetupFrm* d) {
        choices = ChoiceTexts(d->ComboBox5);
        password = View(d);
        heightPassword = d->Widget()->height();
        ChooseSignIn(d, 1);
        oauth = View(d);
        heightOAuth = d->Widget()->height();
        securityBelowState = d->ComboBox1->y() > d->Label15->geometry().bottom()
                             && d->Edit7->y() > d->ComboBox5->geometry().bottom();
        ChooseSignIn(d, 0);
        back = View(d);
        heightBack = d->Widget()->height();
        // An entry that signs in with OAuth2 shows them as it is shown.
        ChooseAccount(d, 1);
        otherEntry = View(d);
        PressInForm(d, Qt::Key_Escape);
    });
    EXPECT_EQ(choices, (QStringList{"Password", "OAuth2"}));
    EXPECT_EQ(password, (OAuthView{false, false, false, true, "", "", "", ""}));
    EXPECT_EQ(oauth, (OAuthView{true, true, true, false, "", "", "", "Not signed in"}));
    EXPECT_EQ(back, password);
    EXPECT_EQ(otherEntry, (OAuthView{true, true, true, false, "https://login.work.test", "work-client",
                                     "https://mail.work.test/imap offline_access", "Not signed in"}));
    EXPECT_GT(heightOAuth, heightPassword);
    EXPECT_EQ(heightBack, heightPassword);
    EXPECT_TRUE(securityBelowState) << "the OAuth rows sit between the sign-in's choice and the security";
    // The password typed before is still the entry's; a password account
    // confirms it as it was.
    EXPECT_EQ(Dialog->Accounts()[0].Settings.Auth, authPassword);
    EXPECT_EQ(Dialog->Accounts()[0].Password, QStringLiteral("home pw"));
}

struct PresetCase {
    const char* name;
    TAccountEdit account;
    // What the user does after OAuth2 is chosen (the account is shown with
    // it already when it signs in with OAuth2).
    std::function<void(TSetupFrm*)> user;
    const char* issuer;
    const char* clientId;
    const char* scope;
};

void PrintTo(const PresetCase& c, std::ostream* os)
{
    *os << c.name;
}

class SetupPresetFill : public SetupSignIn, public testing::WithParamInterface<PresetCase> {};

// Empty fields take the server's preset when OAuth2 is chosen and when the
// server changes while it is; what the server before filled follows the
// new server; a field the user typed in, or one that holds its own value,
// is never changed.
TEST_P(SetupPresetFill, EmptyFieldsTakeTheServersPreset)
{
    const PresetCase& c = GetParam();
    Dialog->SetAccounts({c.account});
    OAuthView shown;
    Run([&](TSetupFrm* d) {
        if (c.account.Settings.Auth != authOAuth2)
            ChooseSignIn(d, 1);
        c.user(d);
        shown = View(d);
        PressInForm(d, Qt::Key_Escape);
    });
    EXPECT_EQ(shown.issuer, QString::fromUtf8(c.issuer));
    EXPECT_EQ(shown.clientId, QString::fromUtf8(c.clientId));
    EXPECT_EQ(shown.scope, QString::fromUtf8(c.scope));
    const TAccountSettings kept = Dialog->Accounts()[0].Settings;
    EXPECT_EQ(kept.OAuthIssuer, QString::fromUtf8(c.issuer));
    EXPECT_EQ(kept.OAuthClientId, QString::fromUtf8(c.clientId));
    EXPECT_EQ(kept.OAuthScope, QString::fromUtf8(c.scope));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SetupPresetFill,
    testing::Values(
        PresetCase{"ChosenForAKnownServer", Account("imap.big.test", "bob", mpIMAP, secTls, 0), [](TSetupFrm*) {},
                   "https://accounts.big.test", "built-big-id", "https://mail.big.test/"},
        // Matched without regard to case, as host names are.
        PresetCase{"ChosenForAKnownServerInCapitals", Account("IMAP.Big.Test", "bob", mpIMAP, secTls, 0),
                   [](TSetupFrm*) {}, "https://accounts.big.test", "built-big-id", "https://mail.big.test/"},
        PresetCase{"ChosenForAnUnknownServer", Account("imap.small.test", "bob", mpIMAP, secTls, 0),
                   [](TSetupFrm*) {}, "", "", ""},
        PresetCase{"ServerTypedWhileOAuth2IsChosen", Account("", "", mpIMAP, secTls, 0),
                   [](TSetupFrm* d) { Retype(d->Edit1, QStringLiteral("imap.big.test")); },
                   "https://accounts.big.test", "built-big-id", "https://mail.big.test/"},
        // The organisation's own client id, typed before the server.
        PresetCase{"ATypedClientIdStays", Account("", "", mpIMAP, secTls, 0),
                   [](TSetupFrm* d) {
                       Retype(d->Edit8, QStringLiteral("org-client"));
                       Retype(d->Edit1, QStringLiteral("imap.big.test"));
                   },
                   "https://accounts.big.test", "org-client", "https://mail.big.test/"},
        // Typed, then emptied: still the user's.
        PresetCase{"AFieldEmptiedByTheUserStaysEmpty", Account("", "", mpIMAP, secTls, 0),
                   [](TSetupFrm* d) {
                       Retype(d->Edit9, QStringLiteral("x"));
                       Retype(d->Edit9, QString());
                       Retype(d->Edit1, QStringLiteral("imap.big.test"));
                   },
                   "https://accounts.big.test", "built-big-id", ""},
        PresetCase{"WhatThePresetFilledFollowsTheServer", Account("imap.big.test", "bob", mpIMAP, secTls, 0),
                   [](TSetupFrm* d) { Retype(d->Edit1, QStringLiteral("outlook.other.test")); },
                   "https://login.other.test/common/v2.0", "built-other-id",
                   "https://outlook.other.test/IMAP.AccessAsUser.All offline_access"},
        PresetCase{"WhatThePresetFilledGoesWithAServerWithout", Account("imap.big.test", "bob", mpIMAP, secTls, 0),
                   [](TSetupFrm* d) {
                       Retype(d->Edit8, QStringLiteral("org-client"));
                       Retype(d->Edit1, QStringLiteral("imap.small.test"));
                   },
                   "", "org-client", ""},
        // An account's own values (not its server's preset) are kept.
        PresetCase{"AStoredAccountsOwnValuesStay",
                   OAuthAccount("imap.work.test", "bob", "https://login.work.test", "", "mail", 0),
                   [](TSetupFrm* d) { Retype(d->Edit1, QStringLiteral("imap.big.test")); },
                   "https://login.work.test", "built-big-id", "mail"}),
    [](const testing::TestParamInfo<PresetCase>& info) { return std::string(info.param.name); });

// The program's own table, through the dialog as the main window makes it.
TEST_F(SetupSignIn, TheBuiltInPresetFillsTheIssuerOfTheLargeProvider)
{
    if (!OAuthPresetForServer(QStringLiteral("imap.gmail.com")))
        GTEST_SKIP() << "this build's preset table knows no provider";
    Dialog->PresetForServer = OAuthPresetForServer;
    Dialog->SetAccounts({Account("imap.gmail.com", "bob@gmail.com", mpIMAP, secTls, 0)});
    QString issuer;
    Run([&](TSetupFrm* d) {
        ChooseSignIn(d, 1);
        issuer = d->Edit7->text();
        PressInForm(d, Qt::Key_Escape);
    });
    EXPECT_EQ(issuer, QStringLiteral("https://accounts.google.com"));
}

// "Sign in..." hands the main window the values the controls hold, one
// sign-in at a time, and the answer's token goes into that entry only,
// whichever entry is shown when it comes. The token is in no control.
TEST_F(SetupSignIn, SignInHandsOverTheShownValuesAndKeepsTheTokenInItsEntry)
{
    Dialog->SetAccounts(Accounts());
    bool disabledUnwired = false, disabledWhileSigningIn = false, secondIgnored = false;
    QString stateWhileSigningIn, stateOfOther, stateAfterwards;
    QStringList texts;
    Run([&](TSetupFrm* d) {
        ChooseAccount(d, 1);
        disabledUnwired = !d->BitBtn6->isEnabled();
        WireSignIn();
        // Any change of the buttons' state (here: showing the entry again)
        // brings the button up to date.
        ChooseAccount(d, 2);
        ChooseAccount(d, 1);
        Retype(d->Edit8, QStringLiteral("typed-client"));
        Retype(d->Edit2, QStringLiteral("asmith@work.test"));
        d->BitBtn6->setFocus(Qt::TabFocusReason);
        PressKey(d->BitBtn6, Qt::Key_Space);
        disabledWhileSigningIn = !d->BitBtn6->isEnabled();
        stateWhileSigningIn = d->Label15->text();
        d->BitBtn6Click(d);
        secondIgnored = Calls.size() == 1;
        // The answer comes while another entry is shown.
        ChooseAccount(d, 2);
        d->ShowSignInResult(Token, QStringLiteral("Signed in"));
        stateOfOther = d->Label15->text();
        ChooseAccount(d, 1);
        stateAfterwards = d->Label15->text();
        texts = EveryText(d);
        PressInForm(d, Qt::Key_Return);
    });
    EXPECT_TRUE(disabledUnwired) << "no sign-in without the main window's";
    ASSERT_EQ(Calls.size(), 1u);
    TAccountSettings expected = Accounts()[1].Settings;
    expected.OAuthClientId = QStringLiteral("typed-client");
    expected.UserName = QStringLiteral("asmith@work.test");
    EXPECT_EQ(Calls[0], expected);
    EXPECT_TRUE(disabledWhileSigningIn);
    EXPECT_EQ(stateWhileSigningIn, QStringLiteral("Signing in..."));
    EXPECT_TRUE(secondIgnored) << "one sign-in at a time";
    EXPECT_EQ(stateOfOther, QStringLiteral("Not signed in"));
    EXPECT_EQ(stateAfterwards, QStringLiteral("Signed in"));
    EXPECT_EQ(Cancels, 0) << "an answered sign-in has nothing to cancel";
    for (const QString& t : texts)
        EXPECT_FALSE(t.contains(Token)) << "the token shows in \"" << t.toStdString() << "\"";
    const std::vector<TAccountEdit> got = Dialog->Accounts();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].RefreshToken, Token);
    EXPECT_TRUE(got[1].SignedIn);
    EXPECT_EQ(got[1].Settings, expected);
    EXPECT_EQ(got[1].Password, QString()) << "the password field never holds the token";
    for (std::size_t i : {0u, 2u}) {
        EXPECT_EQ(got[i].RefreshToken, QString()) << "account " << i;
        EXPECT_FALSE(got[i].SignedIn) << "account " << i;
    }
    EXPECT_EQ(Dialog->Edit3->text(), QString());
}

struct DropCase {
    const char* name;
    std::function<void(TSetupFrm*)> change;
    bool kept;
};

void PrintTo(const DropCase& c, std::ostream* os)
{
    *os << c.name;
}

class SetupTokenDrop : public SetupSignIn, public testing::WithParamInterface<DropCase> {};

// A new token is bound to the issuer, the client, the server, port,
// security, user name and protocol it was got for: a change of any of them
// after the sign-in drops it, and the state says so. Other changes keep
// it.
TEST_P(SetupTokenDrop, AChangeOfWhatTheTokenIsBoundToDropsIt)
{
    const DropCase& c = GetParam();
    Dialog->SetAccounts(Accounts());
    WireSignIn();
    QString state;
    Run([&](TSetupFrm* d) {
        ChooseAccount(d, 1);
        d->BitBtn6->click();
        d->ShowSignInResult(Token, QStringLiteral("Signed in"));
        c.change(d);
        state = d->Label15->isHidden() ? QString() : d->Label15->text();
        PressInForm(d, Qt::Key_Return);
    });
    const TAccountEdit got = Dialog->Accounts()[1];
    EXPECT_EQ(got.SignedIn, c.kept);
    EXPECT_EQ(got.RefreshToken, c.kept ? Token : QString());
    if (got.Settings.Auth == authOAuth2) {
        EXPECT_EQ(state, c.kept ? QStringLiteral("Signed in") : QStringLiteral("Not signed in"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SetupTokenDrop,
    testing::Values(
        DropCase{"Server", [](TSetupFrm* d) { Retype(d->Edit1, QStringLiteral("imap2.work.test")); }, false},
        // Typed back as it was: dropped all the same.
        DropCase{"ServerChangedAndBack",
                 [](TSetupFrm* d) {
                     Type(d->Edit1, QStringLiteral("x"));
                     PressKey(d->Edit1, Qt::Key_Backspace);
                 },
                 false},
        DropCase{"Port", [](TSetupFrm* d) { Retype(d->Edit5, QStringLiteral("10993")); }, false},
        DropCase{"Security", [](TSetupFrm* d) { d->ComboBox1->setCurrentIndex(secStartTls); }, false},
        DropCase{"UserName", [](TSetupFrm* d) { Retype(d->Edit2, QStringLiteral("someone.else")); }, false},
        DropCase{"Protocol", [](TSetupFrm* d) { d->ComboBox3->setCurrentIndex(mpPOP3); }, false},
        DropCase{"Issuer", [](TSetupFrm* d) { Retype(d->Edit7, QStringLiteral("https://login2.work.test")); },
                 false},
        DropCase{"ClientId", [](TSetupFrm* d) { Retype(d->Edit8, QStringLiteral("other-client")); }, false},
        DropCase{"PasswordChosen", [](TSetupFrm* d) { ChooseSignIn(d, 0); }, false},
        DropCase{"Scope", [](TSetupFrm* d) { Retype(d->Edit9, QStringLiteral("mail offline_access")); }, true},
        DropCase{"Name", [](TSetupFrm* d) { Retype(d->Edit6, QStringLiteral("Work")); }, true},
        DropCase{"AnotherEntryShownAndBack",
                 [](TSetupFrm* d) {
                     ChooseAccount(d, 2);
                     ChooseAccount(d, 1);
                 },
                 true}),
    [](const testing::TestParamInfo<DropCase>& info) { return std::string(info.param.name); });

// The browser's answer for settings that changed while it was open is not
// theirs; for an entry removed meanwhile the sign-in ends at once.
TEST_F(SetupSignIn, AnAnswerForSettingsChangedOrAnEntryRemovedMeanwhileIsDropped)
{
    Dialog->SetAccounts(Accounts());
    WireSignIn();
    QString state;
    int cancelsAfterRemove = 0;
    bool enabledAfterRemove = false;
    Run([&](TSetupFrm* d) {
        ChooseAccount(d, 1);
        d->BitBtn6->click();
        Retype(d->Edit1, QStringLiteral("imap2.work.test"));
        d->ShowSignInResult(Token, QStringLiteral("Signed in"));
        state = d->Label15->text();
        // The second account's sign-in, then the account removed.
        ChooseAccount(d, 2);
        d->BitBtn6->click();
        d->BitBtn4->click();
        cancelsAfterRemove = Cancels;
        d->ShowSignInResult(Token, QStringLiteral("Signed in"));
        enabledAfterRemove = d->BitBtn6->isEnabled();
        PressInForm(d, Qt::Key_Return);
    });
    EXPECT_EQ(state, QStringLiteral("Not signed in"));
    EXPECT_EQ(Calls.size(), 2u);
    EXPECT_EQ(cancelsAfterRemove, 1);
    EXPECT_TRUE(enabledAfterRemove);
    for (const TAccountEdit& a : Dialog->Accounts()) {
        EXPECT_EQ(a.RefreshToken, QString()) << a.Settings.Server.toStdString();
        EXPECT_FALSE(a.SignedIn) << a.Settings.Server.toStdString();
    }
}

// The main window's failure is the entry's state until something changes;
// it may answer from inside the call, which ends the sign-in at once.
TEST_F(SetupSignIn, AFailedSignInShowsTheMainWindowsText)
{
    Dialog->SetAccounts(Accounts());
    WireSignIn();
    Dialog->OnSignIn = [this](const TAccountSettings& a) {
        Calls.push_back(a);
        Dialog->ShowSignInResult(QString(), QStringLiteral("Not signed in: access_denied"));
    };
    QString failed, afterChange;
    bool enabled = false;
    Run([&](TSetupFrm* d) {
        ChooseAccount(d, 1);
        d->BitBtn6->click();
        failed = d->Label15->text();
        enabled = d->BitBtn6->isEnabled();
        Retype(d->Edit8, QStringLiteral("other-client"));
        afterChange = d->Label15->text();
        PressInForm(d, Qt::Key_Escape);
    });
    EXPECT_EQ(Calls.size(), 1u);
    EXPECT_EQ(failed, QStringLiteral("Not signed in: access_denied"));
    EXPECT_TRUE(enabled);
    EXPECT_EQ(afterChange, QStringLiteral("Not signed in"));
    EXPECT_EQ(Cancels, 0);
    EXPECT_FALSE(Dialog->Accounts()[1].SignedIn);
}

struct SignInEndCase {
    const char* name;
    std::function<void(TSetupFrm*)> end;
    int result;
    bool whileUp;
};

void PrintTo(const SignInEndCase& c, std::ostream* os)
{
    *os << c.name;
}

class SetupSignInEnd : public SetupSignIn, public testing::WithParamInterface<SignInEndCase> {};

// Whatever ends the dialog ends a sign-in under way, and the browser's
// answer that comes after is dropped.
TEST_P(SetupSignInEnd, EndingTheDialogCancelsASignInUnderWay)
{
    const SignInEndCase& c = GetParam();
    Dialog->SetAccounts(Accounts());
    WireSignIn();
    const int result = Run([&](TSetupFrm* d) {
        ChooseAccount(d, 1);
        d->BitBtn6->click();
        c.end(d);
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(Cancels, 1);
    EXPECT_EQ(ShowingAtCancel, c.whileUp);
    EXPECT_FALSE(Dialog->SigningIn());
    Dialog->ShowSignInResult(Token, QStringLiteral("Signed in"));
    EXPECT_FALSE(Dialog->Accounts()[1].SignedIn);
    EXPECT_EQ(Dialog->Accounts()[1].RefreshToken, QString());
    EXPECT_EQ(Cancels, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, SetupSignInEnd,
    testing::Values(SignInEndCase{"Esc", [](TSetupFrm* d) { PressInForm(d, Qt::Key_Escape); }, mrCancel, true},
                    SignInEndCase{"Ok", [](TSetupFrm* d) { d->BitBtn1->click(); }, mrOk, true},
                    SignInEndCase{"Closed", [](TSetupFrm* d) { d->Close(); }, mrCancel, false},
                    SignInEndCase{"ApplicationEnds", [](TSetupFrm*) { Application->Terminate(); }, mrCancel, false}),
    [](const testing::TestParamInfo<SignInEndCase>& info) { return std::string(info.param.name); });

// A stored token is the account's sign-in while what it is bound to stays
// as it was handed to the dialog.
TEST_F(SetupSignIn, AStoredTokenShowsSignedInWhileItsSettingsStay)
{
    std::vector<TAccountEdit> accounts = Accounts();
    accounts[1].HasStoredToken = true;
    Dialog->SetAccounts(accounts);
    QStringList states;
    Run([&](TSetupFrm* d) {
        ChooseAccount(d, 1);
        states << d->Label15->text();
        Retype(d->Edit1, QStringLiteral("imap2.work.test"));
        states << d->Label15->text();
        Retype(d->Edit1, QStringLiteral("imap.work.test"));
        states << d->Label15->text();
        ChooseAccount(d, 2);
        states << d->Label15->text();
        PressInForm(d, Qt::Key_Escape);
    });
    EXPECT_EQ(states, (QStringList{"Signed in", "Not signed in", "Signed in", "Not signed in"}));
    EXPECT_TRUE(Dialog->Accounts()[1].HasStoredToken) << "the main window's to decide";
    EXPECT_FALSE(Dialog->Accounts()[1].SignedIn);
}

std::vector<TOnlineAccountChoice> OnlineAccounts()
{
    return {{QStringLiteral("account_1700000000_0"), QStringLiteral("bob@big.test"), QStringLiteral("imap.big.test"),
             QStringLiteral("bob@big.test"), secTls},
            {QStringLiteral("account_1700000000_1"), QStringLiteral("Work (carol@corp.test)"),
             QStringLiteral("mail.corp.test"), QStringLiteral("carol"), secStartTls}};
}

// Choosing an online account fills the mailbox from it and locks those
// fields and the password; Password unlocks them.
TEST_F(SetupSignIn, AnOnlineAccountFillsAndLocksTheMailboxFields)
{
    Dialog->SetAccounts(Accounts());
    Dialog->SetOnlineAccounts(OnlineAccounts());
    QStringList choices;
    QString server, user, security, protocol, listText;
    std::vector<bool> lockedOnline, lockedPassword;
    auto locks = [](TSetupFrm* d) {
        return std::vector<bool>{!d->Edit1->isEnabled(), !d->Edit2->isEnabled(), !d->Edit3->isEnabled(),
                                 !d->ComboBox1->isEnabled(), !d->ComboBox3->isEnabled()};
    };
    OAuthView view;
    Run([&](TSetupFrm* d) {
        choices = ChoiceTexts(d->ComboBox5);
        ChooseSignIn(d, 3);
        server = d->Edit1->text();
        user = d->Edit2->text();
        security = d->ComboBox1->currentText();
        protocol = d->ComboBox3->currentText();
        listText = d->ComboBox4->currentText();
        lockedOnline = locks(d);
        view = View(d);
        // Kept for the entry while another is shown.
        ChooseAccount(d, 2);
        ChooseAccount(d, 0);
        ChooseAccount(d, 1);
        ChooseSignIn(d, 0);
        lockedPassword = locks(d);
        ChooseSignIn(d, 3);
        ChooseAccount(d, 0);
        PressInForm(d, Qt::Key_Return);
    });
    EXPECT_EQ(choices, (QStringList{"Password", "OAuth2", "Online account: bob@big.test",
                                    "Online account: Work (carol@corp.test)"}));
    EXPECT_EQ(server, QStringLiteral("mail.corp.test"));
    EXPECT_EQ(user, QStringLiteral("carol"));
    EXPECT_EQ(security, QStringLiteral("STARTTLS"));
    EXPECT_EQ(protocol, QStringLiteral("IMAP"));
    EXPECT_EQ(listText, QStringLiteral("carol@mail.corp.test"));
    EXPECT_EQ(lockedOnline, (std::vector<bool>{true, true, true, true, true}));
    EXPECT_FALSE(view.fields) << "no OAuth2 fields for an online account";
    EXPECT_FALSE(view.button);
    EXPECT_EQ(lockedPassword, (std::vector<bool>{false, false, false, false, false}));
    const TAccountSettings got = Dialog->Accounts()[0].Settings;
    EXPECT_EQ(got.Auth, authGOA);
    EXPECT_EQ(got.GoaAccount, QStringLiteral("account_1700000000_1"));
    EXPECT_EQ(got.Server, QStringLiteral("mail.corp.test"));
    EXPECT_EQ(got.UserName, QStringLiteral("carol"));
    EXPECT_EQ(got.Security, secStartTls);
    EXPECT_EQ(got.Protocol, mpIMAP);
}

// An account whose online account the desktop does not offer now keeps its
// choice: an entry of its own, chosen, and confirmed as it was.
TEST_F(SetupSignIn, AnOnlineAccountTheDesktopDoesNotHaveIsKept)
{
    std::vector<TAccountEdit> accounts = Accounts();
    TAccountEdit gone = Account("imap.gone.test", "dave", mpIMAP, secTls, 3);
    gone.Settings.Auth = authGOA;
    gone.Settings.GoaAccount = QStringLiteral("account_1600000000_9");
    accounts.push_back(gone);
    // In the order the main window may call them: the list of online
    // accounts after the accounts.
    Dialog->SetAccounts(accounts);
    Dialog->SetOnlineAccounts(OnlineAccounts());
    QStringList choicesOfGone, choicesOfOther;
    QString chosen;
    bool locked = false;
    Run([&](TSetupFrm* d) {
        ChooseAccount(d, 3);
        choicesOfGone = ChoiceTexts(d->ComboBox5);
        chosen = d->ComboBox5->currentText();
        locked = !d->Edit1->isEnabled() && !d->Edit3->isEnabled();
        ChooseAccount(d, 0);
        choicesOfOther = ChoiceTexts(d->ComboBox5);
        PressInForm(d, Qt::Key_Return);
    });
    EXPECT_EQ(choicesOfGone, (QStringList{"Password", "OAuth2", "Online account: bob@big.test",
                                          "Online account: Work (carol@corp.test)",
                                          "Online account: account_1600000000_9 (not found)"}));
    EXPECT_EQ(chosen, QStringLiteral("Online account: account_1600000000_9 (not found)"));
    EXPECT_TRUE(locked);
    EXPECT_EQ(choicesOfOther.size(), 4) << "the missing one belongs to its own entry";
    EXPECT_EQ(Dialog->Accounts()[3].Settings, gone.Settings);
}

// Accounts() gives back every entry as handed over, the new settings and
// flags included, and the shown one as the controls hold it.
TEST_F(SetupSignIn, AccountsGivesBackTheSignInSettings)
{
    std::vector<TAccountEdit> accounts = Accounts();
    accounts[2].HasStoredToken = true;
    TAccountEdit online = Account("mail.corp.test", "carol", mpIMAP, secStartTls, 3);
    online.Settings.Auth = authGOA;
    online.Settings.GoaAccount = QStringLiteral("account_1700000000_1");
    accounts.push_back(online);
    Dialog->SetOnlineAccounts(OnlineAccounts());
    Dialog->SetAccounts(accounts);
    WireSignIn();
    Run([&](TSetupFrm* d) {
        // Every entry shown once, the first one last.
        for (int i : {1, 2, 3, 0})
            ChooseAccount(d, i);
        PressInForm(d, Qt::Key_Return);
    });
    const std::vector<TAccountEdit> got = Dialog->Accounts();
    ASSERT_EQ(got.size(), accounts.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], accounts[i]) << "account " << i;
}

// The desktop's list may come while the user edits: what is typed, the
// focus, the last test's result and the sign-in chosen all stay; a chosen
// online account that the new list lacks stays chosen, as not found.
TEST_F(SetupSignIn, OnlineAccountsThatComeWhileTheDialogIsUpLeaveTheEditingAlone)
{
    Dialog->SetAccounts(Accounts());
    Dialog->OnTest = [this](const TAccountSettings&, const QString&) {
        Dialog->ShowTestResult(QStringLiteral("2 message(s) waiting."));
    };
    QString user, chosen, result, issuer, chosenAfterEmptyList;
    bool focus = false;
    int choices = 0;
    Run([&](TSetupFrm* d) {
        ChooseAccount(d, 1);
        d->BitBtn5->click();
        Retype(d->Edit2, QStringLiteral("typed.user"));
        d->SetOnlineAccounts(OnlineAccounts());
        user = d->Edit2->text();
        focus = d->Edit2->hasFocus();
        chosen = d->ComboBox5->currentText();
        choices = d->ComboBox5->count();
        result = d->Label12->text();
        issuer = d->Edit7->text();
        ChooseSignIn(d, 3);
        d->SetOnlineAccounts({});
        chosenAfterEmptyList = d->ComboBox5->currentText();
        PressInForm(d, Qt::Key_Return);
    });
    EXPECT_EQ(user, QStringLiteral("typed.user"));
    EXPECT_TRUE(focus);
    EXPECT_EQ(chosen, QStringLiteral("OAuth2"));
    EXPECT_EQ(choices, 4);
    EXPECT_EQ(result, QStringLiteral("2 message(s) waiting."));
    EXPECT_EQ(issuer, QStringLiteral("https://login.work.test"));
    EXPECT_EQ(chosenAfterEmptyList, QStringLiteral("Online account: account_1700000000_1 (not found)"));
    EXPECT_EQ(Dialog->Accounts()[1].Settings.Auth, authGOA);
    EXPECT_EQ(Dialog->Accounts()[1].Settings.GoaAccount, QStringLiteral("account_1700000000_1"));
}

// The Setup dialog's accounts, used as a person does: choosing an account in
// the list keeps what was typed for each, Add and Remove (never the last
// one), the list's text following the typing, Test handing the shown values
// to the main window and showing its answer only for the entry it checked,
// Cancel, Esc and OK ending a test under way, and OK refused with more
// accounts than the program checks.

#include "setup_fixture.h"

#include <QComboBox>
#include <QTimeZone>

#include <functional>
#include <memory>

namespace {

TAccountEdit Account(const char* name, const char* server, const char* user, TMailProtocol protocol,
                     TSecurity security, std::uint16_t port, const char* password, int from)
{
    TAccountEdit a;
    a.Settings.Name = QString::fromUtf8(name);
    a.Settings.Server = QString::fromUtf8(server);
    a.Settings.UserName = QString::fromUtf8(user);
    a.Settings.Protocol = protocol;
    a.Settings.Security = security;
    a.Settings.Port = port;
    a.Password = QString::fromUtf8(password);
    a.From = from;
    return a;
}

// Three accounts unlike in every field.
std::vector<TAccountEdit> ThreeAccounts()
{
    std::vector<TAccountEdit> accounts{
        Account("", "pop.home.test", "alice", mpPOP3, secNone, 0, "home pw", 0),
        Account("Work", "imap.work.test", "a.smith", mpIMAP, secStartTls, 1143, "work pw", 1),
        Account("", "mail.old.test", "al", mpPOP3, secTls, 0, "", 2),
    };
    accounts[2].Settings.Enabled = false;
    return accounts;
}

QStringList ListTexts(TSetupFrm* d)
{
    QStringList texts;
    for (int i = 0; i < d->ComboBox4->count(); ++i)
        texts << d->ComboBox4->itemText(i);
    return texts;
}

// The account the controls show, as the controls hold it.
struct ShownFields {
    QString name, server, user, password, port, security, protocol, caption;
    bool enabled = false;
    bool operator==(const ShownFields&) const = default;
};

void PrintTo(const ShownFields& f, std::ostream* os)
{
    *os << "{" << f.name.toStdString() << ", " << f.server.toStdString() << ", " << f.user.toStdString() << ", "
        << f.password.toStdString() << ", " << f.port.toStdString() << ", " << f.security.toStdString() << ", "
        << f.protocol.toStdString() << ", " << f.caption.toStdString() << ", " << f.enabled << "}";
}

ShownFields Fields(TSetupFrm* d)
{
    return {d->Edit6->text(),       d->Edit1->text(),       d->Edit2->text(),       d->Edit3->text(),
            d->Edit5->text(),       d->ComboBox1->currentText(), d->ComboBox3->currentText(), d->Label1->text(),
            d->CheckBox3->isChecked()};
}

// Chooses the account at index with the keyboard, from the list.
void ChooseAccount(TSetupFrm* d, int index)
{
    d->ComboBox4->setFocus(Qt::TabFocusReason);
    while (d->ComboBox4->currentIndex() < index)
        PressKey(d->ComboBox4, Qt::Key_Down);
    while (d->ComboBox4->currentIndex() > index)
        PressKey(d->ComboBox4, Qt::Key_Up);
}

} // namespace

class SetupAccounts : public SetupFixture {
protected:
    void SetUp() override
    {
        SetupFixture::SetUp();
        StartPastFirstRun();
        // As the main window makes it.
        Dialog = std::make_unique<TSetupFrm>(Vantrel);
    }
    void TearDown() override
    {
        Dialog.reset();
        SetupFixture::TearDown();
    }

    // Shows the dialog modally and runs user once it is up and has the
    // focus; user ends it.
    int Run(const std::function<void(TSetupFrm*)>& user)
    {
        WhenReady ready([this] { return Dialog->Showing() && Dialog->Widget()->isActiveWindow(); },
                        [this, &user] { user(Dialog.get()); });
        return Dialog->ShowModal();
    }

    std::unique_ptr<TSetupFrm> Dialog;
};

TEST_F(SetupAccounts, ChoosingAnAccountKeepsWhatWasTypedForEach)
{
    Dialog->SetAccounts(ThreeAccounts());
    ShownFields first, second, third, firstAgain, secondAgain;
    const int result = Run([&](TSetupFrm* d) {
        first = Fields(d);
        Retype(d->Edit1, QStringLiteral("pop.home2.test"));
        Retype(d->Edit3, QStringLiteral("new home pw"));
        ChooseAccount(d, 1);
        second = Fields(d);
        Retype(d->Edit2, QStringLiteral("asmith"));
        Retype(d->Edit6, QStringLiteral("Office"));
        d->CheckBox3->click();
        ChooseAccount(d, 2);
        third = Fields(d);
        ChooseAccount(d, 0);
        firstAgain = Fields(d);
        ChooseAccount(d, 1);
        secondAgain = Fields(d);
        PressInForm(d, Qt::Key_Return);
    });
    EXPECT_EQ(result, mrOk);
    // The port field shows an account's own port, never one its security
    // or protocol choice would move it to.
    EXPECT_EQ(first, (ShownFields{"", "pop.home.test", "alice", "home pw", "", "None", "POP3", "POP3 Server:", true}));
    EXPECT_EQ(second,
              (ShownFields{"Work", "imap.work.test", "a.smith", "work pw", "1143", "STARTTLS", "IMAP", "IMAP Server:", true}));
    EXPECT_EQ(third, (ShownFields{"", "mail.old.test", "al", "", "", "SSL/TLS", "POP3", "POP3 Server:", false}));
    EXPECT_EQ(firstAgain,
              (ShownFields{"", "pop.home2.test", "alice", "new home pw", "", "None", "POP3", "POP3 Server:", true}));
    EXPECT_EQ(secondAgain, (ShownFields{"Office", "imap.work.test", "asmith", "work pw", "1143", "STARTTLS", "IMAP",
                                        "IMAP Server:", false}));

    std::vector<TAccountEdit> expected = ThreeAccounts();
    expected[0].Settings.Server = QStringLiteral("pop.home2.test");
    expected[0].Password = QStringLiteral("new home pw");
    // Typed into once, it stays the password to keep.
    expected[0].PasswordModified = true;
    expected[1].Settings.UserName = QStringLiteral("asmith");
    expected[1].Settings.Name = QStringLiteral("Office");
    expected[1].Settings.Enabled = false;
    const std::vector<TAccountEdit> got = Dialog->Accounts();
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].Settings, expected[i].Settings) << "account " << i;
        EXPECT_EQ(got[i].Password, expected[i].Password) << "account " << i;
        EXPECT_EQ(got[i].PasswordModified, expected[i].PasswordModified) << "account " << i;
        EXPECT_EQ(got[i].From, expected[i].From) << "account " << i;
    }
    EXPECT_EQ(Dialog->ShownAccount(), 1);
}

struct RowCase {
    const char* name;
    int accounts;   // of ThreeAccounts, the first so many
    int shown;      // chosen before the button
    bool add;       // Add, or Remove
    QStringList texts; // the list afterwards
    int shownAfter;
    bool removeEnabled;
};

void PrintTo(const RowCase& c, std::ostream* os)
{
    *os << c.name;
}

class SetupAccountRow : public SetupAccounts, public testing::WithParamInterface<RowCase> {};

// Add appends a new account and shows it; Remove takes the shown one away
// and shows its neighbour; with one account left Remove is disabled.
TEST_P(SetupAccountRow, AddAndRemoveChangeTheListAndShowTheNeighbour)
{
    const RowCase& c = GetParam();
    std::vector<TAccountEdit> accounts = ThreeAccounts();
    accounts.resize(c.accounts);
    Dialog->SetAccounts(accounts);
    QStringList texts;
    int shownIndex = -1;
    bool removeEnabled = false, focusInServer = false;
    QString shownServer;
    Run([&](TSetupFrm* d) {
        ChooseAccount(d, c.shown);
        (c.add ? d->BitBtn3 : d->BitBtn4)->click();
        texts = ListTexts(d);
        shownIndex = d->ComboBox4->currentIndex();
        removeEnabled = d->BitBtn4->isEnabled();
        focusInServer = d->Edit1->hasFocus();
        shownServer = d->Edit1->text();
        PressInForm(d, Qt::Key_Escape);
    });
    EXPECT_EQ(texts, c.texts);
    EXPECT_EQ(shownIndex, c.shownAfter);
    EXPECT_EQ(Dialog->ShownAccount(), c.shownAfter);
    EXPECT_EQ(removeEnabled, c.removeEnabled);
    const std::vector<TAccountEdit> got = Dialog->Accounts();
    ASSERT_EQ(static_cast<int>(got.size()), static_cast<int>(c.texts.size()));
    EXPECT_EQ(shownServer, got[c.shownAfter].Settings.Server);
    if (c.add) {
        // As a first use proposes it: POP3 over SSL/TLS on its standard
        // port, checked, and nothing typed yet; the typing starts in the
        // server field.
        const TAccountEdit& added = got.back();
        TAccountSettings proposed;
        proposed.Security = secTls;
        EXPECT_EQ(added.Settings, proposed);
        EXPECT_EQ(added.Password, QString());
        EXPECT_FALSE(added.PasswordModified);
        EXPECT_EQ(added.From, -1);
        EXPECT_TRUE(focusInServer);
    } else {
        // The entries left are the others, in their order, with their
        // places in the file.
        std::vector<int> from;
        for (const TAccountEdit& a : got)
            from.push_back(a.From);
        std::vector<int> expected;
        for (int i = 0; i < c.accounts; ++i)
            if (i != c.shown)
                expected.push_back(i);
        EXPECT_EQ(from, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SetupAccountRow,
    testing::Values(RowCase{"AddToOne", 1, 0, true, {"alice@pop.home.test", "Account 2"}, 1, true},
                    RowCase{"AddToThreeWhileTheFirstIsShown", 3, 0, true,
                            {"alice@pop.home.test", "Work", "al@mail.old.test", "Account 4"}, 3, true},
                    RowCase{"RemoveTheFirst", 3, 0, false, {"Work", "al@mail.old.test"}, 0, true},
                    RowCase{"RemoveTheMiddleShowsTheNext", 3, 1, false, {"alice@pop.home.test", "al@mail.old.test"},
                            1, true},
                    RowCase{"RemoveTheLastShowsTheOneBefore", 3, 2, false, {"alice@pop.home.test", "Work"}, 1, true},
                    RowCase{"RemoveDownToOneDisablesRemove", 2, 1, false, {"alice@pop.home.test"}, 0, false}),
    [](const testing::TestParamInfo<RowCase>& info) { return std::string(info.param.name); });

TEST_F(SetupAccounts, TheLastAccountCannotBeRemoved)
{
    std::vector<TAccountEdit> accounts = ThreeAccounts();
    accounts.resize(1);
    Dialog->SetAccounts(accounts);
    bool enabled = true;
    Run([&](TSetupFrm* d) {
        enabled = d->BitBtn4->isEnabled();
        // A click on the disabled button, and the handler called as if it
        // came anyway.
        d->BitBtn4->click();
        d->BitBtn4Click(d);
        PressInForm(d, Qt::Key_Escape);
    });
    EXPECT_FALSE(enabled);
    ASSERT_EQ(Dialog->Accounts().size(), 1u);
    EXPECT_EQ(Dialog->Accounts()[0].Settings.Server, QStringLiteral("pop.home.test"));
}

// The list shows the name, or user@server while the name is empty, as it
// is typed; a new account that has neither reads by its number.
TEST_F(SetupAccounts, TheListsTextFollowsTheTyping)
{
    std::vector<TAccountEdit> accounts = ThreeAccounts();
    accounts.resize(1);
    Dialog->SetAccounts(accounts);
    QStringList steps;
    QString placeholder;
    Run([&](TSetupFrm* d) {
        auto step = [&] { steps << d->ComboBox4->currentText(); };
        d->BitBtn3->click();
        step();
        Retype(d->Edit2, QStringLiteral("bob"));
        step();
        Retype(d->Edit1, QStringLiteral("mail.test"));
        step();
        placeholder = d->Edit6->placeholderText();
        Retype(d->Edit6, QStringLiteral("Home"));
        step();
        Retype(d->Edit1, QStringLiteral("other.test"));
        step();
        Retype(d->Edit6, QString());
        step();
        ChooseAccount(d, 0);
        step();
        PressInForm(d, Qt::Key_Escape);
    });
    EXPECT_EQ(steps, (QStringList{"Account 2", "bob@", "bob@mail.test", "Home", "Home", "bob@other.test",
                                  "alice@pop.home.test"}));
    EXPECT_EQ(placeholder, QStringLiteral("bob@mail.test"));
    EXPECT_EQ(ListTexts(Dialog.get()), (QStringList{"alice@pop.home.test", "bob@other.test"}));
}

// Until the main window hands over a list, the dialog edits the one
// account the controls hold: the row shows it, Add and Remove are
// disabled, and Test too while no test is wired.
TEST_F(SetupAccounts, WithoutAListTheRowShowsTheOneAccountOfTheControls)
{
    QStringList texts;
    bool add = true, remove = true, test = true;
    Run([&](TSetupFrm* d) {
        d->Edit1->setText(QStringLiteral("127.0.0.1"));
        d->Edit2->setText(QStringLiteral("alice"));
        texts = ListTexts(d);
        add = d->BitBtn3->isEnabled();
        remove = d->BitBtn4->isEnabled();
        test = d->BitBtn5->isEnabled();
        d->BitBtn3Click(d);
        PressInForm(d, Qt::Key_Escape);
    });
    EXPECT_EQ(texts, QStringList{"alice@127.0.0.1"});
    EXPECT_FALSE(add);
    EXPECT_FALSE(remove);
    EXPECT_FALSE(test);
    ASSERT_EQ(Dialog->Accounts().size(), 1u);
    EXPECT_EQ(Dialog->Accounts()[0].Settings.Server, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(Dialog->Accounts()[0].From, 0);
}

TEST_F(SetupAccounts, WhatTheReadingIgnoredShowsOneTextALineAndNothingWhenEmpty)
{
    Dialog->SetIgnored({QStringLiteral("[Account 22]: beyond the last account"), QStringLiteral("[Account 5]: no [Account 4] before it")});
    EXPECT_FALSE(Dialog->Label13->isHidden());
    EXPECT_EQ(Dialog->Label13->text(),
              QStringLiteral("[Account 22]: beyond the last account\n[Account 5]: no [Account 4] before it"));
    const int height = Dialog->Widget()->height();
    Dialog->SetIgnored({});
    EXPECT_TRUE(Dialog->Label13->isHidden());
    EXPECT_LT(Dialog->Widget()->height(), height) << "an empty note takes no room";
}

// What the main window is asked to test, and what the dialog shows.
struct TestCall {
    TAccountSettings account;
    QString password;
};

// The dialog with a test wired, as the main window wires it, and the three
// accounts.
class SetupTesting : public SetupAccounts {
protected:
    void SetUp() override
    {
        SetupAccounts::SetUp();
        Dialog->OnTest = [this](const TAccountSettings& a, const QString& p) { Calls.push_back(TestCall{a, p}); };
        Dialog->OnTestCancel = [this] {
            ++Cancels;
            ShowingAtCancel = Dialog->Showing();
        };
        Dialog->SetAccounts(ThreeAccounts());
    }
    std::vector<TestCall> Calls;
    int Cancels = 0;
    bool ShowingAtCancel = false;
};

// Test hands the main window the values the controls hold (typed, not
// stored anywhere), waits for its answer with the button disabled, and
// shows the answer under the fields.
TEST_F(SetupTesting, HandsOverTheShownValuesAndShowsTheAnswer)
{
    bool enabledWhileTesting = true, secondClickIgnored = false;
    QString captionWhileTesting, shownAnswer, labelWhileTesting;
    bool labelShown = false;
    const std::vector<TAccountEdit> before = Dialog->Accounts();
    Run([&](TSetupFrm* d) {
        ChooseAccount(d, 1);
        Retype(d->Edit1, QStringLiteral("imap2.work.test"));
        Retype(d->Edit3, QStringLiteral("typed pw"));
        Retype(d->Edit5, QStringLiteral("10143"));
        d->BitBtn5->setFocus(Qt::TabFocusReason);
        PressKey(d->BitBtn5, Qt::Key_Space);
        enabledWhileTesting = d->BitBtn5->isEnabled();
        captionWhileTesting = d->BitBtn5->text();
        labelWhileTesting = d->Label12->text();
        d->BitBtn5Click(d);
        secondClickIgnored = Calls.size() == 1;
        d->ShowTestResult(QStringLiteral("2 message(s) waiting."));
        shownAnswer = d->Label12->text();
        labelShown = !d->Label12->isHidden();
        PressInForm(d, Qt::Key_Escape);
    });
    ASSERT_EQ(Calls.size(), 1u);
    TAccountSettings expected = ThreeAccounts()[1].Settings;
    expected.Server = QStringLiteral("imap2.work.test");
    expected.Port = 10143;
    EXPECT_EQ(Calls[0].account, expected);
    EXPECT_EQ(Calls[0].password, QStringLiteral("typed pw"));
    EXPECT_FALSE(enabledWhileTesting);
    EXPECT_EQ(captionWhileTesting, QStringLiteral("Testing..."));
    EXPECT_EQ(labelWhileTesting, QStringLiteral("Testing..."));
    EXPECT_TRUE(secondClickIgnored) << "one test at a time";
    EXPECT_EQ(shownAnswer, QStringLiteral("2 message(s) waiting."));
    EXPECT_TRUE(labelShown);
    EXPECT_TRUE(Dialog->BitBtn5->isEnabled());
    EXPECT_EQ(Dialog->BitBtn5->text(), QStringLiteral("Test"));
    EXPECT_EQ(Cancels, 0) << "an answered test has nothing to cancel";
}

// A main window that answers from inside the call ends the test at once.
TEST_F(SetupTesting, AnAnswerFromInsideTheCallEndsTheTest)
{
    Dialog->OnTest = [this](const TAccountSettings&, const QString&) {
        Dialog->ShowTestResult(QStringLiteral("Could not resolve the server's name."));
    };
    QString shown;
    bool enabled = false;
    Run([&](TSetupFrm* d) {
        d->BitBtn5->click();
        shown = d->Label12->text();
        enabled = d->BitBtn5->isEnabled();
        PressInForm(d, Qt::Key_Escape);
    });
    EXPECT_EQ(shown, QStringLiteral("Could not resolve the server's name."));
    EXPECT_TRUE(enabled);
    EXPECT_EQ(Cancels, 0);
}

struct TaggedCase {
    const char* name;
    // What the user does between Test (on the first account) and the
    // answer.
    std::function<void(TSetupFrm*)> meanwhile;
    const char* label; // Label12 after the answer
    int shownAfter;
};

void PrintTo(const TaggedCase& c, std::ostream* os)
{
    *os << c.name;
}

class SetupTestTagged : public SetupTesting, public testing::WithParamInterface<TaggedCase> {};

// The answer belongs to the entry that was tested: shown while that entry
// is shown, dropped when another is shown or the tested one is gone.
TEST_P(SetupTestTagged, TheAnswerShowsOnlyForTheTestedEntry)
{
    const TaggedCase& c = GetParam();
    QString label, labelAfterSwitchingBack;
    int shown = -1;
    bool enabled = false;
    Run([&](TSetupFrm* d) {
        d->BitBtn5->click();
        c.meanwhile(d);
        d->ShowTestResult(QStringLiteral("1 message(s) waiting."));
        label = d->Label12->isHidden() ? QString() : d->Label12->text();
        shown = d->ComboBox4->currentIndex();
        enabled = d->BitBtn5->isEnabled();
        PressInForm(d, Qt::Key_Escape);
    });
    EXPECT_EQ(label, QString::fromUtf8(c.label));
    EXPECT_EQ(shown, c.shownAfter);
    EXPECT_TRUE(enabled) << "the answer ends the test, wherever it belongs";
    EXPECT_EQ(Calls.size(), 1u);
    EXPECT_EQ(Cancels, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SetupTestTagged,
    testing::Values(TaggedCase{"StillShown", [](TSetupFrm*) {}, "1 message(s) waiting.", 0},
                    TaggedCase{"AnotherShown", [](TSetupFrm* d) { ChooseAccount(d, 2); }, "", 2},
                    TaggedCase{"AnotherShownAndBack",
                               [](TSetupFrm* d) {
                                   ChooseAccount(d, 2);
                                   ChooseAccount(d, 0);
                               },
                               "1 message(s) waiting.", 0},
                    // The neighbour shown in its place is another entry.
                    TaggedCase{"TestedOneRemoved", [](TSetupFrm* d) { d->BitBtn4->click(); }, "", 0},
                    // A new entry at the tested one's place in the list is
                    // not the tested one either.
                    TaggedCase{"RemovedAndAnotherAddedAtItsPlace",
                               [](TSetupFrm* d) {
                                   d->BitBtn4->click();
                                   d->BitBtn4->click();
                                   d->BitBtn3->click();
                                   ChooseAccount(d, 0);
                                   d->BitBtn4->click();
                               },
                               "", 0}),
    [](const testing::TestParamInfo<TaggedCase>& info) { return std::string(info.param.name); });

struct EndCase {
    const char* name;
    bool testing;
    std::function<void(TSetupFrm*)> end;
    int result;
    // Cancelled from the dialog's own button, while the dialog is up; any
    // other end cancels it as ShowModal returns.
    bool whileUp;
};

void PrintTo(const EndCase& c, std::ostream* os)
{
    *os << c.name;
}

class SetupTestEnd : public SetupTesting, public testing::WithParamInterface<EndCase> {};

// Whatever ends the dialog ends a test under way first: the main window is
// told while the dialog is still up, and an answer that comes after is
// dropped. Without a test there is nothing to cancel.
TEST_P(SetupTestEnd, EndingTheDialogCancelsATestUnderWay)
{
    const EndCase& c = GetParam();
    const int result = Run([&](TSetupFrm* d) {
        if (c.testing)
            d->BitBtn5->click();
        c.end(d);
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(Cancels, c.testing ? 1 : 0);
    if (c.testing) {
        EXPECT_EQ(ShowingAtCancel, c.whileUp);
    }
    EXPECT_FALSE(Dialog->Testing());
    // The main window's answer to the cancelled test comes late.
    Dialog->ShowTestResult(QStringLiteral("1 message(s) waiting."));
    EXPECT_TRUE(Dialog->Label12->isHidden());
    EXPECT_EQ(Cancels, c.testing ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, SetupTestEnd,
    testing::Values(EndCase{"Esc", true, [](TSetupFrm* d) { PressInForm(d, Qt::Key_Escape); }, mrCancel, true},
                    EndCase{"CancelButton", true, [](TSetupFrm* d) { d->BitBtn2->click(); }, mrCancel, true},
                    EndCase{"Ok", true, [](TSetupFrm* d) { PressInForm(d, Qt::Key_Return); }, mrOk, true},
                    // The window system's close request: no button of the
                    // dialog is pressed.
                    EndCase{"Closed", true, [](TSetupFrm* d) { d->Close(); }, mrCancel, false},
                    // The application's end ends the modal loop.
                    EndCase{"ApplicationEnds", true, [](TSetupFrm*) { Application->Terminate(); }, mrCancel, false},
                    EndCase{"EscWithoutATest", false, [](TSetupFrm* d) { PressInForm(d, Qt::Key_Escape); },
                            mrCancel, false}),
    [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// 21 accounts can be made, but OK refuses them with a message that names
// the limit, and the dialog stays; with one removed, OK is taken.
TEST_F(SetupAccounts, OkWithMoreAccountsThanTheProgramChecksIsRefused)
{
    std::vector<TAccountEdit> accounts;
    for (int i = 0; i < MaxAccounts; ++i)
        accounts.push_back(Account("", "mail.test", qPrintable(QStringLiteral("user%1").arg(i)), mpPOP3, secTls, 0,
                                   "", i));
    Dialog->SetAccounts(accounts);
    MessageBoxAnswer answer;
    int count = 0;
    bool addEnabled = false, stillShown = false;
    const int result = Run([&](TSetupFrm* d) {
        addEnabled = d->BitBtn3->isEnabled();
        d->BitBtn3->click();
        count = d->ComboBox4->count();
        // Enter from a field, where a person confirms.
        d->Edit1->setFocus(Qt::TabFocusReason);
        PressInForm(d, Qt::Key_Return);
        // The box was answered inside; the dialog is still up.
        stillShown = d->Showing() && d->ModalResult() == mrNone;
        d->BitBtn4->click();
        PressInForm(d, Qt::Key_Return);
    });
    EXPECT_TRUE(addEnabled) << "the 21st can be added";
    EXPECT_EQ(count, MaxAccounts + 1);
    EXPECT_EQ(answer.Shown, 1);
    EXPECT_EQ(answer.Text, QStringLiteral("Vantrel checks at most 20 accounts. Remove some before you confirm."));
    EXPECT_TRUE(stillShown);
    EXPECT_EQ(result, mrOk);
    EXPECT_EQ(Dialog->Accounts().size(), static_cast<std::size_t>(MaxAccounts));
}

// Refused, the dialog is still the user's: Cancel then returns no OK.
TEST_F(SetupAccounts, ARefusedOkThenCancelReturnsNoOk)
{
    std::vector<TAccountEdit> accounts(MaxAccounts + 1);
    Dialog->SetAccounts(accounts);
    MessageBoxAnswer answer;
    const int result = Run([&](TSetupFrm* d) {
        d->BitBtn1->click();
        PressInForm(d, Qt::Key_Escape);
    });
    EXPECT_EQ(answer.Shown, 1);
    EXPECT_EQ(result, mrCancel);
}

namespace {

// A home server's certificate as a refused test brings it.
platform::TCertificateFacts HomeCertificate(unsigned problems)
{
    platform::TCertificateFacts c;
    c.Subject = QStringLiteral("CN=mail.home.test");
    c.Issuer = QStringLiteral("CN=mail.home.test");
    c.NotBefore = QDateTime(QDate(2020, 1, 1), QTime(0, 0), QTimeZone::utc());
    c.NotAfter = QDateTime(QDate(2020, 1, 31), QTime(0, 0), QTimeZone::utc());
    c.Sha256 = QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    c.Place = QStringLiteral("imap.work.test:1143");
    c.Problems = problems;
    return c;
}

} // namespace

// A test refused for the certificate's authority and dates shows the
// certificate's subject, issuer, validity and fingerprint with "Trust this
// certificate"; trusting it gives the tested entry exactly that trust, used
// by its next test and kept by OK. Another account shown, or another
// result, takes the offer away; a problem no trust covers is never offered.
TEST_F(SetupTesting, ARefusedCertificateIsOfferedForTrust)
{
    const platform::TCertificateFacts cert = HomeCertificate(platform::cpAuthority | platform::cpDates);
    QString offered;
    bool buttonShown = false, hiddenForOther = false, hiddenElsewhere = false;
    Run([&](TSetupFrm* d) {
        ChooseAccount(d, 2);
        d->BitBtn5->click();
        platform::TCertificateFacts other = cert;
        other.Problems |= platform::cpOther;
        d->ShowTestResult(QStringLiteral("refused"), other);
        hiddenForOther = d->BitBtn7->isHidden() && !d->Label12->text().contains(QStringLiteral("SHA-256"));

        ChooseAccount(d, 1);
        d->BitBtn5->click();
        d->ShowTestResult(QStringLiteral("Check failed: certificate has expired"), cert);
        offered = d->Label12->text();
        buttonShown = !d->BitBtn7->isHidden();
        ChooseAccount(d, 0);
        hiddenElsewhere = d->BitBtn7->isHidden();
        ChooseAccount(d, 1);
        d->BitBtn5->click();
        d->ShowTestResult(QStringLiteral("Check failed: certificate has expired"), cert);
        d->BitBtn7->click();
        d->BitBtn5->click();
        PressInForm(d, Qt::Key_Return);
    });
    EXPECT_TRUE(hiddenForOther);
    EXPECT_TRUE(buttonShown);
    EXPECT_TRUE(hiddenElsewhere);
    EXPECT_EQ(offered.toStdString(),
              "Check failed: certificate has expired\n\nThe server's certificate:\n"
              "- is not from an authority this system trusts\n- has expired\n"
              "Subject: CN=mail.home.test\nIssuer: CN=mail.home.test\n"
              "Valid from: 2020-01-01 00:00:00 UTC\nValid until: 2020-01-31 00:00:00 UTC\nSHA-256 fingerprint:\n"
              "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:\n"
              "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF");
    const platform::TTrustedCertificate trust{cert.Sha256, cert.Place, platform::cpAuthority | platform::cpDates};
    ASSERT_EQ(Calls.size(), 4u);
    EXPECT_EQ(Calls[3].account.TrustedCertificate, trust);
    const std::vector<TAccountEdit> kept = Dialog->Accounts();
    EXPECT_EQ(kept[1].Settings.TrustedCertificate, trust);
    EXPECT_FALSE(kept[0].Settings.TrustedCertificate);
    EXPECT_FALSE(kept[2].Settings.TrustedCertificate);
}

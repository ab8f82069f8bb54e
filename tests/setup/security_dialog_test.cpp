// The Setup dialog's security choice and port field: what they show from
// the file, how choosing SSL/TLS or the plain choices moves the port between
// 110 and 995, what typing into the port field takes, and what OK applies
// and saves.

#include "setup_fixture.h"

#include <QComboBox>

class SetupSecurity : public SetupFixture {
protected:
    // Opens "Configure", runs user on the dialog once it is up, then
    // presses OK.
    void ConfigureThenOk(const std::function<void(TSetupFrm*)>& user)
    {
        WhenReady ready([] { return Shown<TSetupFrm>() != nullptr; },
                        [&] {
                            TSetupFrm* d = Shown<TSetupFrm>();
                            user(d);
                            Control<QPushButton>(d, "BitBtn1")->click();
                        });
        Choose(Vantrel->Configure1);
    }

    void StartWithMailShown();

    // What the file holds under key, or "(no key)" when no line has it.
    QString Saved(const char* key) const
    {
        const QString prefix = QString::fromLatin1(key) + QLatin1Char('=');
        for (const QString& line : SettingsLines())
            if (line.startsWith(prefix))
                return line.mid(prefix.size());
        return QStringLiteral("(no key)");
    }
};

// First use (no settings file) proposes TLS, which nearly every provider
// asks for; the empty port field shows the port it stands for.
TEST_F(SetupSecurity, FirstUseProposesTlsAndAnEmptyPort)
{
    StartPastFirstRun();
    QString choice, port, placeholder;
    ConfigureThenOk([&](TSetupFrm* d) {
        choice = Control<QComboBox>(d, "ComboBox1")->currentText();
        port = Control<QLineEdit>(d, "Edit5")->text();
        placeholder = Control<QLineEdit>(d, "Edit5")->placeholderText();
    });
    EXPECT_EQ(choice, QStringLiteral("SSL/TLS"));
    EXPECT_EQ(port, QString());
    EXPECT_EQ(placeholder, QStringLiteral("995"));
    EXPECT_EQ(Saved("Security"), QStringLiteral("TLS"));
    EXPECT_EQ(Saved("Port"), QString());
    EXPECT_EQ(Vantrel->Accounts[0]->Settings.Security, secTls);
    EXPECT_EQ(Vantrel->Accounts[0]->Settings.Port, 0);
}

// A file from before the key is no first use: the plain connection it
// always had stays proposed.
TEST_F(SetupSecurity, AFileWithoutTheKeyShowsNone)
{
    WriteSettings("POP3 Server=127.0.0.1\r\n");
    Start();
    RunQueued();
    QString choice, placeholder;
    ConfigureThenOk([&](TSetupFrm* d) {
        choice = Control<QComboBox>(d, "ComboBox1")->currentText();
        placeholder = Control<QLineEdit>(d, "Edit5")->placeholderText();
    });
    EXPECT_EQ(choice, QStringLiteral("None"));
    EXPECT_EQ(placeholder, QStringLiteral("110"));
    EXPECT_EQ(Saved("Security"), QStringLiteral("None"));
}

TEST_F(SetupSecurity, ThePortPlaceholderFollowsTheChoice)
{
    TSetupFrm form(Application);
    const std::pair<int, const char*> cases[] = {{secTls, "995"}, {secStartTls, "110"}, {secNone, "110"}, {secTls, "995"}};
    for (const auto& [choice, port] : cases) {
        form.ComboBox1->setCurrentIndex(choice);
        EXPECT_EQ(form.Edit5->placeholderText(), QString::fromLatin1(port)) << "choice " << choice;
    }
}

TEST_F(SetupSecurity, TheChoicesAreInTheirOrder)
{
    TSetupFrm form(Application);
    QStringList entries;
    for (int i = 0; i < form.ComboBox1->count(); ++i)
        entries << form.ComboBox1->itemText(i);
    EXPECT_EQ(entries, (QStringList{QStringLiteral("None"), QStringLiteral("STARTTLS"), QStringLiteral("SSL/TLS")}));
}

struct FromFileCase {
    const char* name;
    const char* security; // nullptr: no key
    const char* port;     // nullptr: no key
    const char* shownChoice;
    const char* shownPort;
    const char* savedSecurity;
    const char* savedPort;
};

void PrintTo(const FromFileCase& c, std::ostream* os)
{
    *os << c.name;
}

class SetupSecurityFromFile : public SetupSecurity, public testing::WithParamInterface<FromFileCase> {};

// The dialog shows what the running program would use; OK without a change
// saves that, in the file's own words.
TEST_P(SetupSecurityFromFile, IsShownAsReadAndSavedAsShown)
{
    const FromFileCase& c = GetParam();
    WriteSettings(SecurityKeys(c.security, c.port));
    Start();
    RunQueued();
    const TSecurity running = Vantrel->Accounts[0]->Settings.Security;
    const std::uint16_t runningPort = Vantrel->Accounts[0]->Settings.Port;
    QString choice, port;
    ConfigureThenOk([&](TSetupFrm* d) {
        choice = d->ComboBox1->currentText();
        port = d->Edit5->text();
    });
    EXPECT_EQ(choice, QString::fromLatin1(c.shownChoice));
    EXPECT_EQ(port, QString::fromLatin1(c.shownPort));
    EXPECT_EQ(Saved("Security"), QString::fromLatin1(c.savedSecurity));
    EXPECT_EQ(Saved("Port"), QString::fromLatin1(c.savedPort));
    // Confirming unchanged keeps what the start-up read gave.
    EXPECT_EQ(Vantrel->Accounts[0]->Settings.Security, running);
    EXPECT_EQ(Vantrel->Accounts[0]->Settings.Port, runningPort);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SetupSecurityFromFile,
    testing::Values(FromFileCase{"Missing", nullptr, nullptr, "None", "", "None", ""},
                    FromFileCase{"StartTls", "STARTTLS", "110", "STARTTLS", "110", "STARTTLS", "110"},
                    // A TLS choice without a port shows the empty field it
                    // means, not the port its choice would fill in.
                    FromFileCase{"TlsWithoutPort", "TLS", nullptr, "SSL/TLS", "", "TLS", ""},
                    FromFileCase{"TlsLowerCase", "tls", "995", "SSL/TLS", "995", "TLS", "995"},
                    FromFileCase{"OtherPort", "TLS", "1995", "SSL/TLS", "1995", "TLS", "1995"},
                    FromFileCase{"UnknownSecurity", "SSL", "995", "None", "995", "None", "995"},
                    FromFileCase{"PortZero", "None", "0", "None", "", "None", ""},
                    FromFileCase{"PortTooLarge", "None", "70000", "None", "", "None", ""},
                    FromFileCase{"PortWord", "None", "pop3", "None", "", "None", ""},
                    FromFileCase{"PortLeadingZero", "None", "0110", "None", "110", "None", "110"}),
    [](const testing::TestParamInfo<FromFileCase>& info) { return std::string(info.param.name); });

struct SwitchCase {
    const char* name;
    const char* security; // in the file
    const char* port;     // in the file
    int steps;            // entries to move down (up when negative) with the arrow keys
    const char* portAfter;
    const char* savedSecurity;
    TSecurity applied;
};

void PrintTo(const SwitchCase& c, std::ostream* os)
{
    *os << c.name;
}

class SetupSecuritySwitch : public SetupSecurity, public testing::WithParamInterface<SwitchCase> {};

TEST_P(SetupSecuritySwitch, ChoosingMovesTheStandardPort)
{
    const SwitchCase& c = GetParam();
    WriteSettings(QByteArray("Security=") + c.security + "\r\nPort=" + c.port + "\r\n");
    Start();
    RunQueued();
    QString port;
    ConfigureThenOk([&](TSetupFrm* d) {
        d->ComboBox1->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < std::abs(c.steps); ++i)
            PressKey(d->ComboBox1, c.steps > 0 ? Qt::Key_Down : Qt::Key_Up);
        port = d->Edit5->text();
    });
    EXPECT_EQ(port, QString::fromLatin1(c.portAfter));
    EXPECT_EQ(Saved("Security"), QString::fromLatin1(c.savedSecurity));
    EXPECT_EQ(Saved("Port"), QString::fromLatin1(c.portAfter));
    EXPECT_EQ(Vantrel->Accounts[0]->Settings.Security, c.applied);
    EXPECT_EQ(Vantrel->Accounts[0]->Settings.Port, QString::fromLatin1(c.portAfter).toUShort());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SetupSecuritySwitch,
    testing::Values(SwitchCase{"EmptyToTls", "None", "", 2, "995", "TLS", secTls},
                    SwitchCase{"PlainPortToTls", "None", "110", 2, "995", "TLS", secTls},
                    SwitchCase{"StartTlsToTls", "STARTTLS", "110", 1, "995", "TLS", secTls},
                    SwitchCase{"TlsPortToNone", "TLS", "995", -2, "110", "None", secNone},
                    SwitchCase{"TlsPortToStartTls", "TLS", "995", -1, "110", "STARTTLS", secStartTls},
                    SwitchCase{"EmptyToStartTls", "TLS", "", -1, "110", "STARTTLS", secStartTls},
                    SwitchCase{"EmptyToStartTlsFromNone", "None", "", 1, "110", "STARTTLS", secStartTls},
                    SwitchCase{"PlainPortStaysForStartTls", "None", "110", 1, "110", "STARTTLS", secStartTls},
                    SwitchCase{"OtherPortStaysForTls", "None", "2110", 2, "2110", "TLS", secTls},
                    SwitchCase{"OtherPortStaysForNone", "TLS", "1995", -2, "1995", "None", secNone},
                    // Pressing on past the last entry is no change of choice.
                    SwitchCase{"NoChange", "TLS", "2110", 1, "2110", "TLS", secTls}),
    [](const testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

struct TypedPortCase {
    const char* name;
    const char* typed;
    const char* shown; // what the field takes of it
    const char* saved;
};

void PrintTo(const TypedPortCase& c, std::ostream* os)
{
    *os << c.name;
}

class SetupTypedPort : public SetupSecurity, public testing::WithParamInterface<TypedPortCase> {};

TEST_P(SetupTypedPort, TakesDigitsAndSavesOnlyAPort)
{
    const TypedPortCase& c = GetParam();
    WriteSettings("Port=995\r\n");
    Start();
    RunQueued();
    QString shown;
    ConfigureThenOk([&](TSetupFrm* d) {
        Retype(d->Edit5, QString::fromLatin1(c.typed));
        shown = d->Edit5->text();
    });
    EXPECT_EQ(shown, QString::fromLatin1(c.shown));
    EXPECT_EQ(Saved("Port"), QString::fromLatin1(c.saved));
    EXPECT_EQ(Vantrel->Accounts[0]->Settings.Port, QString::fromLatin1(c.saved).toUShort());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SetupTypedPort,
    testing::Values(TypedPortCase{"Port", "2110", "2110", "2110"}, TypedPortCase{"Greatest", "65535", "65535", "65535"},
                    TypedPortCase{"Empty", "", "", ""}, TypedPortCase{"Zero", "0", "0", ""},
                    TypedPortCase{"TooLarge", "65536", "65536", ""},
                    TypedPortCase{"NoDigitsTaken", "9a-9 ", "99", "99"},
                    TypedPortCase{"AtMostFiveDigits", "1234567", "12345", "12345"}),
    [](const testing::TestParamInfo<TypedPortCase>& info) { return std::string(info.param.name); });

// ---- Settings that change in a confirmed dialog ----

// What a confirmed dialog changes, whether the result on show then goes
// back to the start (another mailbox), and whether a check follows five
// Timer2 ticks later.
struct ChangeCase {
    const char* name;
    std::function<void(TSetupFrm*, std::uint16_t port)> change;
    bool reset;
    bool checks;
};

void PrintTo(const ChangeCase& c, std::ostream* os)
{
    *os << c.name;
}

class SetupChange : public SetupSecurity, public testing::WithParamInterface<ChangeCase> {};

// The program after its start-up check, showing the mail that a check by
// the command found.
void SetupSecurity::StartWithMailShown()
{
    WriteValidSettings();
    Start();
    RunQueued();
    Vantrel->Timer2->SetEnabled(false);
    Server.Queue(Pop3Script::Check("alice", "secret", "+OK 4 1"));
    Vantrel->Checkmailnow1Click(nullptr);
    ASSERT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have 4 message(s) waiting."));
    ASSERT_TRUE(Vantrel->TrayIcon->Attention());
}

TEST_P(SetupChange, AnotherMailboxStartsAgainAndNewSettingsAreTried)
{
    const ChangeCase& c = GetParam();
    Resolver->SetHost(QStringLiteral("mail.test"), {QStringLiteral("127.0.0.1")});
    StartWithMailShown();
    if (HasFatalFailure())
        return;

    ConfigureThenOk([&](TSetupFrm* d) { c.change(d, Server.Port()); });
    if (c.reset) {
        EXPECT_TRUE(ShowsPicture(Vantrel->NoMail));
        EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("Vantrel"));
        EXPECT_EQ(Vantrel->TrayIcon->ToolTipDetail(), QString());
        EXPECT_FALSE(Vantrel->TrayIcon->Attention());
        EXPECT_EQ(Shell->Calls.back().data.szTip, QStringLiteral("Vantrel"));
    } else {
        EXPECT_TRUE(ShowsPicture(Vantrel->HaveMail));
        EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have 4 message(s) waiting."));
        EXPECT_TRUE(Vantrel->TrayIcon->ToolTipDetail().startsWith(QStringLiteral("Checked at ")));
    }
    EXPECT_EQ(Vantrel->Timer2->Enabled(), c.checks);
    if (!c.checks)
        return;
    // Any answer will do: the check is seen as the server's next connection.
    Server.Queue(Pop3Script().Send("-ERR busy\r\n"));
    Vantrel->Accounts[0]->Pop3->TimeOut = 1;
    for (int tick = 1; tick <= 4; ++tick) {
        Vantrel->Timer2->Tick();
        EXPECT_EQ(Server.Accepted(), 1) << "tick " << tick;
    }
    Vantrel->Timer2->Tick();
    EXPECT_EQ(Server.Accepted(), 2);
    EXPECT_FALSE(Vantrel->Timer2->Enabled());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SetupChange,
    testing::Values(
        ChangeCase{"Server", [](TSetupFrm* d, std::uint16_t) { Retype(d->Edit1, QStringLiteral("mail.test")); },
                   true, true},
        ChangeCase{"UserName", [](TSetupFrm* d, std::uint16_t) { Retype(d->Edit2, QStringLiteral("bob")); }, true,
                   true},
        // The choice fills the empty port field with 110; emptied again, the
        // port stays the service's, and only the security changes.
        ChangeCase{"Security",
                   [](TSetupFrm* d, std::uint16_t) {
                       d->ComboBox1->setCurrentIndex(secStartTls);
                       Retype(d->Edit5, QString());
                   },
                   true, true},
        ChangeCase{"Port",
                   [](TSetupFrm* d, std::uint16_t port) { Retype(d->Edit5, QString::number(port)); }, true, true},
        // The same mailbox: its result stays, and the new password is tried.
        ChangeCase{"Password", [](TSetupFrm* d, std::uint16_t) { Retype(d->Edit3, QStringLiteral("other")); },
                   false, true},
        ChangeCase{"Interval", [](TSetupFrm* d, std::uint16_t) { d->SpinEdit1->setValue(7); }, false, false},
        ChangeCase{"Sound", [](TSetupFrm* d, std::uint16_t) { d->CheckBox1->setChecked(false); }, false, false},
        ChangeCase{"Nothing", [](TSetupFrm*, std::uint16_t) {}, false, false}),
    [](const testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

TEST_F(SetupSecurity, ACancelledChangeResetsNothingAndChecksNothing)
{
    StartWithMailShown();
    if (HasFatalFailure())
        return;
    WhenReady ready([] { return Shown<TSetupFrm>() != nullptr; },
                    [&] {
                        TSetupFrm* d = Shown<TSetupFrm>();
                        Retype(d->Edit1, QStringLiteral("mail.test"));
                        Control<QPushButton>(d, "BitBtn2")->click();
                    });
    Choose(Vantrel->Configure1);
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have 4 message(s) waiting."));
    EXPECT_FALSE(Vantrel->Timer2->Enabled());
}

// A check under way while the dialog names another mailbox belongs to the
// mailbox before: it ends at once, whatever its server does (this one never
// greets), its end does not come back over the reset, and the new mailbox
// is checked five ticks after OK.
TEST_F(SetupSecurity, ACheckOfTheMailboxBeforeEndsAndTheNewOneIsChecked)
{
    Resolver->SetHost(QStringLiteral("mail.test"), {QStringLiteral("127.0.0.1")});
    WriteValidSettings();
    Start();
    RunQueued();
    Vantrel->Timer2->SetEnabled(false);
    Server.Queue(Pop3Script().Silence());
    bool changed = false;
    WhenReady dialog([] { return Shown<TSetupFrm>() != nullptr; },
                     [&] {
                         TSetupFrm* d = Shown<TSetupFrm>();
                         Retype(d->Edit1, QStringLiteral("mail.test"));
                         Control<QPushButton>(d, "BitBtn1")->click();
                         changed = true;
                     });
    WhenReady during([] { return Vantrel->Accounts[0]->Pop3->Status() == psLoggingIn; },
                     [] { Vantrel->Configure1Click(nullptr); });
    Vantrel->Checkmailnow1Click(nullptr);
    ASSERT_TRUE(changed);
    EXPECT_FALSE(Vantrel->Checking());
    EXPECT_TRUE(Server.WaitClientClosed());
    EXPECT_TRUE(ShowsPicture(Vantrel->NoMail));
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("Vantrel"));
    EXPECT_EQ(Vantrel->TrayIcon->ToolTipDetail(), QString());
    // The new mailbox is tried five ticks later.
    ASSERT_TRUE(Vantrel->Timer2->Enabled());
    Server.Queue(Pop3Script::Check("alice", "secret", "+OK 6 6"));
    for (int i = 0; i < 5; ++i)
        Vantrel->Timer2->Tick();
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have 6 message(s) waiting."));
    EXPECT_FALSE(Vantrel->Timer2->Enabled());
    EXPECT_TRUE(Server.WaitDone());
}

// The fifth tick of the delayed check may come while the cancelled check of
// the mailbox before is still ending (its wait had not yet seen the
// cancel): the tick after it checks the new mailbox.
TEST_F(SetupSecurity, TheDelayedCheckWaitsForTheCheckBeforeToEnd)
{
    WriteValidSettings();
    Start();
    RunQueued();
    Vantrel->Timer2->SetEnabled(false);
    Server.Queue(Pop3Script().Silence());
    WhenReady dialog([] { return Shown<TSetupFrm>() != nullptr; },
                     [&] {
                         TSetupFrm* d = Shown<TSetupFrm>();
                         Retype(d->Edit2, QStringLiteral("bob"));
                         Control<QPushButton>(d, "BitBtn1")->click();
                     });
    WhenReady during([] { return Vantrel->Accounts[0]->Pop3->Status() == psLoggingIn; },
                     [] {
                         Vantrel->Configure1Click(nullptr);
                         // Still inside the old check's wait.
                         for (int i = 0; i < 5; ++i)
                             Vantrel->Timer2->Tick();
                     });
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_TRUE(Server.WaitClientClosed());
    ASSERT_TRUE(Vantrel->Timer2->Enabled()) << "the delayed check was lost";
    Server.Queue(Pop3Script::Check("bob", "secret", "+OK 2 2"));
    Vantrel->Timer2->Tick();
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have 2 message(s) waiting."));
    EXPECT_FALSE(Vantrel->Timer2->Enabled());
    EXPECT_TRUE(Server.WaitDone());
}

// The protocol choice: shown as the file has it, the server's caption and
// the standard port following it, and saved with the other settings.
TEST_F(SetupSecurity, TheProtocolChoiceMovesCaptionAndPort)
{
    WriteSettings("Protocol=imap\r\nSecurity=TLS\r\nPort=993\r\n");
    Start();
    RunQueued();
    EXPECT_EQ(Vantrel->Accounts[0]->Settings.Protocol, mpIMAP);
    QString shown, caption, port, captionAfter, portAfter, tlsPortAfter, placeholder, placeholderAfter;
    QStringList entries;
    ConfigureThenOk([&](TSetupFrm* d) {
        for (int i = 0; i < d->ComboBox3->count(); ++i)
            entries << d->ComboBox3->itemText(i);
        shown = d->ComboBox3->currentText();
        caption = d->Label1->text();
        port = d->Edit5->text();
        placeholder = d->Edit5->placeholderText();
        d->ComboBox3->setFocus(Qt::TabFocusReason);
        PressKey(d->ComboBox3, Qt::Key_Up);
        captionAfter = d->Label1->text();
        tlsPortAfter = d->Edit5->text();
        placeholderAfter = d->Edit5->placeholderText();
        // Back to the plain choice: POP3's plain port.
        d->ComboBox1->setCurrentIndex(secNone);
        portAfter = d->Edit5->text();
    });
    EXPECT_EQ(entries, (QStringList{QStringLiteral("POP3"), QStringLiteral("IMAP")}));
    EXPECT_EQ(shown, QStringLiteral("IMAP"));
    EXPECT_EQ(caption, QStringLiteral("IMAP Server:"));
    EXPECT_EQ(port, QStringLiteral("993"));
    // The empty field's placeholder names the port it would mean.
    EXPECT_EQ(placeholder, QStringLiteral("993"));
    EXPECT_EQ(placeholderAfter, QStringLiteral("995"));
    EXPECT_EQ(captionAfter, QStringLiteral("POP3 Server:"));
    EXPECT_EQ(tlsPortAfter, QStringLiteral("995"));
    EXPECT_EQ(portAfter, QStringLiteral("110"));
    EXPECT_EQ(Saved("Protocol"), QStringLiteral("POP3"));
    EXPECT_EQ(Vantrel->Accounts[0]->Settings.Protocol, mpPOP3);

    // And to IMAP again, from POP3's plain port to IMAP's; another port stays.
    ConfigureThenOk([&](TSetupFrm* d) { d->ComboBox3->setCurrentIndex(mpIMAP); port = d->Edit5->text(); });
    EXPECT_EQ(port, QStringLiteral("143"));
    EXPECT_EQ(Saved("Protocol"), QStringLiteral("IMAP"));
    EXPECT_EQ(Vantrel->Accounts[0]->Settings.Port, 143);
    ConfigureThenOk([&](TSetupFrm* d) {
        d->Edit5->setText(QStringLiteral("1143"));
        d->ComboBox3->setCurrentIndex(mpPOP3);
        port = d->Edit5->text();
    });
    EXPECT_EQ(port, QStringLiteral("1143"));
}

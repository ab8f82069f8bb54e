#include "Setup.h"

#include "Application.h"
#include "Dialogs.h"
#include "Main.h"
#include "Messages.h"
#include "Pictures.h"
#include "TaskbarHint.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QToolButton>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <utility>

TSetupFrm* SetupFrm = nullptr;

namespace {

constexpr int LeastMinutes = 1;
constexpr int GreatestMinutes = 60;

// The standard ports, by protocol: plain (POP3 RFC 1939, IMAP RFC 3501)
// and over TLS (RFC 8314).
const QString PlainPorts[] = {QStringLiteral("110"), QStringLiteral("143")};
const QString TlsPorts[] = {QStringLiteral("995"), QStringLiteral("993")};

bool IsStandardPort(const QString& port)
{
    for (const QString& p : PlainPorts)
        if (p == port)
            return true;
    for (const QString& p : TlsPorts)
        if (p == port)
            return true;
    return false;
}

QString ServerCaption(int protocol)
{
    return protocol == mpIMAP ? QCoreApplication::translate("TSetupFrm", "IMAP Server:")
                              : QCoreApplication::translate("TSetupFrm", "POP3 Server:");
}

// The port that an empty port field means for a protocol and a security
// choice: the TLS service's for SSL/TLS, the plain one's otherwise
// (STARTTLS upgrades the plain port).
QString StandardPort(int protocol, int security)
{
    const int p = protocol == mpIMAP ? mpIMAP : mpPOP3;
    return security == secTls ? TlsPorts[p] : PlainPorts[p];
}

// The port a port field's text stands for, as the settings file reads it:
// 0 (the standard port) for an empty text and for one beyond 65535.
std::uint16_t PortFromField(const QString& text)
{
    bool ok = false;
    const uint value = text.toUInt(&ok);
    return ok && value <= 65535 ? static_cast<std::uint16_t>(value) : 0;
}

QString PortField(std::uint16_t port)
{
    return port ? QString::number(port) : QString();
}

// What the account list shows for the account at index: its DisplayName;
// one without name, user name and server (a new one) by its number, which
// reads better than a lone "@".
QString ListText(const TAccountSettings& account, int index)
{
    if (account.Name.isEmpty() && account.UserName.isEmpty() && account.Server.isEmpty())
        return QCoreApplication::translate("TSetupFrm", "Account %1").arg(index + 1);
    return DisplayName(account);
}

// A new account, as the first use proposes it: the secured connection
// (what nearly every provider asks for) on the protocol's standard port for
// it, which the empty port field stands for.
TAccountEdit NewAccount()
{
    TAccountEdit account;
    account.Settings.Security = secTls;
    return account;
}

// The glyphs are drawn at these sizes (device-independent pixels); the
// pictures come at twice that too, which Qt takes on a double-density
// screen.
constexpr int SpeedGlyph = 16;
constexpr int ButtonGlyph = 18;

// The minutes a text of the minute field stands for: its whole number held
// within least to greatest, or least when it is not a number (an empty text,
// a lone "-").
int MinutesFromText(const QString& text, int least, int greatest)
{
    if (text.isEmpty() || text.startsWith(QLatin1Char('-')))
        return least;
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok);
    // More digits than 64 bits hold: certainly above the greatest value.
    if (!ok || value > static_cast<qulonglong>(greatest))
        return greatest;
    return std::max(least, static_cast<int>(value));
}

// A spin box that takes any digits as they are typed (and a "-" before
// them): Qt's own refuses a key that would take its text out of its range,
// so that after a "7" the "5" of "75" would be lost without a sign. Its
// value is always within the range (Qt's setValue holds it there), and its
// text is brought to that value when the field loses the focus.
class MinuteSpinBox final : public QSpinBox {
public:
    explicit MinuteSpinBox(QWidget* parent) : QSpinBox(parent) {}

protected:
    QValidator::State validate(QString& input, int&) const override
    {
        const int start = input.startsWith(QLatin1Char('-')) ? 1 : 0;
        for (int i = start; i < input.size(); ++i)
            if (input.at(i).unicode() < u'0' || input.at(i).unicode() > u'9')
                return QValidator::Invalid;
        return QValidator::Acceptable;
    }

    int valueFromText(const QString& text) const override
    {
        return MinutesFromText(text, minimum(), maximum());
    }
};

// A choice as wide as its longest entry whenever asked (the account list,
// the sign-in choice). Qt's own choice keeps the width it measured first,
// or, told to follow its contents, resizes itself a moment later behind
// the dialog's arrangement; the names change as they are typed, and the
// sign-in choice's entries with the account shown.
class ContentsComboBox final : public QComboBox {
public:
    explicit ContentsComboBox(QWidget* parent) : QComboBox(parent) {}

    QSize sizeHint() const override
    {
        const QFontMetrics fm(font());
        int width = 0;
        for (int i = 0; i < count(); ++i)
            width = std::max(width, fm.horizontalAdvance(itemText(i)));
        // The text's room as Qt's choice measures it, and the style's frame
        // and arrow around it.
        QStyleOptionComboBox option;
        initStyleOption(&option);
        const QSize text(width, std::max(fm.height(), 14) + 2);
        return style()->sizeFromContents(QStyle::CT_ComboBox, &option, text, this);
    }
};

// The settings a refresh token is bound to: the authorization server and
// client it was issued to, and the mailbox it may be sent to.
bool SameSignIn(const TAccountSettings& a, const TAccountSettings& b)
{
    return a.OAuthIssuer == b.OAuthIssuer && a.OAuthClientId == b.OAuthClientId && a.Server == b.Server
           && a.Port == b.Port && a.Security == b.Security && a.UserName == b.UserName && a.Protocol == b.Protocol;
}

// The sign-in choice's entries carry their way of signing in and, for an
// online account, its id.
constexpr int AuthRole = Qt::UserRole;
constexpr int GoaRole = Qt::UserRole + 1;

// A preset's issuer, client id or scope, by the index of its field.
QString PresetField(const std::optional<TOAuthPreset>& preset, int field)
{
    if (!preset)
        return QString();
    return field == 0 ? preset->Issuer : field == 1 ? preset->ClientId : preset->Scope;
}

} // namespace

TSetupFrm::TEntry TSetupFrm::MakeEntry(TAccountEdit Edit, int Tag)
{
    TEntry entry;
    entry.Handed = Edit.Settings;
    entry.SignInFor = Edit.Settings;
    entry.PresetServer = Edit.Settings.Server;
    entry.Edit = std::move(Edit);
    entry.Tag = Tag;
    return entry;
}

TSetupFrm::TSetupFrm(TComponent* AOwner) : TForm(AOwner)
{
    Name = QStringLiteral("SetupFrm");
    SetCaption(QCoreApplication::translate("TSetupFrm", "Vantrel Setup"));
    SetDialogFrame();
    Position = poScreenCenter;
    QWidget* form = Widget();

    auto label = [form](const char* name, const QString& caption) {
        auto* l = new QLabel(caption, form);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    auto edit = [](QWidget* parent, const char* name) {
        auto* e = new QLineEdit(parent);
        e->setObjectName(QString::fromLatin1(name));
        return e;
    };

    Label1 = label("Label1", QCoreApplication::translate("TSetupFrm", "POP3 Server:"));
    Label2 = label("Label2", QCoreApplication::translate("TSetupFrm", "User Name:"));
    Label3 = label("Label3", QCoreApplication::translate("TSetupFrm", "Password:"));
    Label6 = label("Label6", QCoreApplication::translate("TSetupFrm", "Security:"));
    Label7 = label("Label7", QCoreApplication::translate("TSetupFrm", "Port:"));
    Label8 = label("Label8", QCoreApplication::translate("TSetupFrm", "Play the sound:"));
    Label9 = label("Label9", QCoreApplication::translate("TSetupFrm", "Protocol:"));
    for (QLabel* l : {Label1, Label2, Label3, Label6, Label7, Label9})
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label4 = label("Label4", QCoreApplication::translate("TSetupFrm", "Check mail every"));
    Label5 = label("Label5", QCoreApplication::translate("TSetupFrm", "minute(s)"));

    Edit1 = edit(form, "Edit1");
    Edit2 = edit(form, "Edit2");
    Edit3 = edit(form, "Edit3");
    Edit3->setEchoMode(QLineEdit::Password);
    // The mask character is the style's choice (often a bullet); a style
    // sheet on the field itself makes it "*" whatever the style, and shows
    // no typed character even for a moment.
    Edit3->setStyleSheet(
        QStringLiteral("QLineEdit { lineedit-password-character: 42; lineedit-password-mask-delay: 0; }"));

    ComboBox1 = new QComboBox(form);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    // The names of the protocols are the same in every language.
    ComboBox1->addItems(
        {QCoreApplication::translate("TSetupFrm", "None"), QStringLiteral("STARTTLS"), QStringLiteral("SSL/TLS")});
    ComboBox1->setCurrentIndex(secNone);
    // Connected once the items are in, so that only a change of choice
    // moves the port.
    QObject::connect(ComboBox1, &QComboBox::currentIndexChanged, form, [this](int index) { ComboBox1Change(index); });

    Edit5 = edit(form, "Edit5");
    Edit5->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), Edit5));
    Edit5->setPlaceholderText(StandardPort(mpPOP3, ComboBox1->currentIndex()));

    ComboBox3 = new QComboBox(form);
    ComboBox3->setObjectName(QStringLiteral("ComboBox3"));
    ComboBox3->addItems({QStringLiteral("POP3"), QStringLiteral("IMAP")});
    ComboBox3->setCurrentIndex(mpPOP3);
    QObject::connect(ComboBox3, &QComboBox::currentIndexChanged, form, [this](int index) { ComboBox3Change(index); });

    SpinEdit1 = new MinuteSpinBox(form);
    SpinEdit1->setObjectName(QStringLiteral("SpinEdit1"));
    SpinEdit1->setRange(LeastMinutes, GreatestMinutes);
    SpinEdit1->setValue(LeastMinutes);

    // A button without a picture has none (the account buttons).
    auto button = [form, this](const char* name, const QString& caption, const char* picture,
                               void (TSetupFrm::*handler)(TObject*)) {
        auto* b = new QPushButton(caption, form);
        b->setObjectName(QString::fromLatin1(name));
        if (picture) {
            b->setIcon(LoadPicture(QString::fromLatin1(picture)));
            b->setIconSize(QSize(ButtonGlyph, ButtonGlyph));
        }
        QObject::connect(b, &QPushButton::clicked, form,
                         [this, handler] { platform::GuardedDispatch([this, handler] { (this->*handler)(this); }); });
        return b;
    };
    BitBtn1 = button("BitBtn1", QCoreApplication::translate("TSetupFrm", "OK"), "ok", &TSetupFrm::BitBtn1Click);
    BitBtn1->setDefault(true);
    BitBtn2 =
        button("BitBtn2", QCoreApplication::translate("TSetupFrm", "Cancel"), "cancel", &TSetupFrm::BitBtn2Click);
    CancelButton = BitBtn2;

    Label10 = label("Label10", QCoreApplication::translate("TSetupFrm", "Account:"));
    Label11 = label("Label11", QCoreApplication::translate("TSetupFrm", "Name:"));
    for (QLabel* l : {Label10, Label11})
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ComboBox4 = new ContentsComboBox(form);
    ComboBox4->setObjectName(QStringLiteral("ComboBox4"));
    BitBtn3 = button("BitBtn3", QCoreApplication::translate("TSetupFrm", "Add"), nullptr, &TSetupFrm::BitBtn3Click);
    BitBtn4 =
        button("BitBtn4", QCoreApplication::translate("TSetupFrm", "Remove"), nullptr, &TSetupFrm::BitBtn4Click);
    Edit6 = edit(form, "Edit6");
    CheckBox3 = new QCheckBox(QCoreApplication::translate("TSetupFrm", "Check this account"), form);
    CheckBox3->setObjectName(QStringLiteral("CheckBox3"));
    CheckBox3->setChecked(true);
    BitBtn5 = button("BitBtn5", QCoreApplication::translate("TSetupFrm", "Test"), nullptr, &TSetupFrm::BitBtn5Click);
    // The notes are plain text, never markup: a failure text may carry a
    // server's own words. Wrapped, and selectable, so that a failure can be
    // copied into a question to the provider.
    auto note = [&label](const char* name) {
        QLabel* l = label(name, QString());
        l->setWordWrap(true);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        l->setTextFormat(Qt::PlainText);
        l->hide();
        return l;
    };
    Label12 = note("Label12");
    Label13 = note("Label13");

    // How the account signs in, below the password; the OAuth fields, the
    // sign-in's state and "Sign in..." show with OAuth2 only.
    Label14 = label("Label14", QCoreApplication::translate("TSetupFrm", "Sign-in:"));
    ComboBox5 = new ContentsComboBox(form);
    ComboBox5->setObjectName(QStringLiteral("ComboBox5"));
    Label16 = label("Label16", QCoreApplication::translate("TSetupFrm", "Issuer:"));
    Label17 = label("Label17", QCoreApplication::translate("TSetupFrm", "Client ID:"));
    Label18 = label("Label18", QCoreApplication::translate("TSetupFrm", "Scope:"));
    for (QLabel* l : {Label14, Label16, Label17, Label18})
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Edit7 = edit(form, "Edit7");
    Edit8 = edit(form, "Edit8");
    Edit9 = edit(form, "Edit9");
    Label15 = note("Label15");
    BitBtn6 =
        button("BitBtn6", QCoreApplication::translate("TSetupFrm", "Sign in..."), nullptr, &TSetupFrm::BitBtn6Click);
    for (QWidget* w : std::initializer_list<QWidget*>{Label16, Edit7, Label17, Edit8, Label18, Edit9, BitBtn6})
        w->hide();

    // The implicit account until SetAccounts: the one the controls hold,
    // the file's first.
    TAccountEdit first;
    first.From = 0;
    FEntries.push_back(MakeEntry(first, FNextTag++));
    ComboBox4->addItem(QString());
    QObject::connect(ComboBox4, &QComboBox::currentIndexChanged, form, [this](int index) { ComboBox4Change(index); });
    // The list's text follows a name, user name or server as it is typed.
    for (QLineEdit* e : {Edit1, Edit2, Edit6})
        QObject::connect(e, &QLineEdit::textChanged, form, [this] {
            if (FLoading)
                return;
            RefreshListTexts();
            Arrange();
        });

    // The sign-in choice's entries, then their changes. A change of what a
    // refresh token is bound to drops a new one; the server's change fills
    // the OAuth fields from its preset first.
    LoadAuthChoices();
    QObject::connect(ComboBox5, &QComboBox::currentIndexChanged, form, [this](int index) { ComboBox5Change(index); });
    QObject::connect(Edit1, &QLineEdit::textChanged, form, [this] {
        if (FLoading)
            return;
        if (ShownAuth() == authOAuth2)
            FillFromPreset();
        SignInSettingsChanged();
    });
    for (QLineEdit* e : {Edit2, Edit5, Edit7, Edit8})
        QObject::connect(e, &QLineEdit::textChanged, form, [this] {
            if (!FLoading)
                SignInSettingsChanged();
        });
    for (QComboBox* c : {ComboBox1, ComboBox3})
        QObject::connect(c, &QComboBox::currentIndexChanged, form, [this] {
            if (!FLoading)
                SignInSettingsChanged();
        });
    // A field the user typed in is theirs: no preset changes it again.
    for (int i = 0; QLineEdit* e : {Edit7, Edit8, Edit9}) {
        QObject::connect(e, &QLineEdit::textEdited, form, [this, i] { FEntries[FShown].Typed[i] = true; });
        ++i;
    }

    GroupBox1 =
        new QGroupBox(QCoreApplication::translate("TSetupFrm", "Notify with this sound when there is mail"), form);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    CheckBox1 = new QCheckBox(QCoreApplication::translate("TSetupFrm", "Sound enabled"), GroupBox1);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox1->setChecked(true);
    Edit4 = edit(GroupBox1, "Edit4");

    CheckBox2 = new QCheckBox(QCoreApplication::translate("TSetupFrm", "Show a notification when new mail arrives"), form);
    CheckBox2->setObjectName(QStringLiteral("CheckBox2"));
    CheckBox2->setChecked(true);
    ComboBox2 = new QComboBox(form);
    ComboBox2->setObjectName(QStringLiteral("ComboBox2"));
    ComboBox2->addItems({QCoreApplication::translate("TSetupFrm", "Whenever mail is waiting"),
                         QCoreApplication::translate("TSetupFrm", "Only when new mail arrives")});
    ComboBox2->setCurrentIndex(0);
    CheckBox4 = new QCheckBox(QCoreApplication::translate("TSetupFrm", "Show sender and subject"), form);
    CheckBox4->setObjectName(QStringLiteral("CheckBox4"));
    CheckBox4->setChecked(true);
    CheckBox5 = new QCheckBox(QCoreApplication::translate("TSetupFrm", "Show the count on the icon"), form);
    CheckBox5->setObjectName(QStringLiteral("CheckBox5"));
    CheckBox5->setChecked(true);

    // Speed buttons take no focus: the keyboard never stops on them.
    auto speedButton = [this](const char* name, const char* picture, void (TSetupFrm::*handler)(TObject*)) {
        auto* b = new QToolButton(GroupBox1);
        b->setObjectName(QString::fromLatin1(name));
        b->setIcon(LoadPicture(QString::fromLatin1(picture)));
        b->setIconSize(QSize(SpeedGlyph, SpeedGlyph));
        b->setFocusPolicy(Qt::NoFocus);
        QObject::connect(b, &QToolButton::clicked, GroupBox1,
                         [this, handler] { platform::GuardedDispatch([this, handler] { (this->*handler)(this); }); });
        return b;
    };
    SpeedButton1 = speedButton("SpeedButton1", "browse", &TSetupFrm::SpeedButton1Click);
    SpeedButton2 = speedButton("SpeedButton2", "play", &TSetupFrm::SpeedButton2Click);
    // The two carry a picture alone: the tooltip and a screen reader say
    // what they do.
    for (auto [b, text] : {std::pair{SpeedButton1, QT_TRANSLATE_NOOP("TSetupFrm", "Browse for a sound file")},
                           std::pair{SpeedButton2, QT_TRANSLATE_NOOP("TSetupFrm", "Play the sound")}}) {
        const QString said = QCoreApplication::translate("TSetupFrm", text);
        b->setToolTip(said);
        b->setAccessibleName(said);
    }

    QWidget::setTabOrder(Edit1, Edit2);
    QWidget::setTabOrder(Edit2, Edit3);
    // The sign-in below the password; hidden fields are passed over.
    QWidget::setTabOrder(Edit3, ComboBox5);
    QWidget::setTabOrder(ComboBox5, BitBtn6);
    QWidget::setTabOrder(BitBtn6, Edit7);
    QWidget::setTabOrder(Edit7, Edit8);
    QWidget::setTabOrder(Edit8, Edit9);
    QWidget::setTabOrder(Edit9, ComboBox1);
    QWidget::setTabOrder(ComboBox1, Edit5);
    QWidget::setTabOrder(Edit5, ComboBox3);
    QWidget::setTabOrder(ComboBox3, BitBtn5);
    QWidget::setTabOrder(BitBtn5, BitBtn1);
    QWidget::setTabOrder(BitBtn1, BitBtn2);
    QWidget::setTabOrder(BitBtn2, Edit4);
    QWidget::setTabOrder(Edit4, CheckBox1);
    QWidget::setTabOrder(CheckBox1, SpinEdit1);
    QWidget::setTabOrder(SpinEdit1, CheckBox2);
    QWidget::setTabOrder(CheckBox2, CheckBox4);
    QWidget::setTabOrder(CheckBox4, CheckBox5);
    QWidget::setTabOrder(CheckBox5, ComboBox2);
    // From the last control round to the account row, and from there into
    // the account's fields: the focus starts in the server field, as it
    // always has.
    QWidget::setTabOrder(ComboBox2, ComboBox4);
    QWidget::setTabOrder(ComboBox4, BitBtn3);
    QWidget::setTabOrder(BitBtn3, BitBtn4);
    QWidget::setTabOrder(BitBtn4, Edit6);
    QWidget::setTabOrder(Edit6, CheckBox3);
    QWidget::setTabOrder(CheckBox3, Edit1);
    CreateDesktopControls();
    Edit1->setFocus();

    RefreshListTexts();
    UpdateAuthControls();
    UpdateButtons();
    Arrange();
}

void TSetupFrm::Arrange()
{
    // Every control gets its design rectangle, scaled, moved by what grew
    // before it (left of it or above it) and grown by what its own content
    // needs beyond the design size; where nothing grows, the dialog is
    // exactly as designed.
    auto growth = [this](QWidget* w, int designWidth, int designHeight) {
        const QSize hint = w->sizeHint();
        return QSize(std::max(0, hint.width() - Scale(designWidth)), std::max(0, hint.height() - Scale(designHeight)));
    };
    auto place = [this](QWidget* w, QRect design, QPoint shift, QSize grow) {
        w->setGeometry(Scale(design.x()) + shift.x(), Scale(design.y()) + shift.y(),
                       Scale(design.width()) + grow.width(), Scale(design.height()) + grow.height());
    };
    auto larger = [](QSize a, QSize b) { return a.expandedTo(b); };
    // A word-wrapped note across width, at design top moved down by shift:
    // as tall as its text needs, or no room at all while it is hidden.
    auto placeNote = [this](QLabel* note, int designTop, int shift, int width) {
        if (note->isHidden())
            return 0;
        const int height = std::max(Scale(16), note->heightForWidth(width));
        note->setGeometry(Scale(8), Scale(designTop) + shift, width, height);
        return height + Scale(8);
    };

    // The rows of a label and a field: the account's list and name, then
    // server, user name, password, security, port and protocol. The labels'
    // right edges line up at 89, 7 pixels left of the fields; a label may
    // grow to the left as far as the widest one's room (from 8), beyond that
    // the fields move right. The choices widen where their entries need it.
    struct Row {
        QLabel* label;
        int designLabelWidth;
        QWidget* edit;
    };
    // Below the password the sign-in's choice, and with OAuth2 its three
    // fields; the rows below them move down by theirs. The labels and
    // fields of the hidden rows count for the column all the same, so that
    // the fields stay where they are when the rows show.
    const Row accountRows[] = {{Label10, 57, ComboBox4}, {Label11, 41, Edit6}};
    const Row oauthRows[] = {{Label16, 57, Edit7}, {Label17, 57, Edit8}, {Label18, 57, Edit9}};
    const bool oauth = !Edit7->isHidden();
    std::vector<Row> rows{{Label1, 81, Edit1}, {Label2, 72, Edit2}, {Label3, 63, Edit3}, {Label14, 57, ComboBox5}};
    if (oauth)
        rows.insert(rows.end(), std::begin(oauthRows), std::end(oauthRows));
    rows.insert(rows.end(), {{Label6, 57, ComboBox1}, {Label7, 33, Edit5}, {Label9, 57, ComboBox3}});
    const int choiceGrow = std::max({growth(ComboBox1, 185, 24).width(), growth(ComboBox3, 185, 24).width(),
                                     growth(ComboBox5, 185, 24).width()});
    // The name field is as wide as the list, which grows with the longest
    // name.
    const int accountGrow = growth(ComboBox4, 185, 24).width();
    int labelsShift = 0;
    int editGrow = 0;
    for (const auto& group :
         {std::span<const Row>(accountRows), std::span<const Row>(rows), std::span<const Row>(oauthRows)}) {
        for (const Row& row : group) {
            labelsShift = std::max(labelsShift, row.label->sizeHint().width() - Scale(81));
            editGrow = std::max(editGrow, growth(row.edit, 185, 24).height());
        }
    }
    auto placeRow = [&](const Row& row, int designTop, int rowShift, int widthGrow) {
        place(row.edit, QRect(96, designTop, 185, 24), QPoint(labelsShift, rowShift), QSize(widthGrow, editGrow));
        const QSize labelGrow = growth(row.label, row.designLabelWidth, 16);
        const int width = Scale(row.designLabelWidth) + labelGrow.width();
        const int top = Scale(designTop + 3) + rowShift + (editGrow - labelGrow.height()) / 2;
        row.label->setGeometry(Scale(89) + labelsShift - width, top, width, Scale(16) + labelGrow.height());
    };

    // The buttons, one size, in a column right of the fields: Add beside
    // the list, Remove beside the name, OK and Cancel beside the server and
    // the user name, "Sign in..." beside the sign-in's choice, Test beside
    // the protocol. The column moves right as
    // far as the widest of the list and the choices beside it grew.
    const int columnShift = labelsShift + std::max(accountGrow, choiceGrow);
    QSize buttonGrow;
    for (QPushButton* b : {BitBtn1, BitBtn2, BitBtn3, BitBtn4, BitBtn5, BitBtn6})
        buttonGrow = larger(buttonGrow, growth(b, 75, 25));
    const int buttonRowShift = std::max(editGrow, buttonGrow.height());

    // The account row: the list with Add, the name with Remove, the check
    // box below the name; the account's fields start AccountRows design
    // pixels lower than the design had them.
    constexpr int AccountRows = 96;
    int rowShift = 0;
    placeRow(accountRows[0], 8, rowShift, accountGrow);
    place(BitBtn3, QRect(288, 8, 75, 25), QPoint(columnShift, rowShift), buttonGrow);
    rowShift += buttonRowShift;
    placeRow(accountRows[1], 40, rowShift, accountGrow);
    place(BitBtn4, QRect(288, 40, 75, 25), QPoint(columnShift, rowShift), buttonGrow);
    rowShift += buttonRowShift;
    // The check box is centred in a row as tall as a field's; only a box
    // taller than that moves the rows below.
    const QSize enabledGrow = growth(CheckBox3, 185, 17);
    const int enabledHeight = Scale(17) + enabledGrow.height();
    const int enabledRoom = Scale(24) + editGrow;
    place(CheckBox3, QRect(96, 72, 185, 17), QPoint(labelsShift, rowShift + std::max(0, enabledRoom - enabledHeight) / 2),
          enabledGrow);
    rowShift += std::max(0, enabledHeight - enabledRoom) + editGrow;

    // OK and Cancel beside the first two fields.
    place(BitBtn1, QRect(288, 8 + AccountRows, 75, 25), QPoint(columnShift, rowShift), buttonGrow);
    place(BitBtn2, QRect(288, 40 + AccountRows, 75, 25), QPoint(columnShift, rowShift + buttonRowShift), buttonGrow);

    // The fields' left edge, and the buttons' right one.
    const int fieldsLeft = Scale(96) + labelsShift;
    const int buttonsRight = Scale(288) + columnShift + Scale(75) + buttonGrow.width();
    int designTop = 8 + AccountRows;
    for (const Row& row : rows) {
        const bool choice = row.edit == ComboBox1 || row.edit == ComboBox3 || row.edit == ComboBox5;
        // The issuer, client id and scope are long: their fields reach
        // across the button column, which has no button in their rows.
        const bool across = row.edit == Edit7 || row.edit == Edit8 || row.edit == Edit9;
        placeRow(row, designTop, rowShift, choice ? choiceGrow : across ? buttonsRight - fieldsLeft - Scale(185) : 0);
        // A row with a button beside it is as tall as the button.
        bool beside = false;
        if (row.edit == ComboBox3) {
            place(BitBtn5, QRect(288, designTop, 75, 25), QPoint(columnShift, rowShift), buttonGrow);
            beside = true;
        } else if (row.edit == ComboBox5) {
            place(BitBtn6, QRect(288, designTop, 75, 25), QPoint(columnShift, rowShift), buttonGrow);
            beside = oauth;
        }
        rowShift += beside ? std::max(editGrow, buttonGrow.height()) : editGrow;
        designTop += 32;
        // The sign-in's state below the scope, from the fields' left edge
        // to the buttons' right one.
        if (row.edit == Edit9 && !Label15->isHidden()) {
            const int width = buttonsRight - fieldsLeft;
            const int height = std::max(Scale(16), Label15->heightForWidth(width));
            Label15->setGeometry(fieldsLeft, Scale(designTop) + rowShift, width, height);
            rowShift += height + Scale(8);
        }
    }
    // The design had room for five rows above the minutes at 168; the rows
    // past them (the protocol's, the sign-in's ones) move what is below
    // down by theirs, and the account row by its own.
    rowShift += Scale(designTop - 168);
    // The test's result under the fields, from the labels' left edge to
    // the Test button's right one.
    rowShift += placeNote(Label12, 168, rowShift, BitBtn5->geometry().right() + 1 - Scale(8));

    // "Check mail every" [minutes] "minute(s)"
    const QSize spinGrow = growth(SpinEdit1, 41, 26);
    const QSize everyGrow = growth(Label4, 103, 16);
    const QSize unitGrow = growth(Label5, 54, 16);
    // The labels stay centred on the spin box as it grows.
    auto centred = [&spinGrow, rowShift](QSize grow) { return rowShift + (spinGrow.height() - grow.height()) / 2; };
    place(Label4, QRect(8, 171, 103, 16), QPoint(0, centred(everyGrow)), everyGrow);
    place(SpinEdit1, QRect(120, 168, 41, 26), QPoint(everyGrow.width(), rowShift), spinGrow);
    place(Label5, QRect(168, 171, 54, 16), QPoint(everyGrow.width() + spinGrow.width(), centred(unitGrow)), unitGrow);
    rowShift += std::max({spinGrow.height(), everyGrow.height(), unitGrow.height()});

    // The group box: its controls start below its title.
    const int titleGrow = std::max(0, GroupBox1->contentsMargins().top() - Scale(16));
    const QSize checkGrow = growth(CheckBox1, 129, 17);
    place(CheckBox1, QRect(8, 16, 129, 17), QPoint(0, titleGrow), checkGrow);
    const int fileShift = titleGrow + checkGrow.height();
    const int fileGrow = growth(Edit4, 273, 24).height();
    const QSize speedGrow = larger(growth(SpeedButton1, 25, 25), growth(SpeedButton2, 25, 25));
    place(Edit4, QRect(8, 40, 273, 24), QPoint(0, fileShift), QSize(0, fileGrow));
    place(SpeedButton1, QRect(288, 40, 25, 25), QPoint(0, fileShift), speedGrow);
    place(SpeedButton2, QRect(320, 40, 25, 25), QPoint(speedGrow.width(), fileShift), speedGrow);
    const int groupGrowWidth = std::max({2 * speedGrow.width(), GroupBox1->minimumSizeHint().width() - Scale(353),
                                         Scale(16) + CheckBox1->width() - Scale(353)});
    const int groupGrowHeight = fileShift + std::max(fileGrow, speedGrow.height());
    place(GroupBox1, QRect(8, 200, 353, 73), QPoint(0, rowShift), QSize(groupGrowWidth, groupGrowHeight));

    rowShift += groupGrowHeight;

    // The notification, what is shown of new mail, and when the sound
    // plays, below the group box. The two boxes below the notification's
    // take rows of their own, 24 design pixels apart as the notification's
    // and the sound's are, and move what is below down by those two rows.
    const QSize notifyGrow = growth(CheckBox2, 353, 17);
    place(CheckBox2, QRect(8, 282, 353, 17), QPoint(0, rowShift), notifyGrow);
    rowShift += notifyGrow.height();
    const QSize summariesGrow = growth(CheckBox4, 353, 17);
    place(CheckBox4, QRect(8, 306, 353, 17), QPoint(0, rowShift), summariesGrow);
    rowShift += summariesGrow.height();
    const QSize countGrow = growth(CheckBox5, 353, 17);
    place(CheckBox5, QRect(8, 330, 353, 17), QPoint(0, rowShift), countGrow);
    rowShift += countGrow.height() + Scale(48);
    const QSize alertLabelGrow = growth(Label8, 103, 16);
    const QSize alertGrow = growth(ComboBox2, 241, 24);
    const int alertRow = std::max(alertLabelGrow.height(), alertGrow.height());
    place(Label8, QRect(8, 310, 103, 16), QPoint(0, rowShift + (alertGrow.height() - alertLabelGrow.height()) / 2),
          alertLabelGrow);
    place(ComboBox2, QRect(120, 306, 241, 24), QPoint(alertLabelGrow.width(), rowShift), alertGrow);
    rowShift += alertRow;
    // The mail program and "Start at login", in rows of their own.
    int desktopRight = 0;
    rowShift += ArrangeDesktop(338, rowShift, desktopRight);

    const int widthGrow = std::max({desktopRight + Scale(4) - Scale(365), columnShift + buttonGrow.width(), groupGrowWidth,
                                    ComboBox1->geometry().right() + 1 + Scale(8) - Scale(365),
                                    ComboBox5->geometry().right() + 1 + Scale(8) - Scale(365),
                                    CheckBox3->geometry().right() + 1 + Scale(4) - Scale(365),
                                    CheckBox2->geometry().right() + 1 + Scale(4) - Scale(365),
                                    CheckBox4->geometry().right() + 1 + Scale(4) - Scale(365),
                                    CheckBox5->geometry().right() + 1 + Scale(4) - Scale(365),
                                    ComboBox2->geometry().right() + 1 + Scale(4) - Scale(365)});
    // What the reading of the file ignored, at the bottom across the
    // dialog.
    rowShift += placeNote(Label13, 338, rowShift, Scale(365) + widthGrow - Scale(12));
    Widget()->setFixedSize(Scale(365) + widthGrow, Scale(338) + rowShift);
}

void TSetupFrm::SpeedButton1Click(TObject*)
{
    if (!OpenSound) {
        OpenSound = new QFileDialog(Widget(), QCoreApplication::translate("TSetupFrm", "Choose a sound file"),
                                    QString(), QCoreApplication::translate("TSetupFrm", "Wave Files (*.wav)"));
        OpenSound->setObjectName(QStringLiteral("OpenSound"));
        OpenSound->setOption(QFileDialog::DontUseNativeDialog);
        OpenSound->setAcceptMode(QFileDialog::AcceptOpen);
        // Any name is accepted, also one of a file that does not exist.
        OpenSound->setFileMode(QFileDialog::AnyFile);
        OpenSound->setDefaultSuffix(QStringLiteral("wav"));
        platform::KeepOffTaskbar(OpenSound);
    }
    // Modal to this dialog (and so to the main window) only, as every
    // dialog of the program, so that the tray menu stays usable; its loop
    // also ends when the application terminates.
    QEventLoop loop;
    QObject::connect(OpenSound, &QDialog::finished, &loop, [&loop] { loop.exit(); });
    OpenSound->setWindowModality(Qt::WindowModal);
    OpenSound->open();
    if (Application)
        Application->RunModalLoop(loop);
    else
        loop.exec();
    if (OpenSound->isVisible())
        OpenSound->reject();
    if (OpenSound->result() != QDialog::Accepted)
        return;
    const QStringList chosen = OpenSound->selectedFiles();
    if (chosen.isEmpty())
        return;
    Edit4->setText(chosen.first());
    // Offered again the next time, as long as this dialog lives.
    OpenSound->selectFile(chosen.first());
}

void TSetupFrm::SpeedButton2Click(TObject*)
{
    // An empty or missing file, one that is not a wave file and a missing
    // sound device are all dropped without a word; the flag and the file
    // name are changed already.
    try {
        if (!Vantrel)
            return;
        Vantrel->Sound->Enabled = true;
        Vantrel->Sound->FileName = Edit4->text();
        Vantrel->Sound->Open();
        Vantrel->Sound->Play();
    } catch (...) {
    }
}

void TSetupFrm::ComboBox1Change(int Index)
{
    const int protocol = ComboBox3->currentIndex();
    Edit5->setPlaceholderText(StandardPort(protocol, Index));
    const QString port = Edit5->text();
    if (!port.isEmpty() && !IsStandardPort(port))
        return;
    Edit5->setText(StandardPort(protocol, Index));
}

void TSetupFrm::ComboBox3Change(int Index)
{
    Label1->setText(ServerCaption(Index));
    ComboBox1Change(ComboBox1->currentIndex());
    Arrange();
}

void TSetupFrm::BringToFront()
{
    QWidget* form = Widget();
    form->raise();
    form->activateWindow();
}

TAccountEdit TSetupFrm::ShownEdit() const
{
    TAccountEdit shown = FEntries[FShown].Edit;
    TAccountSettings& a = shown.Settings;
    a.Name = Edit6->text();
    a.Server = Edit1->text();
    a.UserName = Edit2->text();
    // The choices are in TSecurity's and TMailProtocol's order.
    const int security = ComboBox1->currentIndex();
    a.Security = security == secStartTls || security == secTls ? static_cast<TSecurity>(security) : secNone;
    a.Port = PortFromField(Edit5->text());
    a.Protocol = ComboBox3->currentIndex() == mpIMAP ? mpIMAP : mpPOP3;
    a.Enabled = CheckBox3->isChecked();
    a.Auth = ShownAuth();
    if (a.Auth == authGOA)
        a.GoaAccount = ShownGoaAccount();
    a.OAuthIssuer = Edit7->text();
    a.OAuthClientId = Edit8->text();
    a.OAuthScope = Edit9->text();
    shown.Password = Edit3->text();
    shown.PasswordModified = Edit3->isModified();
    return shown;
}

void TSetupFrm::LoadShown()
{
    const TAccountEdit& shown = FEntries[FShown].Edit;
    const TAccountSettings& a = shown.Settings;
    FLoading = true;
    // The protocol and the security before the port: their change moves
    // the port field, which the account's port then sets.
    ComboBox3->setCurrentIndex(a.Protocol);
    ComboBox1->setCurrentIndex(a.Security);
    Edit5->setText(PortField(a.Port));
    Edit1->setText(a.Server);
    Edit2->setText(a.UserName);
    Edit3->setText(shown.Password);
    // setText clears the flag; an entry typed into keeps it.
    Edit3->setModified(shown.PasswordModified);
    Edit6->setText(a.Name);
    CheckBox3->setChecked(a.Enabled);
    Edit7->setText(a.OAuthIssuer);
    Edit8->setText(a.OAuthClientId);
    Edit9->setText(a.OAuthScope);
    LoadAuthChoices();
    FLoading = false;
    UpdateAuthControls();
    // The result on show belongs to the entry shown before, unless the test
    // under way is this entry's.
    ShowResultText(FTestTag >= 0 && FTestTag == FEntries[FShown].Tag
                       ? QCoreApplication::translate("TSetupFrm", "Testing...")
                       : QString());
    RefreshListTexts();
    UpdateButtons();
    Arrange();
}

void TSetupFrm::RefreshListTexts()
{
    for (int i = 0; i < static_cast<int>(FEntries.size()); ++i) {
        TAccountSettings a = i == FShown ? ShownEdit().Settings : FEntries[i].Edit.Settings;
        ComboBox4->setItemText(i, ListText(a, i));
        if (i == FShown) {
            // The name a blank Name field stands for.
            a.Name.clear();
            Edit6->setPlaceholderText(ListText(a, i));
        }
    }
}

void TSetupFrm::UpdateButtons()
{
    BitBtn3->setEnabled(FList);
    BitBtn4->setEnabled(FList && FEntries.size() > 1);
    BitBtn5->setEnabled(OnTest && !Testing());
    BitBtn5->setText(Testing() ? QCoreApplication::translate("TSetupFrm", "Testing...")
                               : QCoreApplication::translate("TSetupFrm", "Test"));
    BitBtn6->setEnabled(OnSignIn && !SigningIn());
}

void TSetupFrm::ShowResultText(const QString& Text)
{
    Label12->setText(Text);
    Label12->setVisible(!Text.isEmpty());
}

void TSetupFrm::SetAccounts(std::vector<TAccountEdit> Accounts)
{
    if (Accounts.empty())
        Accounts.push_back(NewAccount());
    // Whatever was under way belongs to entries that are gone.
    FTestTag = -1;
    FSignInTag = -1;
    FEntries.clear();
    for (TAccountEdit& a : Accounts)
        FEntries.push_back(MakeEntry(std::move(a), FNextTag++));
    FList = true;
    FShown = 0;
    {
        const QSignalBlocker quiet(ComboBox4);
        ComboBox4->clear();
        for (std::size_t i = 0; i < FEntries.size(); ++i)
            ComboBox4->addItem(QString());
        ComboBox4->setCurrentIndex(0);
    }
    LoadShown();
}

std::vector<TAccountEdit> TSetupFrm::Accounts() const
{
    std::vector<TAccountEdit> accounts;
    accounts.reserve(FEntries.size());
    for (const TEntry& e : FEntries)
        accounts.push_back(e.Edit);
    accounts[FShown] = ShownEdit();
    return accounts;
}

int TSetupFrm::ShownAccount() const
{
    return FShown;
}

void TSetupFrm::SetIgnored(const QStringList& Texts)
{
    Label13->setText(Texts.join(QLatin1Char('\n')));
    Label13->setVisible(!Texts.isEmpty());
    Arrange();
}

void TSetupFrm::ComboBox4Change(int Index)
{
    if (Index < 0 || Index >= static_cast<int>(FEntries.size()) || Index == FShown)
        return;
    FEntries[FShown].Edit = ShownEdit();
    FShown = Index;
    LoadShown();
}

void TSetupFrm::BitBtn3Click(TObject*)
{
    if (!FList)
        return;
    FEntries[FShown].Edit = ShownEdit();
    FEntries.push_back(MakeEntry(NewAccount(), FNextTag++));
    FShown = static_cast<int>(FEntries.size()) - 1;
    {
        const QSignalBlocker quiet(ComboBox4);
        ComboBox4->addItem(QString());
        ComboBox4->setCurrentIndex(FShown);
    }
    LoadShown();
    // Where a new account's typing starts.
    Edit1->setFocus(Qt::OtherFocusReason);
}

void TSetupFrm::BitBtn4Click(TObject*)
{
    if (!FList || FEntries.size() < 2)
        return;
    // A test of the removed entry goes on until the main window answers
    // (one test at a time); its result is dropped then, as its tag is gone.
    // Its sign-in ends now: the browser's answer has nowhere to go, and
    // another entry may sign in.
    if (FSignInTag == FEntries[FShown].Tag)
        CancelSignIn();
    FEntries.erase(FEntries.begin() + FShown);
    FShown = std::min(FShown, static_cast<int>(FEntries.size()) - 1);
    {
        const QSignalBlocker quiet(ComboBox4);
        ComboBox4->removeItem(ComboBox4->currentIndex());
        ComboBox4->setCurrentIndex(FShown);
    }
    LoadShown();
    // The focus may have been on Remove, which a last account disables.
    if (!BitBtn4->isEnabled())
        ComboBox4->setFocus(Qt::OtherFocusReason);
}

void TSetupFrm::BitBtn5Click(TObject*)
{
    if (!OnTest || Testing())
        return;
    const TAccountEdit shown = ShownEdit();
    FTestTag = FEntries[FShown].Tag;
    ShowResultText(QCoreApplication::translate("TSetupFrm", "Testing..."));
    UpdateButtons();
    Arrange();
    // The main window may answer at once, from inside the call.
    const auto onTest = OnTest;
    try {
        onTest(shown.Settings, shown.Password);
    } catch (...) {
        // No test is under way when it could not start.
        if (Testing()) {
            FTestTag = -1;
            ShowResultText(QString());
            UpdateButtons();
            Arrange();
        }
        throw;
    }
}

void TSetupFrm::ShowTestResult(const QString& Text)
{
    if (!Testing())
        return;
    const int tested = FTestTag;
    FTestTag = -1;
    if (FEntries[FShown].Tag == tested)
        ShowResultText(Text);
    UpdateButtons();
    Arrange();
}

void TSetupFrm::CancelTest()
{
    if (!Testing())
        return;
    FTestTag = -1;
    ShowResultText(QString());
    UpdateButtons();
    Arrange();
    if (const auto onCancel = OnTestCancel)
        onCancel();
}

void TSetupFrm::BitBtn1Click(TObject*)
{
    if (static_cast<int>(FEntries.size()) > MaxAccounts) {
        MessageDlg(QCoreApplication::translate("TSetupFrm", "Vantrel checks at most %1 accounts. Remove some "
                                                            "before you confirm.")
                       .arg(MaxAccounts),
                   mtWarning, mbOK, 0);
        return;
    }
    CancelTest();
    CancelSignIn();
    SetModalResult(mrOk);
}

void TSetupFrm::BitBtn2Click(TObject*)
{
    CancelTest();
    CancelSignIn();
    SetModalResult(mrCancel);
}

int TSetupFrm::ShowModal()
{
    UpdateButtons();
    const int result = TForm::ShowModal();
    CancelTest();
    CancelSignIn();
    return result;
}

void TSetupFrm::SetOnlineAccounts(std::vector<TOnlineAccountChoice> Choices)
{
    // The list may come while the user edits: the choice as it stands is
    // kept, and no other control is touched.
    const TAuthMethod auth = ShownAuth();
    const QString goa = auth == authGOA ? ShownGoaAccount() : FEntries[FShown].Edit.Settings.GoaAccount;
    FOnline = std::move(Choices);
    LoadAuthChoices(auth, goa);
    Arrange();
}

void TSetupFrm::LoadAuthChoices()
{
    const TAccountSettings& a = FEntries[FShown].Edit.Settings;
    LoadAuthChoices(a.Auth, a.GoaAccount);
}

void TSetupFrm::LoadAuthChoices(TAuthMethod Auth, const QString& GoaAccount)
{
    const QSignalBlocker quiet(ComboBox5);
    ComboBox5->clear();
    ComboBox5->addItem(QCoreApplication::translate("TSetupFrm", "Password"), int(authPassword));
    // The name of the protocol is the same in every language.
    ComboBox5->addItem(QStringLiteral("OAuth2"), int(authOAuth2));
    int chosen = Auth == authOAuth2 ? 1 : 0;
    bool listed = false;
    for (const TOnlineAccountChoice& c : FOnline) {
        ComboBox5->addItem(QCoreApplication::translate("TSetupFrm", "Online account: %1").arg(c.Label),
                           int(authGOA));
        ComboBox5->setItemData(ComboBox5->count() - 1, c.Id, GoaRole);
        if (Auth == authGOA && c.Id == GoaAccount) {
            chosen = ComboBox5->count() - 1;
            listed = true;
        }
    }
    // An online account the desktop does not offer now (removed, or its
    // service not running) is kept as it is, so that a confirmation loses
    // nothing.
    const bool known = listed || std::any_of(FOnline.begin(), FOnline.end(), [&GoaAccount](const TOnlineAccountChoice& c) {
                           return c.Id == GoaAccount;
                       });
    if (!known && (Auth == authGOA || !GoaAccount.isEmpty())) {
        ComboBox5->addItem(QCoreApplication::translate("TSetupFrm", "Online account: %1 (not found)").arg(GoaAccount),
                           int(authGOA));
        ComboBox5->setItemData(ComboBox5->count() - 1, GoaAccount, GoaRole);
        if (Auth == authGOA)
            chosen = ComboBox5->count() - 1;
    }
    ComboBox5->setCurrentIndex(chosen);
}

TAuthMethod TSetupFrm::ShownAuth() const
{
    const int auth = ComboBox5->currentData(AuthRole).toInt();
    return auth == authOAuth2 || auth == authGOA ? static_cast<TAuthMethod>(auth) : authPassword;
}

QString TSetupFrm::ShownGoaAccount() const
{
    return ComboBox5->currentData(GoaRole).toString();
}

void TSetupFrm::UpdateAuthControls()
{
    const TAuthMethod auth = ShownAuth();
    // An online account gives the mailbox; its port stays the user's.
    for (QWidget* w : std::initializer_list<QWidget*>{Edit1, Edit2, ComboBox1, ComboBox3})
        w->setEnabled(auth != authGOA);
    // Only a password account's password is used.
    Edit3->setEnabled(auth == authPassword);
    const bool oauth = auth == authOAuth2;
    for (QWidget* w : std::initializer_list<QWidget*>{Label16, Edit7, Label17, Edit8, Label18, Edit9, BitBtn6})
        w->setVisible(oauth);
    ShowSignInState();
}

void TSetupFrm::ShowSignInState()
{
    if (ShownAuth() != authOAuth2) {
        Label15->clear();
        Label15->hide();
        return;
    }
    const TEntry& e = FEntries[FShown];
    QString text;
    if (FSignInTag >= 0 && FSignInTag == e.Tag) {
        text = QCoreApplication::translate("TSetupFrm", "Signing in...");
    } else if (!e.SignInText.isEmpty()) {
        text = e.SignInText;
    } else {
        const TAccountSettings now = ShownEdit().Settings;
        // A stored token counts while what it is bound to is as it was.
        const bool signedIn = e.Edit.SignedIn
                              || (e.Edit.HasStoredToken && e.Handed.Auth == authOAuth2 && SameSignIn(e.Handed, now));
        text = signedIn ? QCoreApplication::translate("TSetupFrm", "Signed in")
                        : QCoreApplication::translate("TSetupFrm", "Not signed in");
    }
    Label15->setText(text);
    Label15->show();
}

void TSetupFrm::SignInSettingsChanged()
{
    TEntry& e = FEntries[FShown];
    const TAccountSettings now = ShownEdit().Settings;
    if (e.Edit.SignedIn && !SameSignIn(e.SignInFor, now)) {
        e.Edit.RefreshToken.clear();
        e.Edit.SignedIn = false;
    }
    // The last answer was about the settings before.
    e.SignInText.clear();
    ShowSignInState();
    Arrange();
}

void TSetupFrm::FillFromPreset()
{
    if (!PresetForServer)
        return;
    TEntry& e = FEntries[FShown];
    const QString server = Edit1->text();
    const std::optional<TOAuthPreset> before = PresetForServer(e.PresetServer);
    const std::optional<TOAuthPreset> now = PresetForServer(server);
    QLineEdit* const fields[] = {Edit7, Edit8, Edit9};
    for (int i = 0; i < 3; ++i) {
        if (e.Typed[i])
            continue;
        const QString text = fields[i]->text();
        // Empty, or what the server before filled in: the field follows
        // the server.
        if (!text.isEmpty() && text != PresetField(before, i))
            continue;
        const QString value = PresetField(now, i);
        if (value != text)
            fields[i]->setText(value);
    }
    e.PresetServer = server;
}

void TSetupFrm::ComboBox5Change(int)
{
    if (FLoading)
        return;
    TEntry& e = FEntries[FShown];
    const TAuthMethod auth = ShownAuth();
    // A new refresh token is kept for OAuth2 alone.
    if (auth != authOAuth2 && e.Edit.SignedIn) {
        e.Edit.RefreshToken.clear();
        e.Edit.SignedIn = false;
    }
    e.SignInText.clear();
    if (auth == authGOA) {
        const QString id = ShownGoaAccount();
        const auto choice = std::find_if(FOnline.begin(), FOnline.end(),
                                         [&id](const TOnlineAccountChoice& c) { return c.Id == id; });
        if (choice != FOnline.end()) {
            // The protocol before the security, as LoadShown: their change
            // moves a standard port along.
            ComboBox3->setCurrentIndex(mpIMAP);
            ComboBox1->setCurrentIndex(choice->Security == secStartTls || choice->Security == secTls
                                           ? choice->Security
                                           : secNone);
            Edit1->setText(choice->Server);
            Edit2->setText(choice->UserName);
        }
    } else if (auth == authOAuth2) {
        FillFromPreset();
    }
    UpdateAuthControls();
    RefreshListTexts();
    Arrange();
}

int TSetupFrm::IndexOfTag(int Tag) const
{
    for (int i = 0; i < static_cast<int>(FEntries.size()); ++i)
        if (FEntries[i].Tag == Tag)
            return i;
    return -1;
}

void TSetupFrm::BitBtn6Click(TObject*)
{
    if (!OnSignIn || SigningIn() || ShownAuth() != authOAuth2)
        return;
    TEntry& e = FEntries[FShown];
    const TAccountSettings settings = ShownEdit().Settings;
    e.SignInFor = settings;
    e.SignInText.clear();
    FSignInTag = e.Tag;
    UpdateButtons();
    ShowSignInState();
    Arrange();
    // The main window may answer at once, from inside the call.
    const auto onSignIn = OnSignIn;
    try {
        onSignIn(settings);
    } catch (...) {
        // No sign-in is under way when it could not start.
        if (SigningIn()) {
            FSignInTag = -1;
            UpdateButtons();
            ShowSignInState();
            Arrange();
        }
        throw;
    }
}

void TSetupFrm::ShowSignInResult(const QString& RefreshToken, const QString& Text)
{
    if (!SigningIn())
        return;
    const int index = IndexOfTag(FSignInTag);
    FSignInTag = -1;
    // The entry is gone: the token is dropped with it.
    if (index >= 0) {
        TEntry& e = FEntries[static_cast<std::size_t>(index)];
        const TAccountSettings now = index == FShown ? ShownEdit().Settings : e.Edit.Settings;
        if (RefreshToken.isEmpty()) {
            e.SignInText = Text;
        } else if (now.Auth == authOAuth2 && SameSignIn(e.SignInFor, now)) {
            e.Edit.RefreshToken = RefreshToken;
            e.Edit.SignedIn = true;
            e.SignInText = Text;
        }
        // Otherwise the entry's issuer, client or mailbox changed while the
        // browser was open: the token is not for it.
    }
    UpdateButtons();
    ShowSignInState();
    Arrange();
}

void TSetupFrm::CancelSignIn()
{
    if (!SigningIn())
        return;
    FSignInTag = -1;
    UpdateButtons();
    ShowSignInState();
    Arrange();
    if (const auto onCancel = OnSignInCancel)
        onCancel();
}

// How the Setup dialog and the About box are laid out and drawn: every
// caption whole in small and large desktop fonts, nothing outside its
// window or on top of another control, the design's positions where the
// font leaves room for them, and glyphs drawn from the pictures made for the
// screen's density.

#include "About.h"
#include "Application.h"
#include "QtPrinters.h"
#include "Setup.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextDocumentFragment>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#include <ostream>

// Found by argument-dependent lookup: the Qt types live in the global
// namespace.
static void PrintTo(const QRect& r, std::ostream* os)
{
    *os << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}

static void PrintTo(const QPoint& p, std::ostream* os)
{
    *os << p.x() << "," << p.y();
}

static void PrintTo(const QSize& s, std::ostream* os)
{
    *os << s.width() << "x" << s.height();
}

namespace {

struct FontCase {
    const char* name;
    const char* family; // nullptr: the desktop's font as it is
    int pointSize;
    bool bold;
};

void PrintTo(const FontCase& c, std::ostream* os)
{
    *os << c.name;
}

class LayoutTest : public testing::Test {
protected:
    void SetUp() override
    {
        FSavedFont = QApplication::font();
        App = std::make_unique<TApplication>();
    }
    void TearDown() override
    {
        App.reset();
        QApplication::setFont(FSavedFont);
    }

    std::unique_ptr<TApplication> App;

private:
    QFont FSavedFont;
};

class LayoutFonts : public LayoutTest, public testing::WithParamInterface<FontCase> {
protected:
    void SetUp() override
    {
        LayoutTest::SetUp();
        const FontCase& c = GetParam();
        if (c.family) {
            QFont font(QString::fromLatin1(c.family), c.pointSize);
            font.setBold(c.bold);
            QApplication::setFont(font);
        }
    }
};

// The room a control's caption needs and the room it has, or nothing to
// check for controls without one.
struct Caption {
    QString text;
    QSize needed;
    QSize room;
};

std::optional<Caption> CaptionOf(QWidget* w)
{
    const QFontMetrics fm(w->font());
    auto textSize = [&fm](const QString& text) { return QSize(fm.horizontalAdvance(text), fm.height()); };
    if (auto* l = qobject_cast<QLabel*>(w); l && !l->text().isEmpty()) {
        const QSize room = l->contentsRect().size();
        // A link shows its text, not its markup.
        if (l->textFormat() == Qt::RichText && !l->wordWrap()) {
            const QString shown = QTextDocumentFragment::fromHtml(l->text()).toPlainText();
            return Caption{shown, textSize(shown), room};
        }
        if (!l->wordWrap())
            return Caption{l->text(), textSize(l->text()), room};
        // A wrapped text needs its longest word across and its lines down.
        int word = 0;
        for (const QString& w : l->text().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
            word = std::max(word, fm.horizontalAdvance(w));
        const QRect lines = fm.boundingRect(QRect(0, 0, room.width(), 1 << 20), Qt::TextWordWrap, l->text());
        return Caption{l->text(), QSize(word, lines.height()), room};
    }
    if (auto* c = qobject_cast<QCheckBox*>(w)) {
        QStyleOptionButton option;
        option.initFrom(c);
        option.text = c->text();
        const QRect text = c->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, c);
        return Caption{c->text(), textSize(c->text()), text.size()};
    }
    if (auto* g = qobject_cast<QGroupBox*>(w)) {
        // The style's room for the frame around the title comes on top.
        QSize needed = textSize(g->title()).expandedTo(g->minimumSizeHint());
        return Caption{g->title(), QSize(needed.width(), fm.height()), QSize(g->width(), g->contentsMargins().top())};
    }
    if (auto* b = qobject_cast<QPushButton*>(w))
        return Caption{b->text(), b->sizeHint(), b->size()};
    return std::nullopt;
}

// Every caption of form whole, every control inside its parent (the
// group box's inside the area below its title) and on top of no sibling.
void ExpectArranged(TForm* form)
{
    // The form's own controls, not the parts Qt builds them from.
    static const QRegularExpression ownName(
        QStringLiteral("^(Label|Edit|BitBtn|SpinEdit|SpeedButton|GroupBox|CheckBox|ComboBox|Image)[0-9]+$"));
    // A hidden one (a note without text) takes no room.
    QList<QWidget*> controls;
    for (QWidget* w : form->Widget()->findChildren<QWidget*>())
        if (ownName.match(w->objectName()).hasMatch() && !w->isHidden())
            controls << w;
    EXPECT_GE(controls.size(), 4);
    for (QWidget* w : controls) {
        const QString name = w->objectName();
        if (std::optional<Caption> c = CaptionOf(w)) {
            EXPECT_LE(c->needed.width(), c->room.width()) << name.toStdString() << " \"" << c->text.toStdString()
                                                          << "\" is clipped across";
            EXPECT_LE(c->needed.height(), c->room.height()) << name.toStdString() << " is clipped top or bottom";
        }
        // Edits, spin box and buttons at least as tall as their content asks.
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QToolButton*>(w) ||
            qobject_cast<QComboBox*>(w)) {
            EXPECT_GE(w->height(), w->sizeHint().height()) << name.toStdString();
        }
        // A choice wide enough for its longest entry.
        if (qobject_cast<QComboBox*>(w)) {
            EXPECT_GE(w->width(), w->sizeHint().width()) << name.toStdString() << " cuts its entries";
        }
        QWidget* parent = w->parentWidget();
        const QRect area = qobject_cast<QGroupBox*>(parent) ? parent->contentsRect() : parent->rect();
        EXPECT_TRUE(area.contains(w->geometry())) << name.toStdString() << " reaches outside its parent";
        for (QWidget* other : controls) {
            if (other->parentWidget() == parent && name < other->objectName() &&
                w->geometry().intersects(other->geometry()))
                ADD_FAILURE() << name.toStdString() << " overlaps " << other->objectName().toStdString();
        }
    }
}

// The Setup dialog's buttons stand in one column, right of every field.
void ExpectButtonColumn(TSetupFrm& form)
{
    int fieldsRight = 0;
    for (QWidget* field : std::initializer_list<QWidget*>{form.ComboBox4, form.Edit6, form.Edit1, form.Edit2, form.Edit3,
                                                         form.ComboBox5, form.ComboBox1, form.Edit5, form.ComboBox3})
        if (!field->isHidden())
            fieldsRight = std::max(fieldsRight, field->geometry().right());
    for (QPushButton* b : {form.BitBtn1, form.BitBtn2, form.BitBtn3, form.BitBtn4, form.BitBtn5, form.BitBtn6}) {
        EXPECT_EQ(b->x(), form.BitBtn3->x()) << b->objectName().toStdString();
        EXPECT_EQ(b->width(), form.BitBtn3->width()) << b->objectName().toStdString();
        EXPECT_GT(b->x(), fieldsRight) << b->objectName().toStdString();
    }
}

// The notification's box, then "Show sender and subject" and "Show the
// count on the icon" below it in one column, then when the sound plays.
void ExpectNotificationBoxes(TSetupFrm& form)
{
    EXPECT_EQ(form.CheckBox4->x(), form.CheckBox2->x());
    EXPECT_EQ(form.CheckBox5->x(), form.CheckBox2->x());
    EXPECT_GT(form.CheckBox2->y(), form.GroupBox1->geometry().bottom());
    EXPECT_GT(form.CheckBox4->y(), form.CheckBox2->geometry().bottom());
    EXPECT_GT(form.CheckBox5->y(), form.CheckBox4->geometry().bottom());
    EXPECT_GT(form.Label8->y(), form.CheckBox5->geometry().bottom());
    EXPECT_GT(form.ComboBox2->y(), form.CheckBox5->geometry().bottom());
}

TEST_P(LayoutFonts, SetupDialogShowsEveryCaptionWhole)
{
    TSetupFrm form(App.get());
    ExpectArranged(&form);
    // The labels, the account row's too, still end on one line, left of
    // the fields.
    const int right = form.Label1->geometry().right();
    for (QLabel* label :
         {form.Label2, form.Label3, form.Label6, form.Label7, form.Label10, form.Label11, form.Label14})
        EXPECT_EQ(label->geometry().right(), right) << label->text().toStdString();
    EXPECT_LT(right, form.Edit1->x());
    for (QWidget* field : {static_cast<QWidget*>(form.ComboBox1), static_cast<QWidget*>(form.Edit5),
                           static_cast<QWidget*>(form.ComboBox4), static_cast<QWidget*>(form.Edit6),
                           static_cast<QWidget*>(form.ComboBox5)})
        EXPECT_EQ(field->x(), form.Edit1->x()) << field->objectName().toStdString();
    // The account row is above the account's fields.
    EXPECT_LT(form.CheckBox3->geometry().bottom(), form.Edit1->y());
    ExpectButtonColumn(form);
    ExpectNotificationBoxes(form);
}

// A translation longer than the design's room widens the dialog for the
// boxes below the notification's too.
TEST_P(LayoutFonts, SetupDialogWidensForLongTextsOfTheSummaryAndCountBoxes)
{
    TSetupFrm form(App.get());
    const int narrowWidth = form.Widget()->width();
    form.CheckBox4->setText(QStringLiteral("Show who wrote each new message and what about, in the notification "
                                           "and in the menu"));
    form.CheckBox5->setText(QStringLiteral("Show on the tray icon how many messages are waiting, in all accounts "
                                           "together"));
    // Any change that arranges the dialog again.
    form.SetAccounts(std::vector<TAccountEdit>(1));
    ExpectArranged(&form);
    EXPECT_GT(form.Widget()->width(), narrowWidth);
    ExpectNotificationBoxes(form);
}

// Long names widen the list (and the dialog) rather than being cut; a
// long test result and what the reading of the file ignored wrap within
// the dialog, below the fields and at the bottom.
TEST_P(LayoutFonts, SetupDialogWithSeveralLongAccountsShowsEveryCaptionWhole)
{
    TSetupFrm form(App.get());
    const int narrowWidth = form.Widget()->width();
    std::vector<TAccountEdit> accounts(3);
    accounts[0].Settings.Name = QStringLiteral("The family's shared mailbox at the provider of the house");
    accounts[1].Settings.UserName = QStringLiteral("someone.with.a.long.name");
    accounts[1].Settings.Server = QStringLiteral("imap.a-provider-with-a-long-domain.example");
    accounts[2].Settings.Name = QStringLiteral("Work");
    form.OnTest = [](const TAccountSettings&, const QString&) {};
    form.SetAccounts(accounts);
    form.BitBtn5->click();
    form.ShowTestResult(QStringLiteral("Could not connect to the server: the connection was refused, "
                                       "or no program listens on the port that the settings name."));
    form.SetIgnored({QStringLiteral("[Account 23]: past the last account, never checked"),
                     QStringLiteral("[Account 4]: the protocol \"SMTP\" is not known; the account is read as POP3")});
    ASSERT_TRUE(form.Label12->isVisibleTo(form.Widget()));
    ASSERT_TRUE(form.Label13->isVisibleTo(form.Widget()));
    ExpectArranged(&form);
    EXPECT_GT(form.Widget()->width(), narrowWidth);
    EXPECT_EQ(form.Edit6->width(), form.ComboBox4->width()) << "the name field is as wide as the list";
    ExpectButtonColumn(form);
    // The result between the fields and the minutes, the ignored texts
    // below everything else.
    EXPECT_GT(form.Label12->y(), form.ComboBox3->geometry().bottom());
    EXPECT_LT(form.Label12->geometry().bottom(), form.SpinEdit1->y());
    EXPECT_GT(form.Label13->y(), form.ComboBox2->geometry().bottom());
    EXPECT_LE(form.Label13->geometry().bottom(), form.Widget()->height());
    // Every other account's name fits too, shown or not.
    for (int i = 0; i < form.ComboBox4->count(); ++i) {
        const QFontMetrics fm(form.ComboBox4->font());
        EXPECT_LT(fm.horizontalAdvance(form.ComboBox4->itemText(i)), form.ComboBox4->width())
            << form.ComboBox4->itemText(i).toStdString();
    }
}

// With OAuth2 the issuer, client id and scope rows, "Sign in..." and the
// sign-in's state show between the sign-in's choice and the security; a
// long online account's name widens the choice, a long state wraps.
TEST_P(LayoutFonts, SetupDialogWithOAuth2ShowsEveryCaptionWhole)
{
    TSetupFrm form(App.get());
    const int passwordHeight = form.Widget()->height();
    TAccountEdit oauth;
    oauth.Settings.Server = QStringLiteral("outlook.office365.com");
    oauth.Settings.Auth = authOAuth2;
    oauth.Settings.OAuthIssuer = QStringLiteral("https://login.microsoftonline.com/common/v2.0");
    oauth.Settings.OAuthClientId = QStringLiteral("0c9a5f7e-1b2d-4e6f-8a0b-2c4d6e8f0a1b");
    oauth.Settings.OAuthScope = QStringLiteral("https://outlook.office.com/IMAP.AccessAsUser.All offline_access");
    form.OnSignIn = [](const TAccountSettings&) {};
    form.SetOnlineAccounts({{QStringLiteral("account_1"), QStringLiteral("The family's mailbox at a provider with a long name"),
                             QStringLiteral("imap.example.test"), QStringLiteral("family"), secTls}});
    form.SetAccounts({oauth});
    form.BitBtn6->click();
    form.ShowSignInResult(QString(), QStringLiteral("Not signed in: the authorization server refused the sign-in: "
                                                    "the client id is not known to this organisation."));
    ASSERT_TRUE(form.Edit7->isVisibleTo(form.Widget()));
    ASSERT_TRUE(form.Label15->isVisibleTo(form.Widget()));
    ExpectArranged(&form);
    ExpectButtonColumn(form);
    EXPECT_GT(form.Widget()->height(), passwordHeight);
    const int right = form.Label1->geometry().right();
    for (QLabel* label : {form.Label14, form.Label16, form.Label17, form.Label18, form.Label6})
        EXPECT_EQ(label->geometry().right(), right) << label->text().toStdString();
    for (QWidget* field : std::initializer_list<QWidget*>{form.ComboBox5, form.Edit7, form.Edit8, form.Edit9,
                                                         form.Label15, form.ComboBox1})
        EXPECT_EQ(field->x(), form.Edit1->x()) << field->objectName().toStdString();
    EXPECT_EQ(form.BitBtn6->y(), form.ComboBox5->y());
    EXPECT_GT(form.Edit7->y(), form.ComboBox5->geometry().bottom());
    EXPECT_GT(form.Edit8->y(), form.Edit7->geometry().bottom());
    EXPECT_GT(form.Edit9->y(), form.Edit8->geometry().bottom());
    EXPECT_GT(form.Label15->y(), form.Edit9->geometry().bottom());
    EXPECT_GT(form.ComboBox1->y(), form.Label15->geometry().bottom());
    EXPECT_EQ(form.ComboBox5->width(), form.ComboBox1->width()) << "the choices are one width";
    // The long values' fields and the state reach to the buttons' right
    // edge.
    for (QWidget* w : std::initializer_list<QWidget*>{form.Edit7, form.Edit8, form.Edit9, form.Label15})
        EXPECT_EQ(w->geometry().right(), form.BitBtn6->geometry().right()) << w->objectName().toStdString();
}

TEST_P(LayoutFonts, AboutBoxShowsEveryCaptionWhole)
{
    TAboutFrm form(App.get());
    ExpectArranged(&form);
}

INSTANTIATE_TEST_SUITE_P(
    Fonts, LayoutFonts,
    testing::Values(FontCase{"Desktop", nullptr, 0, false}, FontCase{"Large", "DejaVu Sans", 16, false},
                    FontCase{"LargeBold", "DejaVu Serif", 14, true}),
    [](const testing::TestParamInfo<FontCase>& info) { return std::string(info.param.name); });

// Where the font and the screen leave the room, every control is where the
// design puts it, in pixels at 120 pixels per inch scaled to the screen.
// At 96 pixels per inch Qt's controls need more than the scaled design
// (these run on a denser screen, see CMakeLists.txt).
TEST_F(LayoutTest, WithASmallFontTheSetupDialogIsAsDesigned)
{
    QFont small(QStringLiteral("DejaVu Sans"));
    small.setPixelSize(7);
    QApplication::setFont(small);
    TSetupFrm form(App.get());
    // Qt's controls have least sizes of their own (a frame, margins): at
    // 96 pixels per inch the scaled design is smaller than those.
    if (form.Scale(24) < form.Edit1->sizeHint().height() || form.Scale(75) < form.BitBtn1->sizeHint().width())
        GTEST_SKIP() << "the screen's density leaves the controls no room for their design size";
    auto design = [&form](int l, int t, int w, int h) {
        return QRect(form.Scale(l), form.Scale(t), form.Scale(w), form.Scale(h));
    };
    // The account row: the list and Add, the name and Remove, then the
    // check box, which is taller than the design's in Qt's styles.
    EXPECT_EQ(form.ComboBox4->geometry(), design(96, 8, 185, 24));
    EXPECT_EQ(form.BitBtn3->geometry(), design(288, 8, 75, 25));
    EXPECT_EQ(form.Edit6->geometry(), design(96, 40, 185, 24));
    EXPECT_EQ(form.BitBtn4->geometry(), design(288, 40, 75, 25));
    EXPECT_EQ(form.CheckBox3->x(), form.Scale(96));
    EXPECT_GE(form.CheckBox3->y(), form.Scale(72));
    // The account's fields and OK and Cancel below it, 96 design pixels
    // lower than they were before there was the row.
    const int top = 96;
    EXPECT_EQ(form.Edit1->geometry(), design(96, top + 8, 185, 24));
    EXPECT_EQ(form.Edit2->geometry(), design(96, top + 40, 185, 24));
    EXPECT_EQ(form.Edit3->geometry(), design(96, top + 72, 185, 24));
    // The sign-in's choice right below the password.
    EXPECT_EQ(form.ComboBox5->geometry(), design(96, top + 104, 185, 24));
    EXPECT_EQ(form.BitBtn1->geometry(), design(288, top + 8, 75, 25));
    EXPECT_EQ(form.BitBtn2->geometry(), design(288, top + 40, 75, 25));
    auto across = [](QWidget* w) { return std::make_pair(w->x(), w->width()); };
    // Security and port below the password; the rows below moved down by
    // those two rows.
    EXPECT_EQ(across(form.ComboBox1), std::make_pair(form.Scale(96), form.Scale(185)));
    EXPECT_GE(form.ComboBox1->y(), form.Scale(top + 104));
    EXPECT_EQ(across(form.Edit5), std::make_pair(form.Scale(96), form.Scale(185)));
    EXPECT_GE(form.Edit5->y(), form.ComboBox1->geometry().bottom() + 1);
    EXPECT_GE(form.SpinEdit1->y(), form.Edit5->geometry().bottom() + 1);
    EXPECT_GE(form.SpinEdit1->y(), form.Scale(top + 168));
    // Test beside the protocol.
    EXPECT_EQ(across(form.BitBtn5), std::make_pair(form.Scale(288), form.Scale(75)));
    EXPECT_EQ(form.BitBtn5->y(), form.ComboBox3->y());
    EXPECT_EQ(form.SpinEdit1->x(), form.Scale(120));
    EXPECT_EQ(form.Label4->geometry().left(), form.Scale(8));
    EXPECT_EQ(form.Label5->geometry().left(), form.Scale(168));
    // The labels' right edges line up at 89, 7 pixels left of the edits.
    for (QLabel* label :
         {form.Label1, form.Label2, form.Label3, form.Label6, form.Label7, form.Label10, form.Label11, form.Label14})
        EXPECT_EQ(label->geometry().right() + 1, form.Scale(89)) << label->text().toStdString();
    // The choice, the spin box and the check box of Qt's styles are taller
    // than the design's at every density, so the rows below them, the group
    // box and the controls below its title may move down; across, all is as
    // designed.
    EXPECT_EQ(across(form.GroupBox1), std::make_pair(form.Scale(8), form.Scale(353)));
    EXPECT_GE(form.GroupBox1->y(), form.Scale(top + 136));
    EXPECT_EQ(form.CheckBox1->x(), form.Scale(8));
    EXPECT_EQ(across(form.Edit4), std::make_pair(form.Scale(8), form.Scale(273)));
    EXPECT_EQ(across(form.SpeedButton1), std::make_pair(form.Scale(288), form.Scale(25)));
    EXPECT_EQ(across(form.SpeedButton2), std::make_pair(form.Scale(320), form.Scale(25)));
    EXPECT_EQ(form.Widget()->width(), form.Scale(365));
}

TEST_F(LayoutTest, WithASmallFontTheAboutBoxIsAsDesigned)
{
    QFont small(QStringLiteral("DejaVu Sans"));
    small.setPixelSize(7);
    QApplication::setFont(small);
    TAboutFrm form(App.get());
    if (form.Scale(25) < form.BitBtn1->sizeHint().height() || form.Scale(75) < form.BitBtn1->sizeHint().width())
        GTEST_SKIP() << "the screen's density leaves the controls no room for their design size";
    // The two lines sit 8 design pixels lower than the design has them,
    // which puts the first right at the border.
    EXPECT_EQ(form.Label1->geometry().topLeft(), QPoint(form.Scale(50), form.Scale(8)));
    EXPECT_EQ(form.Label6->geometry().topLeft(), QPoint(form.Scale(50), form.Scale(32)));
    EXPECT_EQ(form.BitBtn1->geometry(), QRect(form.Scale(93), form.Scale(88), form.Scale(75), form.Scale(25)));
    EXPECT_EQ(form.Widget()->size(), QSize(form.Scale(260), form.Scale(118)));
}

QImage Picture(const QString& file)
{
    return QImage(QStringLiteral(":/pictures/") + file).convertToFormat(QImage::Format_ARGB32);
}

QImage Drawn(const QIcon& icon, int size, qreal ratio, QIcon::Mode mode = QIcon::Normal)
{
    return icon.pixmap(QSize(size, size), ratio, mode).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The same picture: the same size and every pixel alike, but for the
// rounding of a pixmap's premultiplied colours.
testing::AssertionResult SamePicture(const QImage& drawn, const QImage& file)
{
    if (drawn.size() != file.size())
        return testing::AssertionFailure() << "drawn " << drawn.width() << "x" << drawn.height() << ", the file is "
                                           << file.width() << "x" << file.height();
    for (int y = 0; y < file.height(); ++y) {
        for (int x = 0; x < file.width(); ++x) {
            const QRgb a = drawn.pixel(x, y);
            const QRgb b = file.pixel(x, y);
            const int alpha = std::abs(qAlpha(a) - qAlpha(b));
            const int colour = qAlpha(b) == 0 ? 0
                                              : std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                                          std::abs(qBlue(a) - qBlue(b))});
            // Premultiplying a faint pixel loses most of its colour's bits.
            const int allowed = qAlpha(b) < 64 ? 16 : 2;
            if (alpha > 1 || colour > allowed)
                return testing::AssertionFailure() << "pixel " << x << "," << y << " is #" << std::hex << a
                                                   << ", the file's #" << b;
        }
    }
    return testing::AssertionSuccess();
}

// A glyph at its size is the picture drawn for that size, on a normal and
// on a double-density screen, never one scaled from another; so is its
// disabled state.
void ExpectSharpGlyph(QAbstractButton* button, const QString& picture)
{
    const int size = button->iconSize().width();
    const QIcon icon = button->icon();
    for (const char* variant : {"", "@2x", "-disabled", "-disabled@2x"}) {
        const QString file = picture + QString::fromLatin1(variant) + QStringLiteral(".png");
        const qreal ratio = file.contains(QLatin1Char('@')) ? 2.0 : 1.0;
        const QIcon::Mode mode = file.contains(QLatin1String("disabled")) ? QIcon::Disabled : QIcon::Normal;
        EXPECT_TRUE(SamePicture(Drawn(icon, size, ratio, mode), Picture(file))) << file.toStdString();
    }
}

TEST_F(LayoutTest, TheGlyphsAreDrawnFromThePicturesForTheScreensDensity)
{
    TSetupFrm setup(App.get());
    ExpectSharpGlyph(setup.BitBtn1, QStringLiteral("ok"));
    ExpectSharpGlyph(setup.BitBtn2, QStringLiteral("cancel"));
    ExpectSharpGlyph(setup.SpeedButton1, QStringLiteral("browse"));
    ExpectSharpGlyph(setup.SpeedButton2, QStringLiteral("play"));
    TAboutFrm about(App.get());
    ExpectSharpGlyph(about.BitBtn1, QStringLiteral("ok"));
}

TEST_F(LayoutTest, TheAboutImageIsTheHaveMailPictureForTheScreensDensity)
{
    TAboutFrm about(App.get());
    const QPixmap shown = about.Image1->pixmap();
    const qreal ratio = about.Widget()->devicePixelRatioF();
    const int pixels = qRound(32 * ratio);
    EXPECT_EQ(shown.devicePixelRatio(), ratio);
    EXPECT_EQ(shown.size(), QSize(pixels, pixels));
    EXPECT_TRUE(SamePicture(shown.toImage().convertToFormat(QImage::Format_ARGB32),
                            Picture(QStringLiteral("havemail-%1.png").arg(pixels))));
    EXPECT_GE(about.Image1->width(), 32);
}

} // namespace

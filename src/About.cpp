#include "About.h"

#include "Messages.h"
#include "Pictures.h"
#include "Timer.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

TAboutFrm* AboutFrm = nullptr;

namespace {

// The icon is drawn at its own size in device-independent pixels, from the
// picture made for the screen's density (the 64-pixel one on a
// double-density screen), never stretched from another.
constexpr int IconSize = 32;
constexpr int ButtonGlyph = 18;
constexpr int CloseAfter = 45000; // milliseconds
// The text keeps this much room from the box's top border (design
// pixels), where the design puts its first line right at the border.
constexpr int TextMargin = 8;
// Where the project lives.
const QString ProjectAddress = QStringLiteral("https://vantrel.example.org/");

} // namespace

TAboutFrm::TAboutFrm(TComponent* AOwner) : TForm(AOwner)
{
    Name = QStringLiteral("AboutFrm");
    SetCaption(QCoreApplication::translate("TAboutFrm", "About"));
    SetDialogFrame();
    Position = poScreenCenter;
    QWidget* form = Widget();

    Image1 = new QLabel(form);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setAlignment(Qt::AlignCenter);
    const qreal ratio = form->screen() ? form->screen()->devicePixelRatio() : form->devicePixelRatioF();
    Image1->setPixmap(LoadPicture(QStringLiteral("havemail")).pixmap(QSize(IconSize, IconSize), ratio));

    Label1 = new QLabel(QStringLiteral("Vantrel V.1.0"), form);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label6 = new QLabel(QCoreApplication::translate("TAboutFrm", "A small tray mail checker"), form);
    Label6->setObjectName(QStringLiteral("Label6"));
    Label2 = new QLabel(QCoreApplication::translate("TAboutFrm", "Licensed under the MIT licence"), form);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setTextFormat(Qt::PlainText);
    // The desktop's browser opens the link (QDesktopServices, xdg-open);
    // the address is ours, never text from outside.
    Label3 = new QLabel(QStringLiteral("<a href=\"%1\">%1</a>").arg(ProjectAddress), form);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setTextFormat(Qt::RichText);
    Label3->setTextInteractionFlags(Qt::TextBrowserInteraction);
    Label3->setOpenExternalLinks(true);

    BitBtn1 = new QPushButton(QCoreApplication::translate("TAboutFrm", "OK"), form);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setIcon(LoadPicture(QStringLiteral("ok")));
    BitBtn1->setIconSize(QSize(ButtonGlyph, ButtonGlyph));
    QObject::connect(BitBtn1, &QPushButton::clicked, form,
                     [this] { platform::GuardedDispatch([this] { SetModalResult(mrOk); }); });
    CancelButton = BitBtn1;
    BitBtn1->setFocus();

    Timer1 = new TTimer(this);
    Timer1->Name = QStringLiteral("Timer1");
    Timer1->SetInterval(CloseAfter);
    Timer1->OnTimer = [this](TObject* Sender) { Timer1Timer(Sender); };

    Arrange();
}

void TAboutFrm::Arrange()
{
    // Design rectangles, scaled, moved by what grew before them and grown
    // by what their content needs; the two lines are as wide as their text.
    const int imageGrow = std::max(0, IconSize - Scale(33));
    Image1->setGeometry(Scale(5), Scale(8), Scale(33) + imageGrow, Scale(33) + imageGrow);

    const QSize name = Label1->sizeHint();
    const int nameGrow = std::max(0, name.height() - Scale(16));
    Label1->setGeometry(Scale(50) + imageGrow, Scale(TextMargin), name.width(), Scale(16) + nameGrow);
    const QSize maker = Label6->sizeHint();
    const int makerGrow = std::max(0, maker.height() - Scale(16));
    Label6->setGeometry(Scale(50) + imageGrow, Scale(24 + TextMargin) + nameGrow, maker.width(),
                        Scale(16) + makerGrow);

    // The licence and the address under them, each a line of its own as
    // tall as its text, so that with a small font the button stays where
    // the design has it.
    QLabel* below = Label6;
    for (QLabel* line : {Label2, Label3}) {
        const QSize hint = line->sizeHint();
        line->setGeometry(Scale(50) + imageGrow, below->geometry().bottom() + 1 + Scale(2), hint.width(),
                          hint.height());
        below = line;
    }

    int right = 0;
    for (const QLabel* line : {Label1, Label6, Label2, Label3})
        right = std::max(right, line->geometry().right());
    const int width = std::max(Scale(260), right + 1 + Scale(10));
    const QSize hint = BitBtn1->sizeHint();
    const QSize buttonGrow(std::max(0, hint.width() - Scale(75)), std::max(0, hint.height() - Scale(25)));
    // The button stays 16 pixels or more below the text and the icon.
    const int above = std::max(Label3->geometry().bottom(), Image1->geometry().bottom()) + 1 + Scale(16);
    const int shift = std::max(0, above - Scale(88));
    // Centred where the design has it, and centred still in a wider box.
    BitBtn1->setGeometry(Scale(93) + (width - Scale(260) - buttonGrow.width()) / 2, Scale(88) + shift,
                         Scale(75) + buttonGrow.width(), Scale(25) + buttonGrow.height());

    Widget()->setFixedSize(width, Scale(118) + shift + buttonGrow.height());
}

void TAboutFrm::Timer1Timer(TObject*)
{
    Close();
}

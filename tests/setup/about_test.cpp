// The About box of the "About" command: what it shows, the ways it ends
// (its button, Esc, a close request, its own timer), that every command
// shows and frees a box of its own, and that the program's start-up
// instance never shows.

#include "setup_fixture.h"

#include "Timer.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QUrl>

namespace {

// What a box was like while it was up.
struct SeenAbout {
    TAboutFrm* box = nullptr;
    QPointer<QDialog> widget;
    QString caption, name, maker;
    bool iconShown = false;
    TComponent* timerOwner = nullptr;
    std::int64_t timerInterval = 0;
    bool timerEnabled = false;
};

SeenAbout Look(TAboutFrm* box)
{
    SeenAbout seen;
    seen.box = box;
    seen.widget = box->Widget();
    seen.caption = box->Caption();
    seen.name = Control<QLabel>(box, "Label1")->text();
    seen.maker = Control<QLabel>(box, "Label6")->text();
    seen.iconShown = !Control<QLabel>(box, "Image1")->pixmap().isNull();
    seen.timerOwner = box->Timer1->Owner();
    seen.timerInterval = box->Timer1->Interval();
    seen.timerEnabled = box->Timer1->Enabled();
    return seen;
}

} // namespace

enum class Ending { OkButton, EscKey, EnterKey, CloseRequest, Timer };

struct EndingCase {
    const char* name;
    Ending ending;
};

void PrintTo(const EndingCase& c, std::ostream* os)
{
    *os << c.name;
}

class AboutEnding : public SetupFixture, public testing::WithParamInterface<EndingCase> {};

// However the box ends, About1Click returns at once and the box is gone
// with its timer: no late tick can reach it.
TEST_P(AboutEnding, EndsTheBoxAndFreesIt)
{
    StartPastFirstRun();
    SeenAbout seen;
    WhenReady user([] { return Shown<TAboutFrm>() != nullptr; },
                   [&] {
                       TAboutFrm* box = Shown<TAboutFrm>();
                       seen = Look(box);
                       switch (GetParam().ending) {
                       case Ending::OkButton:
                           Control<QPushButton>(box, "BitBtn1")->click();
                           break;
                       case Ending::EscKey:
                           PressInForm(box, Qt::Key_Escape);
                           break;
                       case Ending::EnterKey:
                           PressInForm(box, Qt::Key_Return);
                           break;
                       case Ending::CloseRequest:
                           box->Widget()->close();
                           break;
                       case Ending::Timer:
                           // The tick that comes 45 seconds after the box
                           // was made.
                           box->Timer1->Tick();
                           break;
                       }
                   });
    Choose(Vantrel->About1);
    ASSERT_NE(seen.box, nullptr);
    EXPECT_EQ(seen.caption, QStringLiteral("About"));
    EXPECT_EQ(seen.name, QStringLiteral("Vantrel V.1.0"));
    EXPECT_FALSE(seen.maker.isEmpty());
    EXPECT_TRUE(seen.iconShown);
    EXPECT_EQ(seen.timerOwner, seen.box);
    EXPECT_EQ(seen.timerInterval, 45000);
    EXPECT_TRUE(seen.timerEnabled);
    EXPECT_TRUE(FormsOf<TAboutFrm>().empty()) << "the box is freed, and its timer with it";
    EXPECT_TRUE(seen.widget.isNull());
}

INSTANTIATE_TEST_SUITE_P(Ways, AboutEnding,
                         testing::Values(EndingCase{"OkButton", Ending::OkButton},
                                         EndingCase{"Esc", Ending::EscKey}, EndingCase{"Enter", Ending::EnterKey},
                                         EndingCase{"CloseRequest", Ending::CloseRequest},
                                         EndingCase{"Timer", Ending::Timer}),
                         [](const testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

using AboutTest = SetupFixture;

TEST_F(AboutTest, EveryAboutCommandShowsAndFreesABoxOfItsOwn)
{
    StartPastFirstRun();
    std::vector<QPointer<QDialog>> seen;
    for (int command = 0; command < 2; ++command) {
        WhenReady user([] { return Shown<TAboutFrm>() != nullptr; },
                       [&] {
                           EXPECT_EQ(FormsOf<TAboutFrm>().size(), 1u);
                           seen.push_back(Shown<TAboutFrm>()->Widget());
                           PressInForm(Shown<TAboutFrm>(), Qt::Key_Escape);
                       });
        Choose(Vantrel->About1);
        EXPECT_TRUE(FormsOf<TAboutFrm>().empty());
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].isNull());
    EXPECT_TRUE(seen[1].isNull());
    EXPECT_TRUE(FormsOf<TAboutFrm>().empty());
}

TEST_F(AboutTest, ASecondAboutWhileOneIsUpOpensAFurtherBoxOverIt)
{
    StartPastFirstRun();
    TAboutFrm* first = nullptr;
    TAboutFrm* second = nullptr;
    bool firstShownWithSecond = false;
    bool firstShownAfterSecond = false;
    WhenReady one([&] { return first == nullptr && Shown<TAboutFrm>() != nullptr; },
                  [&] {
                      first = Shown<TAboutFrm>();
                      // From the tray menu, which the box does not block.
                      Vantrel->About1->Action()->trigger();
                  });
    WhenReady two([&] { return first && Shown<TAboutFrm>() != nullptr && Shown<TAboutFrm>() != first; },
                  [&] {
                      second = Shown<TAboutFrm>();
                      firstShownWithSecond = first->Showing();
                      PressInForm(second, Qt::Key_Escape);
                  });
    WhenReady back([&] { return second && FormsOf<TAboutFrm>().size() == 1; },
                   [&] {
                       firstShownAfterSecond = first->Showing();
                       PressInForm(first, Qt::Key_Escape);
                   });
    Choose(Vantrel->About1);
    EXPECT_NE(second, nullptr);
    EXPECT_TRUE(firstShownWithSecond);
    EXPECT_TRUE(firstShownAfterSecond);
    EXPECT_TRUE(FormsOf<TAboutFrm>().empty());
}

TEST_F(AboutTest, TheStartUpInstanceIsNeverShown)
{
    // A settings file without keys: no first-start dialog.
    WriteSettings("");
    Start();
    Application->CreateForm(AboutFrm);
    RunQueued();
    ASSERT_NE(AboutFrm, nullptr);
    EXPECT_FALSE(AboutFrm->Showing());
    EXPECT_EQ(AboutFrm->Owner(), Application);
    // Its timer's Close keeps a box that is not shown hidden.
    AboutFrm->Timer1->Tick();
    QCoreApplication::processEvents();
    EXPECT_FALSE(AboutFrm->Showing());

    bool startUpShown = true;
    TAboutFrm* shown = nullptr;
    WhenReady user([] { return Shown<TAboutFrm>() != nullptr; },
                   [&] {
                       shown = Shown<TAboutFrm>();
                       startUpShown = AboutFrm->Showing();
                       PressInForm(shown, Qt::Key_Escape);
                   });
    Choose(Vantrel->About1);
    EXPECT_NE(shown, AboutFrm);
    EXPECT_FALSE(startUpShown);
    EXPECT_FALSE(AboutFrm->Showing());
    EXPECT_EQ(FormsOf<TAboutFrm>(), std::vector<TAboutFrm*>{AboutFrm}) << "the start-up instance lives on";
}

// The text keeps room from every border of the box, and the box and the
// Setup dialog keep the close button of their title bars.
TEST_F(AboutTest, TheTextKeepsAMarginAndTheTitleBarAClose)
{
    TAboutFrm box(Application);
    const QRect inside = box.Widget()->rect();
    for (const char* name : {"Label1", "Label6"}) {
        const QRect text = Control<QLabel>(&box, name)->geometry();
        EXPECT_GE(text.top() - inside.top(), 4) << name;
        EXPECT_GE(inside.right() - text.right(), 4) << name;
    }
    TSetupFrm setup(Application);
    for (TForm* form : {static_cast<TForm*>(&box), static_cast<TForm*>(&setup)}) {
        const Qt::WindowFlags flags = form->Widget()->windowFlags();
        EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint)) << form->Caption().toStdString();
        EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint)) << form->Caption().toStdString();
    }
}

// Stands in for the desktop's browser: the links the program opens.
class LinkRecorder : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> Opened;
public Q_SLOTS:
    void open(const QUrl& url) { Opened.push_back(url); }
};

// The box says the licence and where the project lives; a click on the
// address hands it to the desktop's opener (here the test's own, for
// https), and the lines sit inside the box above its button.
TEST_F(AboutTest, TheBoxSaysTheLicenceAndLinksToTheProject)
{
    StartPastFirstRun();
    LinkRecorder browser;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    QString licence, link;
    bool external = false, inside = false, aboveButton = false;
    WhenReady user([] { return Shown<TAboutFrm>() != nullptr; },
                   [&] {
                       TAboutFrm* box = Shown<TAboutFrm>();
                       auto* address = Control<QLabel>(box, "Label3");
                       licence = Control<QLabel>(box, "Label2")->text();
                       link = address->text();
                       external = address->openExternalLinks();
                       const QRect area = box->Widget()->rect();
                       const QRect button = Control<QPushButton>(box, "BitBtn1")->geometry();
                       inside = true;
                       aboveButton = true;
                       for (const char* name : {"Label2", "Label3"}) {
                           const QRect line = Control<QLabel>(box, name)->geometry();
                           inside = inside && area.contains(line);
                           aboveButton = aboveButton && line.bottom() < button.top();
                       }
                       // A click on the middle of the address.
                       const QPointF at(address->sizeHint().width() / 2.0, address->height() / 2.0);
                       const QPointF global = address->mapToGlobal(at);
                       QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                                         Qt::NoModifier);
                       QApplication::sendEvent(address, &press);
                       QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                                           Qt::NoModifier);
                       QApplication::sendEvent(address, &release);
                       PressInForm(box, Qt::Key_Escape);
                   });
    Choose(Vantrel->About1);
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    EXPECT_EQ(licence, QStringLiteral("Licensed under the MIT licence"));
    EXPECT_TRUE(link.contains(QStringLiteral("href=\"https://vantrel.example.org/\""))) << link.toStdString();
    EXPECT_TRUE(external);
    EXPECT_TRUE(inside);
    EXPECT_TRUE(aboveButton);
    EXPECT_EQ(browser.Opened, std::vector<QUrl>{QUrl(QStringLiteral("https://vantrel.example.org/"))});
}

#include "about_test.moc"

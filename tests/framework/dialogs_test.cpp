#include "FrameworkTest.h"

#include <QPushButton>

namespace {

const QString MissingSettings =
    QStringLiteral("You might want to enter the information\r\nin the Setup dialog box...");

enum class Answer { Enter, Return, Escape, ClickOk };

struct AnswerCase {
    const char* name;
    Answer answer;
};

class MessageDlgAnswers : public FrameworkTest, public testing::WithParamInterface<AnswerCase> {};
using MessageDlgTest = FrameworkTest;

TEST_P(MessageDlgAnswers, ErrorBoxClosesWithOk)
{
    SeenBox seen;
    const Answer answer = GetParam().answer;
    whenMessageBox([&](QMessageBox* box) {
        seen = describe(box);
        switch (answer) {
        case Answer::Enter:
            pressKey(box, Qt::Key_Enter);
            break;
        case Answer::Return:
            pressKey(box, Qt::Key_Return);
            break;
        case Answer::Escape:
            pressKey(box, Qt::Key_Escape);
            break;
        case Answer::ClickOk:
            box->buttons().at(0)->click();
            break;
        }
    });

    EXPECT_EQ(MessageDlg(MissingSettings, mtError, mbOK, 0), mrOk);

    ASSERT_TRUE(seen.seen);
    EXPECT_EQ(seen.caption, QStringLiteral("Error"));
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_EQ(seen.buttons, QStringList{QStringLiteral("OK")});
    // The Windows line break is a line break, not a stray character.
    EXPECT_EQ(seen.text, QStringLiteral("You might want to enter the information\nin the Setup dialog box..."));
    EXPECT_EQ(ActiveMessageBox(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Keys, MessageDlgAnswers,
                         testing::Values(AnswerCase{"Enter", Answer::Enter}, AnswerCase{"Return", Answer::Return},
                                         AnswerCase{"Escape", Answer::Escape},
                                         AnswerCase{"ClickOk", Answer::ClickOk}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessageDlgTest, MarkupIsShownAsText)
{
    SeenBox seen;
    whenMessageBox([&](QMessageBox* box) {
        seen = describe(box);
        pressKey(box, Qt::Key_Escape);
    });
    MessageDlg(QStringLiteral("-ERR <b>no</b> &amp; never"), mtError, mbOK, 0);
    EXPECT_EQ(seen.text, QStringLiteral("-ERR <b>no</b> &amp; never"));
}

// While a box is up, the main form is blocked and a window of no parent (the
// tray icon's menu) still takes clicks.
TEST_F(MessageDlgTest, ModalToTheMainFormOnly)
{
    TForm* main = nullptr;
    app->CreateForm(main);
    auto* mainButton = new QPushButton(QStringLiteral("main"), main->Widget());
    main->Widget()->resize(200, 100);
    main->Show();
    QWidget other;
    auto* otherButton = new QPushButton(QStringLiteral("other"), &other);
    other.resize(200, 100);
    other.show();
    int mainClicks = 0, otherClicks = 0;
    QObject::connect(mainButton, &QPushButton::clicked, [&] { ++mainClicks; });
    QObject::connect(otherButton, &QPushButton::clicked, [&] { ++otherClicks; });

    SeenBox seen;
    whenMessageBox([&](QMessageBox* box) {
        seen = describe(box);
        clickThroughWindow(mainButton);
        clickThroughWindow(otherButton);
        pressKey(box, Qt::Key_Enter);
    });
    MessageDlg(QStringLiteral("x"), mtError, mbOK, 0);

    EXPECT_EQ(seen.modality, Qt::WindowModal);
    EXPECT_EQ(seen.transientParent, main->Widget()->windowHandle());
    EXPECT_EQ(mainClicks, 0);
    EXPECT_EQ(otherClicks, 1);
    // Once the box is gone the main form takes clicks again.
    clickThroughWindow(mainButton);
    EXPECT_EQ(mainClicks, 1);
}

TEST_F(MessageDlgTest, TerminateEndsAnOpenBox)
{
    whenMessageBox([&](QMessageBox*) { app->Terminate(); });
    EXPECT_EQ(MessageDlg(QStringLiteral("x"), mtError, mbOK, 0), mrOk);
    EXPECT_TRUE(app->Terminated());
    EXPECT_EQ(ActiveMessageBox(), nullptr);
}

} // namespace

// The framework's default error report for exceptions that reach a dispatch.
#include "FrameworkTest.h"

#include "Exception.h"
#include "Timer.h"

#include <stdexcept>

namespace {

using ErrorReportTest = FrameworkTest;

// Answers the next box with OK and keeps what it showed; then ends Run.
SeenBox answerBoxThenTerminate(TApplication* app)
{
    auto seen = std::make_shared<SeenBox>();
    whenMessageBox([seen, app](QMessageBox* box) {
        *seen = describe(box);
        box->buttons().at(0)->click();
        app->Terminate();
    });
    app->Run();
    return *seen;
}

void expectReport(const SeenBox& seen, const QString& text)
{
    ASSERT_TRUE(seen.seen);
    EXPECT_EQ(seen.caption, QStringLiteral("Vantrel Test"));
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_EQ(seen.buttons, QStringList{QStringLiteral("OK")});
    EXPECT_EQ(seen.text, text);
}

TEST_F(ErrorReportTest, PostedMessageHandler)
{
    int dispatched = 0;
    platform::HWND wnd = platform::AllocateHWnd([&](platform::TMessage&) {
        ++dispatched;
        throw Exception(QStringLiteral("Unable to write to Vantrel.ini"));
    });
    platform::PostMessage(wnd, platform::WM_USER + 1, 0, 0);
    expectReport(answerBoxThenTerminate(app.get()), QStringLiteral("Unable to write to Vantrel.ini."));
    EXPECT_EQ(dispatched, 1);
    platform::DeallocateHWnd(wnd);
}

TEST_F(ErrorReportTest, TimerTick)
{
    TTimer timer(nullptr);
    timer.SetInterval(1);
    timer.OnTimer = [&](TObject*) {
        timer.SetEnabled(false);
        throw std::runtime_error("disk full");
    };
    expectReport(answerBoxThenTerminate(app.get()), QStringLiteral("disk full."));
}

class FailingCreateForm : public TForm {
public:
    explicit FailingCreateForm(TComponent* owner) : TForm(owner)
    {
        Visible = true;
        OnCreate = [this](TObject*) {
            createdBeforeFailure = true;
            throw Exception(QStringLiteral("Settings are broken"));
        };
    }
    bool createdBeforeFailure = false;
};

TEST_F(ErrorReportTest, FormCreateGoesOnAndShowsTheForm)
{
    SeenBox seen;
    bool formShownDuringReport = true;
    FailingCreateForm* form = nullptr;
    whenMessageBox([&](QMessageBox* box) {
        seen = describe(box);
        formShownDuringReport = form && form->Showing();
        pressKey(box, Qt::Key_Enter);
    });
    app->CreateForm(form);

    expectReport(seen, QStringLiteral("Settings are broken."));
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->createdBeforeFailure);
    EXPECT_FALSE(formShownDuringReport);
    EXPECT_TRUE(form->Showing());
    EXPECT_EQ(app->MainForm(), form);
}

} // namespace

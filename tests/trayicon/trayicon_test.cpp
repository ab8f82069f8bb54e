#include "Application.h"
#include "Cursor.h"
#include "Icon.h"
#include "PopupMenu.h"
#include "TrayIcon.h"
#include "TrayShellRecording.h"
#include "Watchdog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPixmap>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using platform::NIM_ADD;
using platform::NIM_DELETE;
using platform::NIM_MODIFY;
using platform::TrayShellRecording;

namespace {

QIcon Picture(Qt::GlobalColor color)
{
    QPixmap p(16, 16);
    p.fill(color);
    return QIcon(p);
}

QColor ColorOf(platform::HICON handle)
{
    const QIcon icon = platform::IconFromHandle(handle);
    if (icon.isNull())
        return QColor();
    return icon.pixmap(16, 16).toImage().pixelColor(8, 8);
}

class TrayIconTest : public testing::Test {
protected:
    void SetUp() override
    {
        auto recording = std::make_unique<TrayShellRecording>();
        Shell = recording.get();
        platform::InstallTrayShell(std::move(recording));
        Tray = new TTrayIcon(&Owner);
    }

    void TearDown() override
    {
        while (!Owner.Components().empty())
            delete Owner.Components().back();
        platform::InstallTrayShell(nullptr);
    }

    std::vector<std::uint32_t> Messages() const
    {
        std::vector<std::uint32_t> out;
        for (const auto& call : Shell->Calls)
            out.push_back(call.message);
        return out;
    }

    const platform::NOTIFYICONDATA& Last() const { return Shell->Calls.back().data; }

    // The hidden window, as the shell sees it in every record.
    platform::HWND Window() const { return Shell->Calls.front().data.hWnd; }

    // Returns control to the message loop, which dispatches what is posted.
    void Pump() { Application->ProcessMessages(); }

    Watchdog Dog{std::chrono::seconds(30)};
    TComponent Owner{nullptr};
    TTrayIcon* Tray = nullptr;
    TrayShellRecording* Shell = nullptr;
};

// --- Active --------------------------------------------------------------

struct ActiveCase {
    const char* name;
    std::vector<bool> writes;
    std::vector<std::uint32_t> expected;
};

class ActiveWrites : public TrayIconTest, public testing::WithParamInterface<ActiveCase> {};

TEST_P(ActiveWrites, ReachTheShellOnlyOnAChange)
{
    Tray->SetToolTip(QStringLiteral("tip"));
    for (bool value : GetParam().writes)
        Tray->SetActive(value);
    EXPECT_EQ(Messages(), GetParam().expected);
    EXPECT_EQ(Tray->Active(), GetParam().writes.back());
}

INSTANTIATE_TEST_SUITE_P(, ActiveWrites,
    testing::Values(ActiveCase{"TrueTwiceAddsOnce", {true, true}, {NIM_ADD}},
                    ActiveCase{"FalseWhileInactive", {false}, {}},
                    ActiveCase{"TrueThenFalse", {true, false}, {NIM_ADD, NIM_DELETE}},
                    ActiveCase{"FalseTwiceDeletesOnce", {true, false, false}, {NIM_ADD, NIM_DELETE}},
                    ActiveCase{"AgainAfterDelete", {true, false, true}, {NIM_ADD, NIM_DELETE, NIM_ADD}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrayIconTest, RecordCarriesTheWindowAndFixedFields)
{
    Tray->SetActive(true);
    ASSERT_EQ(Messages(), std::vector<std::uint32_t>{NIM_ADD});
    const auto& d = Last();
    EXPECT_EQ(d.cbSize, 88u);
    EXPECT_NE(d.hWnd, 0u);
    EXPECT_TRUE(platform::IsWindow(d.hWnd));
    EXPECT_EQ(d.uID, 0u);
    EXPECT_EQ(d.uFlags, 7u);
    EXPECT_EQ(d.uCallbackMessage, 1025u);
    EXPECT_EQ(d.hIcon, 0u);
    EXPECT_EQ(d.szTip, QString());
}

TEST_F(TrayIconTest, RefusedAddLeavesActiveAndLaterWritesStillModify)
{
    Shell->Answer = false;
    Tray->SetToolTip(QStringLiteral("a"));
    Tray->SetActive(true);
    EXPECT_TRUE(Tray->Active());
    Tray->SetToolTip(QStringLiteral("b"));
    EXPECT_EQ(Messages(), (std::vector<std::uint32_t>{NIM_ADD, NIM_MODIFY}));
}

// --- ToolTip -------------------------------------------------------------

struct ToolTipCase {
    const char* name;
    QString value;
    QString stored;
};

QString Repeat(const QString& s, int n)
{
    return s.repeated(n);
}

const QString Face = QString::fromUtf8("\xF0\x9F\x98\x80"); // U+1F600, a surrogate pair in UTF-16

class ToolTipCut : public TrayIconTest, public testing::WithParamInterface<ToolTipCase> {};

TEST_P(ToolTipCut, KeepsAtMost62CodePoints)
{
    Tray->SetActive(true);
    Tray->SetToolTip(GetParam().value);
    EXPECT_EQ(Tray->ToolTip(), GetParam().stored);
    ASSERT_EQ(Messages(), (std::vector<std::uint32_t>{NIM_ADD, NIM_MODIFY}));
    EXPECT_EQ(Last().szTip, GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(, ToolTipCut,
    testing::Values(
        ToolTipCase{"Ascii62Whole", Repeat("a", 62), Repeat("a", 62)},
        ToolTipCase{"Ascii63Cut", Repeat("a", 62) + "b", Repeat("a", 62)},
        ToolTipCase{"Ascii100Cut", Repeat("x", 100), Repeat("x", 62)},
        ToolTipCase{"TwoByteCharacters", Repeat(QString::fromUtf8("\xC3\xBC"), 70), Repeat(QString::fromUtf8("\xC3\xBC"), 62)},
        ToolTipCase{"ThreeByteCharacters", Repeat(QString::fromUtf8("\xE2\x82\xAC"), 63), Repeat(QString::fromUtf8("\xE2\x82\xAC"), 62)},
        ToolTipCase{"PairAsLastCharacterWhole", Repeat("a", 61) + Face, Repeat("a", 61) + Face},
        ToolTipCase{"PairAtTheCutKeptWhole", Repeat("a", 61) + Face + Face, Repeat("a", 61) + Face},
        ToolTipCase{"PairAfterTheCutDropped", Repeat("a", 62) + Face, Repeat("a", 62)},
        ToolTipCase{"OnlyPairs", Repeat(Face, 64), Repeat(Face, 62)},
        ToolTipCase{"Empty", QString(), QString()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrayIconTest, ToolTipWrittenWhileInactiveRidesOnTheNextAdd)
{
    Tray->SetToolTip(QStringLiteral("Hello"));
    EXPECT_TRUE(Shell->Calls.empty());
    Tray->SetActive(true);
    Pump();
    ASSERT_EQ(Messages(), std::vector<std::uint32_t>{NIM_ADD});
    EXPECT_EQ(Last().szTip, QStringLiteral("Hello"));
}

TEST_F(TrayIconTest, ActivationWithEmptyToolTipPostsOneRetipHandledFromTheLoop)
{
    Tray->SetActive(true);
    // Still inside the code that activated it: only the add.
    EXPECT_EQ(Messages(), std::vector<std::uint32_t>{NIM_ADD});
    Tray->Icon()->SetImage(Picture(Qt::red));
    EXPECT_EQ(Messages(), std::vector<std::uint32_t>{NIM_ADD});
    Pump();
    ASSERT_EQ(Messages(), (std::vector<std::uint32_t>{NIM_ADD, NIM_MODIFY}));
    EXPECT_EQ(ColorOf(Last().hIcon), QColor(Qt::red));
    Pump();
    Pump();
    EXPECT_EQ(Shell->Calls.size(), 2u);
}

TEST_F(TrayIconTest, EmptyToolTipWhileActiveModifiesAndPostsNothing)
{
    Tray->SetToolTip(QStringLiteral("tip"));
    Tray->SetActive(true);
    Tray->SetToolTip(QString());
    Pump();
    ASSERT_EQ(Messages(), (std::vector<std::uint32_t>{NIM_ADD, NIM_MODIFY}));
    EXPECT_EQ(Last().szTip, QString());
}

TEST_F(TrayIconTest, RetipWhileInactiveMakesNoShellCall)
{
    Tray->SetToolTip(QStringLiteral("tip"));
    Tray->SetActive(true);
    Tray->SetActive(false);
    const platform::HWND wnd = Window();
    Shell->Calls.clear();
    EXPECT_EQ(platform::SendMessage(wnd, WM_TRAYRETIP, 0, 0), 0);
    EXPECT_TRUE(Shell->Calls.empty());
    EXPECT_EQ(Tray->ToolTip(), QStringLiteral("tip"));
}

// --- Icon ----------------------------------------------------------------

TEST_F(TrayIconTest, IconWrites)
{
    Tray->SetToolTip(QStringLiteral("tip"));
    Tray->SetActive(true);
    Tray->Icon()->SetImage(Picture(Qt::blue));

    Tray->SetIcon(Tray->Icon());
    EXPECT_EQ(Messages(), std::vector<std::uint32_t>{NIM_ADD}) << "own icon: not even a modify";

    TIcon other;
    other.SetImage(Picture(Qt::green));
    Tray->SetIcon(&other);
    ASSERT_EQ(Messages(), (std::vector<std::uint32_t>{NIM_ADD, NIM_MODIFY}));
    EXPECT_EQ(ColorOf(Last().hIcon), QColor(Qt::green));
    other.SetImage(Picture(Qt::yellow));
    EXPECT_EQ(ColorOf(Tray->Icon()->Handle()), QColor(Qt::green)) << "the component keeps a copy";

    Tray->SetIcon(nullptr);
    ASSERT_EQ(Shell->Calls.size(), 3u);
    EXPECT_EQ(Last().hIcon, 0u);
    EXPECT_TRUE(Tray->Icon()->Empty());
}

TEST_F(TrayIconTest, IconWrittenWhileInactiveRidesOnTheNextAdd)
{
    TIcon other;
    other.SetImage(Picture(Qt::green));
    Tray->SetIcon(&other);
    EXPECT_TRUE(Shell->Calls.empty());
    Tray->SetToolTip(QStringLiteral("tip"));
    Tray->SetActive(true);
    ASSERT_EQ(Messages(), std::vector<std::uint32_t>{NIM_ADD});
    EXPECT_EQ(ColorOf(Last().hIcon), QColor(Qt::green));
}

// --- Mouse ---------------------------------------------------------------

struct MouseCase {
    const char* name;
    std::vector<platform::LPARAM> messages;
    int clicks;
    int doubleClicks;
    int rightClicks;
};

class MouseMessages : public TrayIconTest, public testing::WithParamInterface<MouseCase> {};

TEST_P(MouseMessages, BecomeEvents)
{
    int clicks = 0, doubles = 0, rights = 0;
    Tray->OnClick = [&](TObject* Sender) { EXPECT_EQ(Sender, Tray); ++clicks; };
    Tray->OnDblClick = [&](TObject* Sender) { EXPECT_EQ(Sender, Tray); ++doubles; };
    Tray->OnRightClick = [&](TObject*, TMouseButton, TShiftState, int, int) { ++rights; };
    Tray->SetToolTip(QStringLiteral("tip"));
    Tray->SetActive(true);
    // As the shell reports them: posted to the hidden window.
    for (platform::LPARAM m : GetParam().messages)
        ASSERT_TRUE(platform::PostMessage(Window(), WM_TRAYICON, 0, m));
    Pump();
    EXPECT_EQ(clicks, GetParam().clicks);
    EXPECT_EQ(doubles, GetParam().doubleClicks);
    EXPECT_EQ(rights, GetParam().rightClicks);
    EXPECT_EQ(Shell->Calls.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(, MouseMessages,
    testing::Values(
        MouseCase{"LeftRelease", {platform::WM_LBUTTONUP}, 1, 0, 0},
        MouseCase{"DoubleClickSequence", {platform::WM_LBUTTONUP, platform::WM_LBUTTONDBLCLK, platform::WM_LBUTTONUP}, 2, 1, 0},
        MouseCase{"RightReleaseWithoutMenu", {platform::WM_RBUTTONUP}, 0, 0, 1},
        MouseCase{"OtherMouseMessages",
                  {platform::WM_MOUSEMOVE, platform::WM_LBUTTONDOWN, platform::WM_RBUTTONDOWN,
                   platform::WM_RBUTTONDBLCLK, platform::WM_MBUTTONDOWN, platform::WM_MBUTTONUP},
                  0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrayIconTest, UnassignedEventsAreSkipped)
{
    Tray->SetToolTip(QStringLiteral("tip"));
    Tray->SetActive(true);
    for (platform::LPARAM m : {platform::WM_LBUTTONUP, platform::WM_LBUTTONDBLCLK, platform::WM_RBUTTONUP})
        EXPECT_EQ(platform::SendMessage(Window(), WM_TRAYICON, 0, m), 0);
}

TEST_F(TrayIconTest, OtherWindowMessagesGetTheDefaultHandling)
{
    Tray->SetToolTip(QStringLiteral("tip"));
    Tray->SetActive(true);
    EXPECT_EQ(platform::SendMessage(Window(), platform::WM_USER + 3, 5, 6), 0);
    EXPECT_EQ(platform::SendMessage(Window(), platform::WM_TIMER, 1, 0), 0);
    EXPECT_EQ(Shell->Calls.size(), 1u);
}

TEST_F(TrayIconTest, RightReleaseWithoutMenuFiresAtOnceWithTheCursor)
{
    platform::NoteHostCursorPos(QPoint(321, 123));
    bool markerHandled = false;
    const platform::HWND marker = platform::AllocateHWnd([&](platform::TMessage&) { markerHandled = true; });
    std::vector<std::string> seen;
    Tray->OnRightClick = [&](TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y) {
        EXPECT_EQ(Sender, Tray);
        EXPECT_EQ(Button, TMouseButton::mbRight);
        EXPECT_EQ(static_cast<int>(Button), 1);
        EXPECT_EQ(Shift, TShiftState());
        EXPECT_EQ(X, 321);
        EXPECT_EQ(Y, 123);
        EXPECT_FALSE(markerHandled) << "no menu: no message pumping";
        seen.push_back("right");
    };
    Tray->SetToolTip(QStringLiteral("tip"));
    Tray->SetActive(true);
    platform::PostMessage(marker, platform::WM_USER, 0, 0);
    platform::SendMessage(Window(), WM_TRAYICON, 0, platform::WM_RBUTTONUP);
    EXPECT_EQ(seen, std::vector<std::string>{"right"});
    platform::DeallocateHWnd(marker);
}

// The menu is closed from inside its own modal loop, as a user would: by
// Esc, or by choosing an item with the keyboard.
struct PopupCase {
    const char* name;
    int choose; // index of the item chosen, or -1 for Esc
    std::vector<std::string> expected;
};

class RightReleaseWithMenu : public TrayIconTest, public testing::WithParamInterface<PopupCase> {};

TEST_P(RightReleaseWithMenu, PopsUpAtTheCursorThenFiresOnRightClick)
{
    platform::NoteHostCursorPos(QPoint(321, 123));
    std::vector<std::string> seen;
    auto* menu = new TPopupMenu(&Owner);
    const char* captions[] = {"About", "-", "Check mail now"};
    for (const char* caption : captions) {
        auto* item = new TMenuItem(&Owner);
        item->SetCaption(QString::fromLatin1(caption));
        item->OnClick = [&seen, caption](TObject*) { seen.push_back(std::string("item ") + caption); };
        menu->Add(item);
    }
    Tray->SetPopupMenu(menu);
    Tray->OnRightClick = [&](TObject*, TMouseButton, TShiftState, int X, int Y) {
        EXPECT_EQ(X, 321);
        EXPECT_EQ(Y, 123);
        seen.push_back("right");
    };

    bool markerHandled = false;
    const platform::HWND marker = platform::AllocateHWnd([&](platform::TMessage&) { markerHandled = true; });
    QObject::connect(menu->Handle(), &QMenu::aboutToShow, [&] {
        EXPECT_TRUE(markerHandled) << "waiting messages go before the menu";
        seen.push_back("shown");
        QTimer::singleShot(0, [&] {
            QMenu* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_EQ(popup, menu->Handle());
            EXPECT_EQ(popup->pos(), QPoint(321, 123));
            if (GetParam().choose >= 0)
                popup->setActiveAction(menu->Items(GetParam().choose)->Action());
            QKeyEvent key(QEvent::KeyPress, GetParam().choose >= 0 ? Qt::Key_Return : Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(popup, &key);
        });
    });

    Tray->SetToolTip(QStringLiteral("tip"));
    Tray->SetActive(true);
    platform::PostMessage(marker, platform::WM_USER, 0, 0);
    platform::PostMessage(Window(), WM_TRAYICON, 0, platform::WM_RBUTTONUP);
    Pump();
    Pump();
    EXPECT_EQ(seen, GetParam().expected);
    platform::DeallocateHWnd(marker);
}

INSTANTIATE_TEST_SUITE_P(, RightReleaseWithMenu,
    testing::Values(PopupCase{"Dismissed", -1, {"shown", "right"}},
                    // The chosen item runs from the loop, after the popup has
                    // returned and OnRightClick has fired.
                    PopupCase{"ItemChosen", 2, {"shown", "right", "item Check mail now"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Destruction and design mode ------------------------------------------

struct LifeCase {
    const char* name;
    bool designing;
    std::function<void(TTrayIcon&)> steps;
    std::vector<std::uint32_t> beforeDestroy;
    std::vector<std::uint32_t> afterDestroy;
};

class Lifecycle : public TrayIconTest, public testing::WithParamInterface<LifeCase> {};

TEST_P(Lifecycle, ShellCalls)
{
    delete Tray;
    Shell->Calls.clear();
    Owner.SetDesigning(GetParam().designing);
    Tray = new TTrayIcon(&Owner);
    ASSERT_EQ(Tray->Designing(), GetParam().designing);
    GetParam().steps(*Tray);
    EXPECT_EQ(Messages(), GetParam().beforeDestroy);
    const auto before = Shell->Calls;
    delete Tray;
    Tray = nullptr;
    EXPECT_EQ(Messages(), GetParam().afterDestroy);
    if (Shell->Calls.size() > before.size() && !before.empty()) {
        // The delete names the same entry: window and uID never change.
        EXPECT_EQ(Last().hWnd, before.back().data.hWnd);
        EXPECT_EQ(Last().uID, 0u);
    }
    Owner.SetDesigning(false);
}

INSTANTIATE_TEST_SUITE_P(, Lifecycle,
    testing::Values(
        LifeCase{"DestroyedWhileActive", false,
                 [](TTrayIcon& t) { t.SetToolTip("tip"); t.SetActive(true); },
                 {NIM_ADD}, {NIM_ADD, NIM_DELETE}},
        LifeCase{"DestroyedAfterDeactivation", false,
                 [](TTrayIcon& t) { t.SetToolTip("tip"); t.SetActive(true); t.SetActive(false); },
                 {NIM_ADD, NIM_DELETE}, {NIM_ADD, NIM_DELETE}},
        LifeCase{"NeverActive", false, [](TTrayIcon& t) { t.SetToolTip("tip"); }, {}, {}},
        LifeCase{"ShowDesigningOutsideDesignModeIsNotStored", false,
                 [](TTrayIcon& t) { t.SetShowDesigning(true); EXPECT_FALSE(t.ShowDesigning()); }, {}, {}},
        LifeCase{"DesigningActiveAddsNothing", true,
                 [](TTrayIcon& t) { t.SetActive(true); EXPECT_TRUE(t.Active()); }, {}, {}},
        LifeCase{"DesigningShowDesigningAddsAndDestroyDeletes", true,
                 [](TTrayIcon& t) { t.SetToolTip("tip"); t.SetShowDesigning(true); t.SetShowDesigning(true); },
                 {NIM_ADD}, {NIM_ADD, NIM_DELETE}},
        LifeCase{"DesigningShowDesigningOff", true,
                 [](TTrayIcon& t) { t.SetToolTip("tip"); t.SetShowDesigning(true); t.SetShowDesigning(false); },
                 {NIM_ADD, NIM_DELETE}, {NIM_ADD, NIM_DELETE}},
        // ModifyIcon tests Active alone, in design mode too.
        LifeCase{"DesigningModifyFollowsActiveAlone", true,
                 [](TTrayIcon& t) { t.SetActive(true); t.SetToolTip("tip"); },
                 {NIM_MODIFY}, {NIM_MODIFY}},
        LifeCase{"DesigningShownButInactiveDoesNotModify", true,
                 [](TTrayIcon& t) { t.SetToolTip("a"); t.SetShowDesigning(true); t.SetToolTip("b"); },
                 {NIM_ADD}, {NIM_ADD, NIM_DELETE}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrayIconTest, DeleteSendsTheRecordAsLastFilled)
{
    Tray->SetToolTip(QStringLiteral("a"));
    Tray->SetActive(true);
    // Straight into the icon object: no writer runs, nothing refills.
    Tray->Icon()->SetImage(Picture(Qt::red));
    Tray->SetActive(false);
    ASSERT_EQ(Messages(), (std::vector<std::uint32_t>{NIM_ADD, NIM_DELETE}));
    EXPECT_EQ(Last().hIcon, 0u);
    EXPECT_EQ(Last().szTip, QStringLiteral("a"));
}

// --- Set-up as a form description applies it ------------------------------

struct SetUpCase {
    const char* name;
    QString designToolTip; // empty: the description sets none
};

class SetUpOrder : public TrayIconTest, public testing::WithParamInterface<SetUpCase> {};

TEST_P(SetUpOrder, EntryIsUpToDateOnceTheLoopRuns)
{
    const QString tip = GetParam().designToolTip;
    auto* menu = new TPopupMenu(&Owner);

    Tray->SetActive(true);                         // 1
    Tray->SetShowDesigning(false);                 // 2
    Tray->Icon()->SetImage(Picture(Qt::magenta));  // 3: straight into the icon
    if (!tip.isEmpty())
        Tray->SetToolTip(tip);                     // 4
    Tray->SetPopupMenu(menu);                      // 5

    ASSERT_GE(Shell->Calls.size(), 1u);
    EXPECT_EQ(Shell->Calls[0].message, NIM_ADD);
    EXPECT_EQ(Shell->Calls[0].data.hIcon, 0u);
    EXPECT_EQ(Shell->Calls[0].data.szTip, QString());
    if (tip.isEmpty()) {
        EXPECT_EQ(Messages(), std::vector<std::uint32_t>{NIM_ADD});
    } else {
        ASSERT_EQ(Messages(), (std::vector<std::uint32_t>{NIM_ADD, NIM_MODIFY}));
        EXPECT_EQ(Last().szTip, tip);
        EXPECT_EQ(ColorOf(Last().hIcon), QColor(Qt::magenta));
    }
    EXPECT_EQ(Shell->Menus[Window()], menu->Handle());

    Pump();                                        // 6
    EXPECT_EQ(Shell->Calls.back().message, NIM_MODIFY);
    EXPECT_EQ(Last().szTip, tip);
    EXPECT_EQ(ColorOf(Last().hIcon), QColor(Qt::magenta));
    EXPECT_EQ(Shell->Calls.size(), tip.isEmpty() ? 2u : 3u);

    const platform::HWND wnd = Window();
    delete Tray;
    Tray = nullptr;
    EXPECT_EQ(Shell->Menus.count(wnd), 0u);
}

INSTANTIATE_TEST_SUITE_P(, SetUpOrder,
    testing::Values(SetUpCase{"WithDesignToolTip", QStringLiteral("Vantrel")},
                    SetUpCase{"WithoutToolTip", QString()}),
    [](const auto& info) { return std::string(info.param.name); });

// The tooltip's second part, the attention state and the count ride on the
// same record as the tip and the picture: sent at once while active, kept
// while not, an unchanged value sends nothing, and a long second part is
// cut.
TEST_F(TrayIconTest, TheSecondPartTheAttentionAndTheCountGoWithTheRecord)
{
    Tray->SetToolTipDetail(QStringLiteral("Checked at 9:41"));
    Tray->SetAttention(true);
    Tray->SetCount(7);
    EXPECT_TRUE(Shell->Calls.empty());
    Tray->SetActive(true);
    ASSERT_EQ(Messages(), (std::vector<std::uint32_t>{NIM_ADD}));
    EXPECT_EQ(Last().szTipDetail, QStringLiteral("Checked at 9:41"));
    EXPECT_EQ(Last().dwState, platform::NIS_ATTENTION);
    EXPECT_EQ(Last().nCount, 7);
    EXPECT_EQ(Last().uFlags, platform::NIF_MESSAGE | platform::NIF_ICON | platform::NIF_TIP);

    Tray->SetAttention(true);
    Tray->SetToolTipDetail(QStringLiteral("Checked at 9:41"));
    Tray->SetCount(7);
    EXPECT_EQ(Shell->Calls.size(), 1u) << "unchanged values send nothing";

    Tray->SetAttention(false);
    ASSERT_EQ(Shell->Calls.size(), 2u);
    EXPECT_EQ(Shell->Calls.back().message, NIM_MODIFY);
    EXPECT_EQ(Last().dwState, 0u);
    EXPECT_EQ(Last().szTipDetail, QStringLiteral("Checked at 9:41"));
    EXPECT_EQ(Last().nCount, 7);

    Tray->SetCount(0);
    ASSERT_EQ(Shell->Calls.size(), 3u);
    EXPECT_EQ(Shell->Calls.back().message, NIM_MODIFY);
    EXPECT_EQ(Last().nCount, 0);
    EXPECT_EQ(Tray->Count(), 0);

    // Code points, as the tip's limit counts them: a pair is never split.
    const QString pair = QString::fromUtf8("\xF0\x9F\x93\xAC");
    Tray->SetToolTipDetail(QString(TTrayIcon::MaxToolTipDetail - 1, QLatin1Char('x')) + pair + pair);
    EXPECT_EQ(Tray->ToolTipDetail(), QString(TTrayIcon::MaxToolTipDetail - 1, QLatin1Char('x')) + pair);
    EXPECT_EQ(Last().szTipDetail, Tray->ToolTipDetail());
}

} // namespace

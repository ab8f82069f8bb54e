#include "Application.h"
#include "Exception.h"
#include "PopupMenu.h"
#include "Watchdog.h"

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

#include <stdexcept>

#include <string>
#include <vector>

namespace {

class PopupMenuTest : public testing::Test {
protected:
    void TearDown() override { platform::SetExceptionReporter({}); }

    TMenuItem* Item(const char* caption)
    {
        auto* item = new TMenuItem(&Owner);
        item->SetCaption(QString::fromLatin1(caption));
        item->OnClick = [this, caption](TObject* Sender) {
            EXPECT_EQ(Sender, FindItem(caption));
            Clicked.push_back(caption);
        };
        return item;
    }

    TMenuItem* FindItem(const char* caption)
    {
        for (int i = 0; i < Menu->Count(); ++i) {
            if (Menu->Items(i)->Caption() == QLatin1String(caption))
                return Menu->Items(i);
        }
        return nullptr;
    }

    Watchdog Dog{std::chrono::seconds(30)};
    TComponent Owner{nullptr};
    TPopupMenu* Menu = new TPopupMenu(&Owner);
    std::vector<std::string> Clicked;
};

TEST_F(PopupMenuTest, ItemsInOrderWithSeparators)
{
    for (const char* c : {"About", "-", "Shut down"})
        Menu->Add(Item(c));
    const QList<QAction*> actions = Menu->Handle()->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("About"));
    EXPECT_FALSE(actions[0]->isSeparator());
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_TRUE(actions[1]->text().isEmpty()) << "a separator shows no caption";
    EXPECT_EQ(Menu->Items(1)->Caption(), QStringLiteral("-"));
    EXPECT_EQ(actions[2]->text(), QStringLiteral("Shut down"));
}

TEST_F(PopupMenuTest, InsertPutsAnItemBeforeTheOneAtItsIndex)
{
    for (const char* c : {"About", "Shut down"})
        Menu->Add(Item(c));
    // At the top, in the middle, at the end (Count), and an item moved
    // within its own menu (the index counts without it).
    Menu->Insert(0, Item("first"));
    Menu->Insert(2, Item("-"));
    Menu->Insert(Menu->Count(), Item("last"));
    TMenuItem* moved = FindItem("first");
    Menu->Insert(3, moved);
    const std::vector<QString> expected{QStringLiteral("About"), QString(), QStringLiteral("Shut down"),
                                        QStringLiteral("first"), QStringLiteral("last")};
    std::vector<QString> items, actions;
    for (int i = 0; i < Menu->Count(); ++i)
        items.push_back(Menu->Items(i)->Action()->text());
    for (QAction* action : Menu->Handle()->actions())
        actions.push_back(action->text());
    EXPECT_EQ(items, expected);
    EXPECT_EQ(actions, expected) << "the platform's menu has the same order";
    EXPECT_TRUE(Menu->Items(1)->Action()->isSeparator());

    // From another menu: it leaves that one.
    TPopupMenu other(&Owner);
    TMenuItem* stranger = Item("stranger");
    other.Add(stranger);
    Menu->Insert(1, stranger);
    EXPECT_EQ(other.Count(), 0);
    EXPECT_TRUE(other.Handle()->actions().isEmpty());
    EXPECT_EQ(Menu->Items(1), stranger);

    // Out of range: nothing moves.
    TMenuItem* outside = Item("outside");
    EXPECT_THROW(Menu->Insert(Menu->Count() + 1, outside), std::out_of_range);
    EXPECT_THROW(Menu->Insert(-1, stranger), std::out_of_range);
    EXPECT_THROW(Menu->Insert(Menu->Count(), stranger), std::out_of_range) << "its own place counts once";
    EXPECT_EQ(Menu->Count(), 6);
    EXPECT_EQ(Menu->Items(1), stranger);

    // An inserted item runs like an added one.
    stranger->Action()->trigger();
    Application->ProcessMessages();
    EXPECT_EQ(Clicked, std::vector<std::string>{"stranger"});
    delete outside;
}

TEST_F(PopupMenuTest, ItemDestroyedLeavesItsMenu)
{
    TMenuItem* about = Item("About");
    Menu->Add(about);
    Menu->Add(Item("Shut down"));
    delete about;
    ASSERT_EQ(Menu->Count(), 1);
    EXPECT_EQ(Menu->Items(0)->Caption(), QStringLiteral("Shut down"));
    EXPECT_EQ(Menu->Handle()->actions().size(), 1);
}

TEST_F(PopupMenuTest, ChosenItemRunsFromTheLoopNotInsideTheChoice)
{
    Menu->Add(Item("About"));
    Menu->Add(Item("Check mail now"));
    FindItem("Check mail now")->Action()->trigger();
    EXPECT_TRUE(Clicked.empty());
    Application->ProcessMessages();
    EXPECT_EQ(Clicked, std::vector<std::string>{"Check mail now"});
}

TEST_F(PopupMenuTest, HandlerExceptionGoesToTheReporter)
{
    std::vector<QString> reported;
    platform::SetExceptionReporter([&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const Exception& ex) {
            reported.push_back(ex.Message());
        }
    });
    TMenuItem* item = Item("About");
    item->OnClick = [](TObject*) { throw Exception(QStringLiteral("boom")); };
    Menu->Add(item);
    item->Action()->trigger();
    EXPECT_NO_THROW(Application->ProcessMessages());
    EXPECT_EQ(reported, std::vector<QString>{QStringLiteral("boom")});
}

TEST_F(PopupMenuTest, ChoiceForADestroyedMenuIsDropped)
{
    TMenuItem* item = Item("About");
    Menu->Add(item);
    item->Action()->trigger();
    delete Menu;
    Application->ProcessMessages();
    EXPECT_TRUE(Clicked.empty());
    // The item outlives its menu and can still be destroyed.
    delete item;
}

} // namespace

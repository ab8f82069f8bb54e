/*
 * Plays the part of a menu host against an exported DBusMenu by calling its methods directly: a
 * test hands it a QMenu with setMenu, reads the layout with GetLayout and sends clicks through
 * Event or EventGroup. The layout has to be read first, because the ids that later events and
 * comparisons use come out of it. Edits to the menu are gathered until the Qt event loop runs, so
 * the tests make their changes, call processEvents and then look at what the signals carried.
 * Clicks wait for that loop in the same way.
 */
#include "Application.h"
#include "DBusMenu.h"
#include "PopupMenu.h"
#include "Watchdog.h"

#include <QAction>
#include <QCoreApplication>
#include <QHash>
#include <QMenu>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using platform::DBusMenu;
using platform::DBusMenuLayoutItem;

// One caption in both spellings: text is what the QAction gets, label what the host has to read.
// The name becomes the end of the test's name, so it must be unique and made of letters and
// digits.
struct LabelCase {
    const char* name;
    QString text;
    QString label;
};

class DBusMenuLabels : public testing::TestWithParam<LabelCase> {};

// Qt marks mnemonics with "&", dbusmenu with "_".
TEST_P(DBusMenuLabels, CarryTheMnemonicInDbusmenuSpelling)
{
    // Declared before the export, so it is destroyed after it and the export does not outlive its
    // menu here.
    QMenu menu;
    menu.addAction(GetParam().text);
    DBusMenu exported;
    exported.setMenu(&menu);
    DBusMenuLayoutItem root;
    // Parent 0 is the root of the menu, depth -1 asks for the whole tree, and an empty name list
    // asks for all properties.
    exported.GetLayout(0, -1, {}, root);
    ASSERT_EQ(root.children.size(), 1);
    EXPECT_EQ(root.children[0].properties.value(QStringLiteral("label")).toString(), GetParam().label);
}

// An underscore that is meant literally is doubled, since a single one would mark the next letter
// as the mnemonic: "check_now" goes out as "check__now". The doubled "&&" of Qt becomes one plain
// "&", which has no meaning in a dbusmenu label.
INSTANTIATE_TEST_SUITE_P(, DBusMenuLabels,
    testing::Values(LabelCase{"Plain", "Shut down", "Shut down"},
                    LabelCase{"Mnemonic", "&About", "_About"},
                    LabelCase{"LiteralAmpersand", "Mail && news", "Mail & news"},
                    LabelCase{"LiteralUnderscore", "check_now", "check__now"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DBusMenuExport, LayoutFollowsTheMenu)
{
    Watchdog dog(std::chrono::seconds(30));
    // On the heap, unlike the menus of the other tests, because it has to be destroyed while the
    // export is still alive.
    auto menu = std::make_unique<QMenu>();
    QAction* about = menu->addAction(QStringLiteral("About"));
    menu->addSeparator();
    QAction* check = menu->addAction(QStringLiteral("Check mail now"));
    check->setEnabled(false);

    DBusMenu exported;
    exported.setMenu(menu.get());
    std::vector<uint> updated;
    QObject::connect(&exported, &DBusMenu::LayoutUpdated, [&](uint revision, int) { updated.push_back(revision); });

    DBusMenuLayoutItem root;
    // The revision of this read is the baseline that the later announcement must exceed.
    const uint revision = exported.GetLayout(0, -1, {}, root);
    EXPECT_EQ(root.properties.value(QStringLiteral("children-display")).toString(), QStringLiteral("submenu"));
    ASSERT_EQ(root.children.size(), 3);
    EXPECT_EQ(root.children[1].properties.value(QStringLiteral("type")).toString(), QStringLiteral("separator"));
    EXPECT_FALSE(root.children[0].properties.contains(QStringLiteral("enabled"))) << "defaults are left out";
    // A missing key would give an invalid QVariant, which is not equal to QVariant(false), so this
    // proves that the property is present as well as its value.
    EXPECT_EQ(root.children[2].properties.value(QStringLiteral("enabled")), QVariant(false));

    // Only the asked-for properties; depth 0 gives no children.
    DBusMenuLayoutItem shallow;
    // The root has "children-display" but no "label", so a filter for "label" leaves its
    // properties empty.
    exported.GetLayout(0, 0, {QStringLiteral("label")}, shallow);
    EXPECT_TRUE(shallow.children.isEmpty());
    EXPECT_TRUE(shallow.properties.isEmpty());

    // Ids stay the same from one request to the next; a burst of changes is
    // announced once, with a new revision.
    const int aboutId = root.children[0].id;
    // No events are processed between these three edits, so they form one burst. One item goes and
    // one comes, so the count stays at 3 and the labels have to show the difference.
    menu->removeAction(check);
    menu->addAction(QStringLiteral("Shut down"));
    about->setText(QStringLiteral("About Vantrel"));
    QCoreApplication::processEvents();
    ASSERT_EQ(updated.size(), 1);
    EXPECT_GT(updated[0], revision);
    DBusMenuLayoutItem after;
    exported.GetLayout(0, -1, {}, after);
    ASSERT_EQ(after.children.size(), 3);
    EXPECT_EQ(after.children[0].id, aboutId);
    EXPECT_EQ(after.children[0].properties.value(QStringLiteral("label")).toString(), QStringLiteral("About Vantrel"));
    EXPECT_EQ(after.children[2].properties.value(QStringLiteral("label")).toString(), QStringLiteral("Shut down"));

    // A menu that goes leaves an empty layout.
    menu.reset();
    DBusMenuLayoutItem gone;
    // Nobody calls setMenu for the destroyed menu: the export must notice by itself that it is
    // gone, or this read would follow a dangling pointer.
    exported.GetLayout(0, -1, {}, gone);
    EXPECT_TRUE(gone.children.isEmpty());
}

// A host that has read the items learns later changes of their properties
// from ItemsPropertiesUpdated: a host that asks the layout again for its
// structure alone (the item types, as GNOME Shell's AppIndicator extension
// does) reads an item's label and state only once, when the item is new.
// A property back at its default, and so left out, is listed as removed.
TEST(DBusMenuExport, ChangedPropertiesOfKnownItemsAreAnnounced)
{
    Watchdog dog(std::chrono::seconds(30));
    QMenu menu;
    QAction* status = menu.addAction(QStringLiteral("Vantrel"));
    // Both items start disabled, so that afterwards one changes its text alone and the other its
    // enabled state alone.
    status->setEnabled(false);
    QAction* open = menu.addAction(QStringLiteral("Open mail"));
    open->setEnabled(false);
    DBusMenu exported;
    exported.setMenu(&menu);
    DBusMenuLayoutItem root;
    // This read makes the two items known to the host; it also yields the ids by which they are
    // found in the announcement.
    exported.GetLayout(0, -1, {}, root);
    ASSERT_EQ(root.children.size(), 2);
    const int statusId = root.children[0].id;
    const int openId = root.children[1].id;

    // The slot appends to both lists at once, so the same index in updated and removed belongs to
    // the same signal.
    std::vector<platform::DBusMenuItemList> updated;
    std::vector<platform::DBusMenuItemKeysList> removed;
    QObject::connect(&exported, &DBusMenu::ItemsPropertiesUpdated,
                     [&](const platform::DBusMenuItemList& props, const platform::DBusMenuItemKeysList& keys) {
                         updated.push_back(props);
                         removed.push_back(keys);
                     });
    status->setText(QStringLiteral("You have 3 message(s) waiting."));
    open->setEnabled(true);
    QCoreApplication::processEvents();

    ASSERT_EQ(updated.size(), 1u) << "one announcement for the burst";
    // Looked up by id, so the test does not depend on the order of the items in the announcement.
    QHash<int, QVariantMap> props;
    for (const platform::DBusMenuItem& item : updated[0])
        props.insert(item.id, item.properties);
    // Tested first because operator[] on a QHash would insert an empty map for an id that is not
    // there.
    ASSERT_TRUE(props.contains(statusId));
    EXPECT_EQ(props[statusId].value(QStringLiteral("label")).toString(),
              QStringLiteral("You have 3 message(s) waiting."));
    // The status line changed its text alone, yet its unchanged "enabled" is expected too, just as
    // "Open mail" below still brings its label: an announced item carries more than the property
    // that changed.
    EXPECT_EQ(props[statusId].value(QStringLiteral("enabled")), QVariant(false));
    ASSERT_TRUE(props.contains(openId));
    EXPECT_EQ(props[openId].value(QStringLiteral("label")).toString(), QStringLiteral("Open mail"));
    // Stays false when the removed list has no entry for "Open mail", so a missing entry fails the
    // test as well as a missing name.
    bool enabledRemoved = false;
    for (const platform::DBusMenuItemKeys& keys : removed[0]) {
        if (keys.id == openId)
            enabledRemoved = keys.properties.contains(QStringLiteral("enabled"));
        if (keys.id == statusId) {
            EXPECT_FALSE(keys.properties.contains(QStringLiteral("enabled"))) << "the status line is still disabled";
        }
    }
    EXPECT_TRUE(enabledRemoved) << "\"Open mail\" is enabled again: its \"enabled\" is removed";
}

// Items inserted above the others (as the program puts the lines of new
// mail above its own items): a host that reads the layout after the
// announcement sees them in their place, the items it knew keep their ids,
// and a click on an inserted one runs it.
TEST(DBusMenuExport, InsertedItemsAreAnnouncedAndExportedInTheirPlace)
{
    Watchdog dog(std::chrono::seconds(30));
    TComponent owner(nullptr);
    TPopupMenu menu(&owner);
    auto item = [&](const QString& caption) {
        auto* i = new TMenuItem(&owner);
        i->SetCaption(caption);
        return i;
    };
    for (const QString& caption : {QStringLiteral("About"), QStringLiteral("-"), QStringLiteral("Shut down")})
        menu.Add(item(caption));
    DBusMenu exported;
    exported.setMenu(menu.Handle());
    // Run before the signal is connected, so that an announcement still waiting from the set-up is
    // not counted with the later ones.
    QCoreApplication::processEvents();
    std::vector<uint> updated;
    QObject::connect(&exported, &DBusMenu::LayoutUpdated, [&](uint revision, int parent) {
        EXPECT_EQ(parent, 0);
        updated.push_back(revision);
    });
    DBusMenuLayoutItem before;
    const uint revision = exported.GetLayout(0, -1, {}, before);
    ASSERT_EQ(before.children.size(), 3);

    // The caption holds both special cases: "&&" is a literal ampersand and goes out as "&", and
    // the underscore is doubled, which gives "Ann: R&D__plan".
    TMenuItem* line = item(QStringLiteral("Ann: R&&D_plan"));
    int ran = 0;
    line->OnClick = [&](TObject*) { ++ran; };
    // The line goes to the top and the separator below it, so the three old items move from 0, 1,
    // 2 to 2, 3, 4.
    menu.Insert(0, line);
    menu.Insert(1, item(QStringLiteral("-")));
    QCoreApplication::processEvents();
    ASSERT_EQ(updated.size(), 1u);
    EXPECT_GT(updated[0], revision);

    DBusMenuLayoutItem after;
    // The read returns the revision that was announced: asking for the layout does not itself make
    // a new one.
    EXPECT_EQ(exported.GetLayout(0, -1, {}, after), updated[0]);
    ASSERT_EQ(after.children.size(), 5);
    EXPECT_EQ(after.children[0].properties.value(QStringLiteral("label")).toString(), QStringLiteral("Ann: R&D__plan"));
    EXPECT_EQ(after.children[1].properties.value(QStringLiteral("type")).toString(), QStringLiteral("separator"));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(after.children[i + 2].id, before.children[i].id);

    exported.Event(after.children[0].id, QStringLiteral("clicked"), QDBusVariant(0), 0);
    // The export's trigger, then the menu's posted command.
    QCoreApplication::processEvents();
    Application->ProcessMessages();
    EXPECT_EQ(ran, 1);

    // Removed again: announced, and gone from the layout.
    menu.Remove(line);
    // Remove has left the item alive, so the test destroys it, and does so before the loop gets to
    // announce the change.
    delete line;
    QCoreApplication::processEvents();
    ASSERT_EQ(updated.size(), 2u);
    EXPECT_GT(updated[1], updated[0]);
    DBusMenuLayoutItem removed;
    exported.GetLayout(0, -1, {}, removed);
    // Five less the removed line: the separator inserted with it stays.
    EXPECT_EQ(removed.children.size(), 4);
}

// A click is queued and runs from the Qt loop, so the host's call returns before any handler
// starts.
TEST(DBusMenuExport, ClickedRunsEnabledItemsFromTheLoop)
{
    Watchdog dog(std::chrono::seconds(30));
    QMenu menu;
    QAction* about = menu.addAction(QStringLiteral("About"));
    QAction* check = menu.addAction(QStringLiteral("Check mail now"));
    check->setEnabled(false);
    DBusMenu exported;
    exported.setMenu(&menu);
    DBusMenuLayoutItem root;
    exported.GetLayout(0, -1, {}, root);
    int aboutRan = 0, checkRan = 0;
    QObject::connect(about, &QAction::triggered, [&] { ++aboutRan; });
    QObject::connect(check, &QAction::triggered, [&] { ++checkRan; });

    // Of these three events just the first may count: the second is not a click, and the third is
    // a click on a disabled item.
    exported.Event(root.children[0].id, QStringLiteral("clicked"), QDBusVariant(0), 0);
    exported.Event(root.children[0].id, QStringLiteral("hovered"), QDBusVariant(0), 0);
    exported.Event(root.children[1].id, QStringLiteral("clicked"), QDBusVariant(0), 0);
    EXPECT_EQ(aboutRan, 0) << "not inside the D-Bus call";
    QCoreApplication::processEvents();
    EXPECT_EQ(aboutRan, 1);
    EXPECT_EQ(checkRan, 0) << "a disabled item does not run";

    // One known id and one that no item has. EventGroup returns the ids it could not find, and the
    // unknown one does not hold back the other, so aboutRan goes from 1 to 2.
    platform::DBusMenuEventList events{{root.children[0].id, QStringLiteral("clicked"), QDBusVariant(0), 0},
                                       {4711, QStringLiteral("clicked"), QDBusVariant(0), 0}};
    EXPECT_EQ(exported.EventGroup(events), QList<int>{4711});
    QCoreApplication::processEvents();
    EXPECT_EQ(aboutRan, 2);
}

} // namespace

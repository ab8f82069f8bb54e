#pragma once
// TPopupMenu and TMenuItem: a menu that pops up at a screen point.
//
// Popup(X, Y) shows the menu with its top-left corner at X, Y and returns
// when it has been dismissed; it runs a modal loop of its own, so every
// handler of the program may run inside it. A chosen item does not run its
// OnClick inside that loop: the choice is posted to the menu's hidden window
// as a command and runs from the message loop once control is back there,
// through the platform's guarded dispatch, the way the platform's menus
// deliver WM_COMMAND. An item chosen in a tray host's own drawing of the menu
// (exported over D-Bus) takes the same road.
//
// Items are components of their own (an owner destroys them); a menu holds
// them in the order they were added or inserted, and an item leaves its menu
// when it is destroyed. An item whose Caption is "-" is a separator.

#include "Component.h"
#include "Messages.h"

#include <memory>
#include <vector>

class QAction;
class QMenu;
class TPopupMenu;

class TMenuItem : public TComponent {
public:
    explicit TMenuItem(TComponent* AOwner);
    ~TMenuItem() override;

    QString Caption() const { return FCaption; }
    void SetCaption(const QString& Value);

    bool Enabled() const;
    void SetEnabled(bool Value);

    TNotifyEvent OnClick;

    // Runs OnClick, if assigned.
    void Click();

    // The number this item's choice is posted under.
    platform::UINT Command() const { return FCommand; }
    QAction* Action() const { return FAction.get(); }

private:
    friend class TPopupMenu;

    QString FCaption;
    platform::UINT FCommand;
    std::unique_ptr<QAction> FAction;
    TPopupMenu* FParent = nullptr;
};

class TPopupMenu : public TComponent {
public:
    explicit TPopupMenu(TComponent* AOwner);
    ~TPopupMenu() override;

    // Appends Item (removing it from any menu it was in).
    void Add(TMenuItem* Item);
    // Puts Item at Index (0 to Count, counted once Item has left any menu
    // it was in, this one too), before the item that was there; Index
    // outside that range raises std::out_of_range and leaves Item where it
    // was. A tray host that draws the menu itself is told of the change
    // (DBusMenu).
    void Insert(int Index, TMenuItem* Item);
    void Remove(TMenuItem* Item);
    int Count() const { return static_cast<int>(FItems.size()); }
    TMenuItem* Items(int Index) const { return FItems.at(static_cast<std::size_t>(Index)); }

    void Popup(int X, int Y);

    // The platform's menu, for services that show it elsewhere.
    QMenu* Handle() const { return FMenu.get(); }

private:
    friend class TMenuItem;

    void WndProc(platform::TMessage& Message);

    std::unique_ptr<QMenu> FMenu;
    std::vector<TMenuItem*> FItems;
    platform::HWND FWindowHandle = 0;
};

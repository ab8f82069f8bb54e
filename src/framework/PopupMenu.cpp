#include "PopupMenu.h"

#include <QAction>
#include <QMenu>

#include <algorithm>
#include <stdexcept>

namespace {

constexpr platform::UINT WM_COMMAND = 0x0111;

platform::UINT NextCommand()
{
    static platform::UINT next = 0;
    return ++next;
}

} // namespace

TMenuItem::TMenuItem(TComponent* AOwner)
    : TComponent(AOwner), FCommand(NextCommand()), FAction(std::make_unique<QAction>())
{
    QObject::connect(FAction.get(), &QAction::triggered, [this] {
        if (FParent)
            platform::PostMessage(FParent->FWindowHandle, WM_COMMAND, FCommand, 0);
    });
}

TMenuItem::~TMenuItem()
{
    if (FParent)
        FParent->Remove(this);
}

void TMenuItem::SetCaption(const QString& Value)
{
    FCaption = Value;
    const bool separator = Value == QLatin1String("-");
    FAction->setSeparator(separator);
    // Qt draws a separator's text as a section heading.
    FAction->setText(separator ? QString() : Value);
}

bool TMenuItem::Enabled() const
{
    return FAction->isEnabled();
}

void TMenuItem::SetEnabled(bool Value)
{
    FAction->setEnabled(Value);
}

void TMenuItem::Click()
{
    if (OnClick) {
        TNotifyEvent handler = OnClick;
        handler(this);
    }
}

TPopupMenu::TPopupMenu(TComponent* AOwner)
    : TComponent(AOwner), FMenu(std::make_unique<QMenu>())
{
    FWindowHandle = platform::AllocateHWnd([this](platform::TMessage& m) { WndProc(m); });
}

TPopupMenu::~TPopupMenu()
{
    for (TMenuItem* item : FItems)
        item->FParent = nullptr;
    platform::DeallocateHWnd(FWindowHandle);
}

void TPopupMenu::Add(TMenuItem* Item)
{
    if (Item->FParent)
        Item->FParent->Remove(Item);
    Item->FParent = this;
    FItems.push_back(Item);
    FMenu->addAction(Item->FAction.get());
}

void TPopupMenu::Insert(int Index, TMenuItem* Item)
{
    const int count = Count() - (Item->FParent == this ? 1 : 0);
    if (Index < 0 || Index > count)
        throw std::out_of_range("TPopupMenu::Insert: index out of range");
    if (Item->FParent)
        Item->FParent->Remove(Item);
    const auto at = FItems.begin() + Index;
    // QWidget::insertAction puts the action before the one given, or last
    // for none.
    QAction* before = at == FItems.end() ? nullptr : (*at)->FAction.get();
    FItems.insert(at, Item);
    Item->FParent = this;
    FMenu->insertAction(before, Item->FAction.get());
}

void TPopupMenu::Remove(TMenuItem* Item)
{
    auto it = std::find(FItems.begin(), FItems.end(), Item);
    if (it == FItems.end())
        return;
    FItems.erase(it);
    FMenu->removeAction(Item->FAction.get());
    Item->FParent = nullptr;
}

void TPopupMenu::Popup(int X, int Y)
{
    FMenu->exec(QPoint(X, Y));
}

void TPopupMenu::WndProc(platform::TMessage& Message)
{
    if (Message.Msg == WM_COMMAND) {
        auto it = std::find_if(FItems.begin(), FItems.end(),
                               [&](TMenuItem* item) { return item->Command() == Message.WParam; });
        if (it != FItems.end())
            (*it)->Click();
        Message.Result = 0;
        return;
    }
    Message.Result = platform::DefWindowProc(FWindowHandle, Message.Msg, Message.WParam, Message.LParam);
}

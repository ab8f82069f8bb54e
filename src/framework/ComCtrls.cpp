/*
 * Builds the bar as a child widget of the form's dialog and lays its panels out in a row. The
 * widget follows the form's size through an event filter, while AddPanel moves the stretch from
 * the previous last panel to the new one.
 */
#include "ComCtrls.h"

#include "Exception.h"
#include "Forms.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

namespace {

// Design height of the bar, in pixels at 120 pixels per inch.
constexpr int DesignHeight = 19;

// Keeps the bar along the bottom edge of its form as the form is resized.
class StatusBarWidget final : public QWidget {
public:
    StatusBarWidget(QWidget* form, int height) : QWidget(form), FHeight(height)
    {
        form->installEventFilter(this);
        Dock();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            Dock();
        // False lets the form handle the resize itself as well.
        return false;
    }

private:
    void Dock()
    {
        const QWidget* form = parentWidget();
        // With a form 300 pixels high and a bar of 15, the top edge lands at 285.
        setGeometry(0, form->height() - FHeight, form->width(), FHeight);
    }

    int FHeight;
};

} // namespace

TStatusBar::TStatusBar(TComponent* AOwner, TForm* Parent) : TComponent(AOwner), FParent(Parent)
{
    FWidget = new StatusBarWidget(Parent->Widget(), Parent->Scale(DesignHeight));
    auto* layout = new QHBoxLayout(FWidget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    FWidget->show();
}

TStatusBar::~TStatusBar()
{
    // The pointer is null if the dialog has already destroyed the bar, and deleting null does
    // nothing.
    delete FWidget.data();
}

void TStatusBar::AddPanel(int designWidth)
{
    auto* layout = static_cast<QHBoxLayout*>(FWidget->layout());
    // The panel that was last now keeps its own width.
    if (!FPanels.empty()) {
        // After AddPanel(100) and AddPanel(50), the first panel is fixed at its scaled 100 and the
        // second stretches; its 50 is stored and applied once a third panel follows.
        FPanels.back()->setFixedWidth(FWidths.back());
        layout->setStretchFactor(FPanels.back(), 0);
    }
    auto* panel = new QLabel(FWidget);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setTextFormat(Qt::PlainText);
    layout->addWidget(panel, 1);
    FPanels.push_back(panel);
    FWidths.push_back(FParent->Scale(designWidth));
}

QLabel* TStatusBar::Panel(int index) const
{
    // Checked before the cast below, which would turn a negative index into a huge one.
    if (index < 0 || index >= PanelCount())
        throw Exception(QCoreApplication::translate("TStatusBar", "List index out of bounds (%1)").arg(index));
    return FPanels[static_cast<std::size_t>(index)];
}

QString TStatusBar::PanelText(int index) const
{
    return Panel(index)->text();
}

void TStatusBar::SetPanelText(int index, const QString& Value)
{
    Panel(index)->setText(Value);
}

#pragma once
// TStatusBar: a one-line bar docked at the bottom of its form, split into
// panels. Each panel but the last is as wide as given; the last one takes the
// rest of the bar. The bar has no size grip.

#include "Component.h"

#include <QPointer>
#include <QWidget>

#include <vector>

class QLabel;
class TForm;

class TStatusBar : public TComponent {
public:
    TStatusBar(TComponent* AOwner, TForm* Parent);
    ~TStatusBar() override;

    // Raises Exception for an index that is not a panel's.
    QString PanelText(int index) const;
    void SetPanelText(int index, const QString& Value);
    // Appends a panel designWidth design pixels wide (scaled like its form).
    void AddPanel(int designWidth);
    int PanelCount() const { return static_cast<int>(FPanels.size()); }

    QWidget* Widget() const { return FWidget.data(); }

private:
    QLabel* Panel(int index) const;

    TForm* FParent;
    QPointer<QWidget> FWidget;
    std::vector<QLabel*> FPanels;
    std::vector<int> FWidths; // scaled
};

#pragma once
// Mouse events: the button, the shift keys and the position that a control
// reports with a mouse event.

#include "Component.h"

#include <QFlags>

enum class TMouseButton { mbLeft = 0, mbRight = 1, mbMiddle = 2 };

enum TShiftStateItem {
    ssShift = 0x01,
    ssAlt = 0x02,
    ssCtrl = 0x04,
    ssLeft = 0x08,
    ssRight = 0x10,
    ssMiddle = 0x20,
    ssDouble = 0x40,
};
// A set of TShiftStateItem; empty by default.
using TShiftState = QFlags<TShiftStateItem>;
Q_DECLARE_OPERATORS_FOR_FLAGS(TShiftState)

using TMouseEvent = std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;

#include "Cursor.h"

#include <QCursor>
#include <QGuiApplication>

#include <optional>

namespace platform {
namespace {

std::optional<QPoint>& hostPos()
{
    static std::optional<QPoint> pos;
    return pos;
}

} // namespace

QPoint GetCursorPos()
{
    if (hostPos() && QGuiApplication::platformName() != QLatin1String("xcb"))
        return *hostPos();
    return QCursor::pos();
}

void NoteHostCursorPos(QPoint pos)
{
    hostPos() = pos;
}

bool SetForegroundWindow(HWND)
{
    return false;
}

} // namespace platform

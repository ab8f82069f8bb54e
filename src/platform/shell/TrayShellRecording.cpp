#include "TrayShellRecording.h"

namespace platform {

bool TrayShellRecording::add(const NOTIFYICONDATA& data)
{
    return record(NIM_ADD, data);
}

bool TrayShellRecording::modify(const NOTIFYICONDATA& data)
{
    return record(NIM_MODIFY, data);
}

bool TrayShellRecording::remove(const NOTIFYICONDATA& data)
{
    return record(NIM_DELETE, data);
}

void TrayShellRecording::setMenu(HWND wnd, QMenu* menu)
{
    if (menu)
        Menus[wnd] = menu;
    else
        Menus.erase(wnd);
}

bool TrayShellRecording::record(std::uint32_t message, const NOTIFYICONDATA& data)
{
    Calls.push_back(Call{message, data});
    return Answer;
}

} // namespace platform

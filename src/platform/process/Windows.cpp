#include "Windows.h"

#include "Application.h"
#include "Forms.h"

namespace platform {

bool ShowWindow(HWND wnd, int cmdShow)
{
    TForm* form = TForm::FindForm(wnd);
    if (!form)
        return false;
    const bool wasVisible = form->Showing();
    if (cmdShow == SW_HIDE)
        form->Hide();
    else
        form->Show();
    return wasVisible;
}

bool LockWindowUpdate(HWND)
{
    return true;
}

HWND FindWindowA(const char*, const char*)
{
    return 0;
}

bool IsIconic(HWND wnd)
{
    return Application && wnd != 0 && wnd == Application->Handle() && Application->Minimized();
}

} // namespace platform

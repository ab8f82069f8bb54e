#pragma once
// The application object: one per process, reached through the global
// Application. It owns the hidden application window (the one the taskbar
// button would belong to) and runs the message loop.
//
// FIXME: only the part the tray icon needs is here yet (the window handle and
// ProcessMessages); title, forms, Run, Terminate, Minimize and Restore come
// with the main window.

#include "Component.h"
#include "Messages.h"

class TApplication : public TComponent {
public:
    TApplication();
    ~TApplication() override;

    // The application window's handle.
    platform::HWND Handle() const { return FHandle; }

    // Dispatches every message already waiting and returns.
    void ProcessMessages();

private:
    void WndProc(platform::TMessage& Message);

    platform::HWND FHandle = 0;
};

// The process's application object; null until one is made.
extern TApplication* Application;

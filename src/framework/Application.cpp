#include "Application.h"

TApplication* Application = nullptr;

TApplication::TApplication() : TComponent(nullptr)
{
    FHandle = platform::AllocateHWnd([this](platform::TMessage& m) { WndProc(m); });
    if (!Application)
        Application = this;
}

TApplication::~TApplication()
{
    platform::DeallocateHWnd(FHandle);
    if (Application == this)
        Application = nullptr;
}

void TApplication::ProcessMessages()
{
    platform::PumpStep();
}

void TApplication::WndProc(platform::TMessage& Message)
{
    Message.Result = platform::DefWindowProc(FHandle, Message.Msg, Message.WParam, Message.LParam);
}

#pragma once
// A tray shell backend that shows nothing and records every call with a copy
// of its record, for tests. It answers every NIM_* call with Answer.

#include "TrayShell.h"

#include <map>
#include <vector>

namespace platform {

class TrayShellRecording final : public TrayShellBackend {
public:
    struct Call {
        std::uint32_t message;
        NOTIFYICONDATA data;
    };

    bool add(const NOTIFYICONDATA& data) override;
    bool modify(const NOTIFYICONDATA& data) override;
    bool remove(const NOTIFYICONDATA& data) override;
    void setMenu(HWND wnd, QMenu* menu) override;
    bool hostPresent() override { return HostPresent; }

    std::vector<Call> Calls;
    std::map<HWND, QMenu*> Menus;
    bool Answer = true;
    // What TrayHostPresent answers.
    bool HostPresent = true;

private:
    bool record(std::uint32_t message, const NOTIFYICONDATA& data);
};

} // namespace platform

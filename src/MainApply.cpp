// The Setup dialog confirmed while a round of checks is under way.
//
// A check that starts while the dialog is up (the periodic timer, a change
// heard over IDLE, "Check mail now" from the tray menu, which stays usable
// under the dialog) waits on the main stack on top of the dialog's modal
// loop. The loop's exit at OK takes effect only once control is back in
// it, that is once the round has ended: with a server that took the
// connection and never answers, only the check's countdown (TimeOut, 60
// ticks and more for IMAP's steps) would end it, and the new settings would
// wait for it. So OK during a round applies the settings there and then:
// ApplySetup cancels the checks of the accounts whose mailbox changed (their
// fibers leave their waits at the next pass of the loop, closing their
// connections, and report nothing), and the round ends as soon as the
// other accounts' checks have, which go on and are shown.

#include "Main.h"
#include "Setup.h"

bool TVantrel::ApplySetupAtOk(TSetupFrm& dialog, std::exception_ptr& failure)
{
    // Outside a round ShowModal returns at once, and the usual path applies.
    if (!FChecking)
        return false;
    // The dialog leaves the screen at OK, even while the round still runs.
    dialog.Hide();
    try {
        ApplySetup(dialog);
    } catch (...) {
        // Reported once the dialog's ShowModal has returned, as on the
        // usual path; never from inside the button's handler.
        failure = std::current_exception();
    }
    return true;
}

#pragma once
// SIGTERM and SIGINT as a request to shut down.
//
// The signal handler only writes a byte to a pipe; the read end is watched on
// the UI thread's event loop, and the request handler runs there, through the
// guarded dispatch, like any other message. Signals that arrive together are
// answered by one call. While a handler is installed the default action
// (ending the process) is not taken.

#include <functional>

namespace platform {

// Installs handler for SIGTERM and SIGINT; an empty function restores the
// default actions. Needs a QCoreApplication.
void SetShutdownSignalHandler(std::function<void()> handler);

} // namespace platform

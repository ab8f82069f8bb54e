#pragma once
// The last step of a program that has shut down cleanly.
//
// Qt Multimedia's PulseAudio engine is a library global; it tears its
// connection to the sound server down at exit while its own thread may be
// answering a late event of that server, and libpulse then aborts the
// process. So once every object of ours is gone (forms, the application,
// the sockets and the sound), the process ends here without running the
// libraries' exit-time destructors: standard output and error are flushed,
// and a sanitizer build does its leak check first.

namespace platform {

[[noreturn]] void EndProcess(int status);

} // namespace platform

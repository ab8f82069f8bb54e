#pragma once
// Handing back the pages that only starting (or a burst of work) needed.
//
// Most of what a Qt program holds resident after it has started is code and
// read-only data of its libraries that start-up ran once: loading plugins,
// fonts and styles, building the forms. A tray program then sits idle for
// hours and touches a small part of that again. TrimWorkingSet unmaps the
// clean, file-backed pages of the process, so that only what is touched
// again comes back, each page as a minor fault from the page cache; the
// pages themselves stay in the page cache, where the kernel may drop them
// first when memory runs short. Free memory at the top of the C heap goes
// back to the system too.
//
// Which mappings: only those that hold nothing but pages of their file,
// so that nothing of the process's own is lost. Skipped are every writable
// mapping, and every mapping with private copies of its pages (resident or
// swapped): a library's relocated data is such a mapping, read-only after
// relocation but different from the file. Also skipped: locked, I/O and
// huge-page mappings, and anonymous memory.
//
// A mapping that another thread makes writable and writes between the
// reading of /proc/self/smaps and the unmapping would lose that write; the
// dynamic loader does that only for libraries with text relocations, which
// the distribution's libraries do not have, and the program loads its
// plugins on this thread.

#include <cstddef>

namespace platform {

struct TrimResult {
    std::size_t regions = 0; // mappings handed back
    std::size_t bytes = 0;   // their resident bytes before
};

// Trims unconditionally.
TrimResult TrimWorkingSet();

// Trims when the file-backed resident memory has grown by at least
// `growth` bytes since the last trim through this call (or since start,
// before the first), and returns what was trimmed; otherwise does nothing.
// Cheap when nothing is due: one read of /proc/self/statm.
TrimResult TrimWorkingSetIfGrown(std::size_t growth);

} // namespace platform

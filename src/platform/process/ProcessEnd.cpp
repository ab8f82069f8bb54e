#include "ProcessEnd.h"

#include <cstdio>

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define VANTREL_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTREL_LEAK_CHECK 1
#endif
#endif

#ifdef VANTREL_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace platform {

void EndProcess(int status)
{
    std::fflush(nullptr);
#ifdef VANTREL_LEAK_CHECK
    // Reports and ends the process with the sanitizer's status when
    // something leaked, as the check at exit would have.
    __lsan_do_leak_check();
#endif
    _exit(status);
}

} // namespace platform

#include "CheckFiber.h"

#include "Messages.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cxxabi.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define VANTREL_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTREL_FIBER_ASAN 1
#endif
#endif

#ifdef VANTREL_FIBER_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

// The C++ runtime's record of the exceptions of the running stack (the
// layout of libstdc++'s and libc++abi's __cxa_eh_globals on this
// platform): the chain of those being handled, and how many are thrown
// and not caught yet.
struct TEhGlobals {
    void* CaughtExceptions = nullptr;
    unsigned int UncaughtExceptions = 0;
};

TEhGlobals& RunningEh()
{
    return *reinterpret_cast<TEhGlobals*>(abi::__cxa_get_globals());
}

TCheckFiber* GCurrent = nullptr;
// The fiber that Entry is about to run (makecontext passes no pointer).
TCheckFiber* GStarting = nullptr;

bool GMeasure = false;
std::size_t GDeepest = 0;
constexpr unsigned char Paint = 0xA5;

std::size_t PageSize()
{
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

// How much of a painted stack was written to: from its top down to the
// lowest byte that lost the paint. Not instrumented: the sanitizer's marks
// of frames that ended by a switch may still lie on it.
#ifdef VANTREL_FIBER_ASAN
__attribute__((no_sanitize_address))
#endif
std::size_t UsedBytes(const unsigned char* low, std::size_t size)
{
    std::size_t i = 0;
    while (i < size && low[i] == Paint)
        ++i;
    return size - i;
}

} // namespace

struct TCheckFiber::TContext {
    ucontext_t Fiber{};
    // Where the fiber goes back to: whoever resumed it last.
    ucontext_t Caller{};
    // The exception records of the fiber while it is suspended, and of its
    // caller while it runs.
    TEhGlobals FiberEh;
    TEhGlobals CallerEh;
    // The caller's stack, as the sanitizer names it.
    const void* CallerBottom = nullptr;
    std::size_t CallerSize = 0;
};

TCheckFiber* CurrentFiber()
{
    return GCurrent;
}

TCheckFiber::TCheckFiber(TBody Body, TDone Done)
    : FBody(std::move(Body)), FDone(std::move(Done)), FContext(std::make_unique<TContext>())
{
}

TCheckFiber::~TCheckFiber()
{
    // Only a fiber that never ended (it waits for good in a component that
    // is never destroyed) still has its stack here; what its frames hold is
    // lost with it, as it would be with the component.
    if (FMapping)
        munmap(FMapping, FMappingSize);
}

std::shared_ptr<TCheckFiber> TCheckFiber::Start(TBody Body, TDone Done)
{
    std::shared_ptr<TCheckFiber> fiber(new TCheckFiber(std::move(Body), std::move(Done)));
    const std::size_t guard = PageSize();
    fiber->FMappingSize = guard + StackSize;
    void* mapping = mmap(nullptr, fiber->FMappingSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                         -1, 0);
    if (mapping == MAP_FAILED)
        throw std::bad_alloc();
    fiber->FMapping = mapping;
    // The stack grows down, towards the guard page.
    if (mprotect(mapping, guard, PROT_NONE) != 0)
        throw std::bad_alloc();
    char* stack = static_cast<char*>(mapping) + guard;
    if (GMeasure)
        std::memset(stack, Paint, StackSize);

    TContext& c = *fiber->FContext;
    if (getcontext(&c.Fiber) != 0)
        throw std::bad_alloc();
    c.Fiber.uc_stack.ss_sp = stack;
    c.Fiber.uc_stack.ss_size = StackSize;
    c.Fiber.uc_link = nullptr;
    makecontext(&c.Fiber, &TCheckFiber::Entry, 0);

    fiber->FSelf = fiber;
    GStarting = fiber.get();
    fiber->SwitchIn();
    return fiber;
}

void TCheckFiber::Entry()
{
    TCheckFiber* self = GStarting;
    GStarting = nullptr;
#ifdef VANTREL_FIBER_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &self->FContext->CallerBottom, &self->FContext->CallerSize);
#endif
    try {
        self->FBody();
    } catch (...) {
        self->FError = std::current_exception();
    }
    self->FState = TState::Ended;
    TContext& c = *self->FContext;
    // Nothing of this stack's exceptions is left: the catch above ended.
    RunningEh() = c.CallerEh;
#ifdef VANTREL_FIBER_ASAN
    // The last switch away from this stack: the sanitizer drops its record.
    __sanitizer_start_switch_fiber(nullptr, c.CallerBottom, c.CallerSize);
#endif
    setcontext(&c.Caller);
    // setcontext returns only when it failed, and then nothing can go on.
    std::terminate();
}

void TCheckFiber::SwitchIn()
{
    // The fiber may end in this switch; it lives until the switch is over.
    const std::shared_ptr<TCheckFiber> keep = shared_from_this();
    TContext& c = *FContext;
    TCheckFiber* const previous = GCurrent;
    FState = TState::Active;
    GCurrent = this;
    c.CallerEh = RunningEh();
    RunningEh() = c.FiberEh;
#ifdef VANTREL_FIBER_ASAN
    void* fakeStack = nullptr;
    __sanitizer_start_switch_fiber(&fakeStack, static_cast<char*>(FMapping) + PageSize(), StackSize);
#endif
    swapcontext(&c.Caller, &c.Fiber);
#ifdef VANTREL_FIBER_ASAN
    __sanitizer_finish_switch_fiber(fakeStack, nullptr, nullptr);
#endif
    // Back here: the fiber suspended itself or ended, and put this stack's
    // exception records back.
    GCurrent = previous;
    if (FState == TState::Ended)
        Finish();
}

void TCheckFiber::SwitchOut()
{
    TContext& c = *FContext;
    FState = TState::Suspended;
    FFresh = false;
    c.FiberEh = RunningEh();
    RunningEh() = c.CallerEh;
#ifdef VANTREL_FIBER_ASAN
    void* fakeStack = nullptr;
    __sanitizer_start_switch_fiber(&fakeStack, c.CallerBottom, c.CallerSize);
#endif
    swapcontext(&c.Fiber, &c.Caller);
#ifdef VANTREL_FIBER_ASAN
    // The next resume may come from another stack than the last one.
    __sanitizer_finish_switch_fiber(fakeStack, &c.CallerBottom, &c.CallerSize);
#endif
}

void TCheckFiber::Finish()
{
    char* stack = static_cast<char*>(FMapping) + PageSize();
    if (GMeasure)
        GDeepest = std::max(GDeepest, UsedBytes(reinterpret_cast<const unsigned char*>(stack), StackSize));
#ifdef VANTREL_FIBER_ASAN
    // Frames left by switches may still be marked; a later mapping at the
    // same address must not inherit the marks.
    ASAN_UNPOISON_MEMORY_REGION(stack, StackSize);
#endif
    munmap(FMapping, FMappingSize);
    FMapping = nullptr;
    // What Body holds goes before Done runs.
    FBody = nullptr;
    const TDone done = std::move(FDone);
    FDone = nullptr;
    const std::exception_ptr error = std::move(FError);
    FError = nullptr;
    if (done)
        platform::GuardedDispatch([&] { done(error); });
    // The fiber's own hold ends; the caller of SwitchIn holds it still.
    FSelf.reset();
}

void TCheckFiber::Resume()
{
    if (FState != TState::Suspended)
        return;
    ++FResumes;
    SwitchIn();
}

void TCheckFiber::PostResume()
{
    if (FState == TState::Ended || FResumePosted)
        return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    FResumePosted = true;
    const std::weak_ptr<TCheckFiber> fiber = weak_from_this();
    QMetaObject::invokeMethod(
        app,
        [fiber] {
            const std::shared_ptr<TCheckFiber> f = fiber.lock();
            if (!f)
                return;
            f->FResumePosted = false;
            if (f->FState != TState::Suspended)
                return;
            ++f->FResumes;
            f->FFresh = true;
            f->SwitchIn();
        },
        Qt::QueuedConnection);
}

void TCheckFiber::Suspend()
{
    if (TCheckFiber* fiber = GCurrent)
        fiber->SwitchOut();
}

void TCheckFiber::Pump()
{
    TCheckFiber* fiber = GCurrent;
    if (!fiber)
        return;
    if (fiber->FFresh) {
        fiber->FFresh = false;
        return;
    }
    fiber->PostResume();
    fiber->SwitchOut();
}

void TCheckFiber::MeasureStacks(bool On)
{
    GMeasure = On;
}

std::size_t TCheckFiber::DeepestStackUse()
{
    return GDeepest;
}

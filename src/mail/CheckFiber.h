#pragma once
// TCheckFiber: a check that runs on a stack of its own, on the UI thread.
//
// Several checks run at the same time, each on its own connection, and a
// slow or dead server must delay no other. Pumping the event loop on the
// caller's stack cannot give that: a second check started from a handler
// inside the first one's wait nests on top of it, and the first cannot
// return before the second has. So each check runs as a fiber: a stack of
// its own, switched to and from with swapcontext, on the one UI thread (no
// threads, no locks: the platform layer's state is the UI thread's alone).
//
// Inside a fiber a wait of TMailBase does not pump. It suspends the fiber:
// control goes back to whoever resumed it (in the running program, the
// event loop), and the fiber is resumed when something that can end its
// wait happened for its component (a socket, lookup or TLS event, a
// countdown tick, the attempt delay, Cancel). A resume is a posted event,
// one at most per fiber at a time; a fiber whose component hears nothing
// costs nothing until the next countdown tick.
//
// The rule that goes with it: nothing but the waits of TMailBase may give
// control away inside a fiber. No nested event loop runs on a fiber's
// stack: no processEvents, no QEventLoop, no modal dialog, no synchronous
// keyring read. Those stay on the main stack, before a check starts or in
// its Done. (A nested loop inside a fiber would dispatch every other
// handler of the program on that fiber's stack, the resumes of other
// fibers included, which is the nesting fibers are there to end.)
//
// Lifetime: a fiber keeps itself alive from Start until Body has ended and
// Done has run; the handle Start returns may be dropped at any time and
// only lets its holder look at the fiber. A fiber ends when Body returns or
// raises; nothing else ends it, so a fiber waiting in a component that is
// destroyed is ended by the component (see TMailBase: its delete cancels
// the wait and resumes the fiber until it has left the component).
//
// Exceptions: whatever Body raises is caught on the fiber's own stack and
// handed to Done as an exception_ptr; no exception ever crosses a stack
// switch. Each stack keeps its own record of the exceptions being handled
// (std::current_exception, a bare throw; std::uncaught_exceptions), saved
// and restored at every switch, so a fiber may wait inside a catch block.
//
// Stacks: StackSize bytes, mapped with a guard page below them, so that an
// overflow faults instead of writing over other memory; only the pages a
// fiber touches cost memory, and a stack is unmapped when its fiber ends.
// A POP3 check over TLS (OpenSSL's reads and writes and the first
// handshake step run on the fiber; the later steps run in the socket's
// notifications, on the main stack) goes about 8 KiB deep, 17 KiB under
// AddressSanitizer; the fiber tests measure it and keep it below half the
// stack. Under AddressSanitizer every switch is announced to it, so that
// it follows the stacks.

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>

class TCheckFiber : public std::enable_shared_from_this<TCheckFiber> {
public:
    using TBody = std::function<void()>;
    using TDone = std::function<void(std::exception_ptr)>;

    // Each fiber's stack, the guard page aside.
    static constexpr std::size_t StackSize = 256 * 1024;

    // Runs Body on a stack of its own, starting at once, until its first
    // wait (or its end); then returns. Done runs on the side of whoever
    // resumed the fiber last (never on the fiber's stack) once Body has
    // returned (with a null exception_ptr) or raised (with what it raised);
    // an exception that leaves Done goes to the platform's exception
    // reporter. The stack is freed after the fiber ended, before Done runs,
    // never from inside it. Raises std::bad_alloc when no stack can be
    // mapped. May be called inside another fiber: the new one then gives
    // control back to that one.
    static std::shared_ptr<TCheckFiber> Start(TBody Body, TDone Done);

    ~TCheckFiber();
    TCheckFiber(const TCheckFiber&) = delete;
    TCheckFiber& operator=(const TCheckFiber&) = delete;

    // Body has not ended yet.
    bool Running() const { return FState != TState::Ended; }
    // The fiber has given control away in a wait and is not running.
    bool Suspended() const { return FState == TState::Suspended; }
    // How often the fiber was resumed since its start (the start itself not
    // counted).
    long Resumes() const { return FResumes; }

    // Switches to a suspended fiber now; returns once it waits again or has
    // ended (Done has run then). Nothing for a fiber that is not suspended.
    void Resume();
    // Has the fiber resumed by the event loop, soon: posts one resume,
    // unless one is posted already. Nothing once the fiber has ended.
    void PostResume();

    // Inside a fiber: gives control back to whoever resumed it, and returns
    // when it is resumed. It may return although the awaited thing has not
    // happened (a resume meant for an earlier wait): the caller tests its
    // flags again. Outside a fiber it does nothing.
    static void Suspend();
    // Inside a fiber: lets what is queued be dispatched, then goes on (posts
    // its own resume and suspends). Right after a resume by the event loop
    // it returns at once: the loop has just dispatched what was queued
    // before that resume. Outside a fiber it does nothing.
    static void Pump();

    // For the tests: while on, each new stack is filled with a pattern, and
    // the deepest use of any fiber's stack so far is kept (DeepestStackUse,
    // in bytes). Off by default: filling touches every page of a stack.
    static void MeasureStacks(bool On);
    static std::size_t DeepestStackUse();

private:
    enum class TState { Suspended, Active, Ended };
    struct TContext;

    TCheckFiber(TBody Body, TDone Done);
    static void Entry();
    void SwitchIn();
    void SwitchOut();
    void Finish();

    TBody FBody;
    TDone FDone;
    std::exception_ptr FError;
    std::unique_ptr<TContext> FContext;
    // The mapping: the guard page, then the stack.
    void* FMapping = nullptr;
    std::size_t FMappingSize = 0;
    TState FState = TState::Suspended;
    bool FResumePosted = false;
    // Resumed by the event loop and not suspended since.
    bool FFresh = false;
    long FResumes = 0;
    // Keeps the fiber alive from Start until it has ended.
    std::shared_ptr<TCheckFiber> FSelf;
};

// The fiber whose stack runs now; nullptr on the main stack.
TCheckFiber* CurrentFiber();

/*
 * Looks up xcb functions at run time in the libxcb already loaded and makes the shell's calls
 * through them. XcbConnection comes first: it has the table filled and checked, and a caller uses
 * Xcb or XcbInternAtom only with the connection it returned.
 */
#include "XcbCalls.h"

#include <QGuiApplication>

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

template <typename Call>
void resolve(void* lib, Call& call, const char* symbol)
{
    // A missing symbol gives null, which complete() finds later.
    call = reinterpret_cast<Call>(dlsym(lib, symbol));
}

bool complete(const XcbCalls& f)
{
    return f.internAtom && f.internAtomReply && f.changeProperty && f.getSelectionOwner && f.getSelectionOwnerReply;
}

} // namespace

const XcbCalls& Xcb()
{
    // The first call decides for the whole process: made before libxcb is loaded, it leaves the
    // table empty for good.
    static const XcbCalls calls = [] {
        XcbCalls f;
        // RTLD_NOLOAD: only the libxcb Qt's xcb platform brought in.
        void* lib = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_NOLOAD);
        if (!lib)
            return f;
        resolve(lib, f.internAtom, "xcb_intern_atom");
        resolve(lib, f.internAtomReply, "xcb_intern_atom_reply");
        resolve(lib, f.changeProperty, "xcb_change_property");
        resolve(lib, f.getSelectionOwner, "xcb_get_selection_owner");
        resolve(lib, f.getSelectionOwnerReply, "xcb_get_selection_owner_reply");
        return f;
    }();
    return calls;
}

xcb_connection_t* XcbConnection()
{
    // The platform name is tested first, so that other platforms never trigger that lookup here.
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !complete(Xcb()))
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t XcbInternAtom(xcb_connection_t* c, const char* name, bool onlyIfExists)
{
    const XcbCalls& f = Xcb();
    // Waits for the server's reply.
    xcb_intern_atom_reply_t* reply = f.internAtomReply(
        c, f.internAtom(c, onlyIfExists ? 1 : 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    // The reply is malloc'ed by xcb and ours to free.
    std::free(reply);
    return atom;
}

} // namespace platform

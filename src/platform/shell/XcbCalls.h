#pragma once
// The few xcb calls the shell makes on Qt's own X11 connection.
//
// The library links no X11 client library of its own: the calls are taken
// from the libxcb that Qt's xcb platform has already loaded, so the same
// binary runs where only Wayland is installed. Everything here answers
// "nothing" (a null connection, XCB_ATOM_NONE) off X11.

#include <xcb/xcb.h>

namespace platform {

struct XcbCalls {
    decltype(&xcb_intern_atom) internAtom = nullptr;
    decltype(&xcb_intern_atom_reply) internAtomReply = nullptr;
    decltype(&xcb_change_property) changeProperty = nullptr;
    decltype(&xcb_get_selection_owner) getSelectionOwner = nullptr;
    decltype(&xcb_get_selection_owner_reply) getSelectionOwnerReply = nullptr;
};

// The calls, resolved once. Only meaningful after XcbConnection answered a
// connection: it checks that every one of them was found.
const XcbCalls& Xcb();

// Qt's connection when the application runs on the xcb platform and the
// loaded libxcb gives every call above; null otherwise.
xcb_connection_t* XcbConnection();

// The atom for name, XCB_ATOM_NONE when the server does not answer. With
// onlyIfExists the server creates no atom: XCB_ATOM_NONE then also means
// no client has ever asked for the name.
xcb_atom_t XcbInternAtom(xcb_connection_t* c, const char* name, bool onlyIfExists = false);

} // namespace platform

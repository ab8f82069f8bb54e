#pragma once
// Icon handles: 32-bit numbers that stand for a picture, so that a record
// such as the tray shell's NOTIFYICONDATA can carry an icon by handle the way
// the shell expects, and a shell backend can turn the handle back into the
// picture. A handle stays valid until DestroyIcon; 0 is never a handle.
// The shell copies the picture when it is given the handle, so a handle may
// be destroyed as soon as the call that carried it has returned.

#include <QIcon>

#include <cstdint>

namespace platform {

using HICON = std::uint32_t;

// A new handle for a copy of image.
HICON CreateIconHandle(const QIcon& image);
// The picture behind a handle; a null icon for 0 or an unknown handle.
QIcon IconFromHandle(HICON icon);
// Releases the handle; 0 and unknown handles are ignored.
void DestroyIcon(HICON icon);

} // namespace platform

#pragma once
// File steps that the settings file, the key file and the state file share:
// paths, folders made for the user alone, whole reads and writes, the
// atomic replacement of a file, and a folder's sync.

#include <QByteArray>

#include <cstddef>

#include <sys/stat.h>

namespace platform {

// The folder part of path: "." for a bare name, "/" for a name at the root.
QByteArray ParentOf(const QByteArray& path);
// The folder and each missing folder above it, made with mode 0700; false
// when one cannot be made or is no folder.
bool MakeFolders(const QByteArray& folder);
// All of size bytes, or false (an error, or the end of the file first).
bool ReadExactly(int fd, void* data, std::size_t size);
bool WriteAll(int fd, const void* data, std::size_t size);
// Makes a rename or a new entry in folder durable; a failure is dropped, as
// the content is already in place.
void SyncFolder(const QByteArray& folder);

// Reads a regular file whole. O_NONBLOCK keeps a FIFO put in the file's
// place from blocking the open; anything but a regular file is refused.
// On failure error holds the errno (EINVAL for a file that is not regular).
bool ReadRegularFile(const QByteArray& path, QByteArray& content, struct stat& info, int& error);

// Replaces target whole: data goes to a new temporary file beside it, which
// is synced and renamed over target, so a crash never leaves a torn file.
// The new file gets mode and, with owner, that owner and group (only root
// can give a file away). On any failure the temporary is removed and target
// is left as it was. Temporaries that an earlier killed write left behind
// are removed first; one that a live writer still holds is left alone.
bool ReplaceFile(const QByteArray& target, const QByteArray& data, mode_t mode, const struct stat* owner);

} // namespace platform

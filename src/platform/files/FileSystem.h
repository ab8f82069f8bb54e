#pragma once
// File steps that the settings file and the key file share: paths, folders
// made for the user alone, whole reads and writes, and a folder's sync.

#include <QByteArray>

#include <cstddef>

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

} // namespace platform

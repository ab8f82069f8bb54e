#include "FileSystem.h"

#include <cerrno>
#include <cstdlib> // mkostemp
#include <vector>

#include <dirent.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Temporaries. The name keeps the file's name in view but stays within the
// 255 bytes a name may have: "." + the name cut to 200 bytes + "." + the
// six letters or digits that mkostemp puts in place of "XXXXXX".
//
// A save that is killed, or a machine that loses power, leaves its temporary
// behind; the next save of the same file removes it. A writer holds an
// exclusive flock on its temporary from right after creating it until after
// the rename, and the kernel drops that lock however the writer ends, so a
// temporary of this file that no process holds a lock on belongs to no live
// save. A sweep removes a temporary only while it holds that lock itself,
// and only while the name still names the file it locked. On a file system
// without flock nothing is ever removed.
QByteArray temporaryPrefix(const QByteArray& target)
{
    return '.' + target.mid(target.lastIndexOf('/') + 1).left(200) + '.';
}

bool isTemporaryName(QByteArrayView name, const QByteArray& prefix)
{
    constexpr qsizetype Random = 6;
    if (name.size() != prefix.size() + Random || !name.startsWith(prefix))
        return false;
    for (char c : name.sliced(prefix.size())) {
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum)
            return false;
    }
    return true;
}

// Removes the temporaries of the file (prefix) in folder that no writer
// holds: regular files of ours or of the file's owner (a save by root gives
// its temporary to the owner), never a link or anything else.
void removeStaleTemporaries(const QByteArray& folder, const QByteArray& prefix, uid_t fileOwner)
{
    int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return;
    DIR* dir = ::fdopendir(folderFd);
    if (!dir) {
        ::close(folderFd);
        return;
    }
    std::vector<QByteArray> names;
    while (const dirent* entry = ::readdir(dir)) {
        if (isTemporaryName(entry->d_name, prefix))
            names.emplace_back(entry->d_name);
    }
    for (const QByteArray& name : names) {
        int fd = ::openat(folderFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat held;
        struct stat named;
        bool stale = ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
                     (held.st_uid == ::geteuid() || held.st_uid == fileOwner) &&
                     ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                     ::fstatat(folderFd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                     named.st_dev == held.st_dev && named.st_ino == held.st_ino;
        if (stale)
            ::unlinkat(folderFd, name.constData(), 0);
        ::close(fd);
    }
    ::closedir(dir); // closes folderFd
}

// Creates a temporary in folder: fd is open for writing, lockFd (-1 where
// the file system has no flock) holds the lock on a second open file
// description, so that fd can be closed, and its error seen, before the
// rename while the lock still stands. A sweep may take a temporary for
// stale in the moment between its creation and its lock; the writer then
// finds it unlinked (or locked by the sweep) and starts again with a new
// name.
bool createTemporary(const QByteArray& folder, const QByteArray& prefix, QByteArray& temporary, int& fd,
                     int& lockFd)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        temporary = folder + '/' + prefix + "XXXXXX";
        fd = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (fd < 0)
            return false;
        lockFd = ::open(temporary.constData(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        if (lockFd < 0 && errno != ENOENT) {
            ::unlink(temporary.constData());
            ::close(fd);
            return false;
        }
        bool swept = lockFd < 0;
        if (!swept && ::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
            swept = errno == EWOULDBLOCK;
            if (!swept) {
                ::close(lockFd);
                lockFd = -1;
                return true;
            }
        }
        struct stat created;
        struct stat locked;
        swept = swept || ::fstat(fd, &created) != 0 || ::fstat(lockFd, &locked) != 0 || created.st_nlink == 0 ||
                created.st_dev != locked.st_dev || created.st_ino != locked.st_ino;
        if (!swept)
            return true;
        // The name is the sweep's now (gone, or about to go): leave it.
        if (lockFd >= 0)
            ::close(lockFd);
        ::close(fd);
    }
    return false;
}

} // namespace


QByteArray ParentOf(const QByteArray& path)
{
    qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

bool MakeFolders(const QByteArray& folder)
{
    struct stat info;
    if (::stat(folder.constData(), &info) == 0)
        return S_ISDIR(info.st_mode);
    if (errno != ENOENT)
        return false;
    QByteArray parent = ParentOf(folder);
    if (parent != folder && !MakeFolders(parent))
        return false;
    if (::mkdir(folder.constData(), 0700) == 0)
        return true;
    return errno == EEXIST && ::stat(folder.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool ReadExactly(int fd, void* data, std::size_t size)
{
    auto* p = static_cast<unsigned char*>(data);
    while (size > 0) {
        ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const void* data, std::size_t size)
{
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void SyncFolder(const QByteArray& folder)
{
    int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

bool ReadRegularFile(const QByteArray& path, QByteArray& content, struct stat& info, int& error)
{
    int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    error = ok ? 0 : EINVAL;
    content.clear();
    char buffer[65536];
    while (ok) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            ok = false;
        } else if (n == 0) {
            break;
        } else {
            content.append(buffer, n);
        }
    }
    ::close(fd);
    return ok;
}

bool ReplaceFile(const QByteArray& target, const QByteArray& data, mode_t mode, const struct stat* owner)
{
    QByteArray folder = ParentOf(target);
    QByteArray prefix = temporaryPrefix(target);
    removeStaleTemporaries(folder, prefix, owner ? owner->st_uid : ::geteuid());
    QByteArray temporary;
    int fd = -1;
    int lockFd = -1;
    if (!createTemporary(folder, prefix, temporary, fd, lockFd))
        return false;
    bool ok = true;
    if (owner) {
        // Only root can give the file away; a replacement that cannot keep
        // the owner and group would change who may read the settings.
        struct stat created;
        ok = ::fstat(fd, &created) == 0;
        if (ok && (created.st_uid != owner->st_uid || created.st_gid != owner->st_gid))
            ok = ::fchown(fd, owner->st_uid, owner->st_gid) == 0;
    }
    // After fchown, which may clear set-id bits.
    ok = ok && ::fchmod(fd, mode) == 0;
    ok = ok && WriteAll(fd, data.constData(), static_cast<std::size_t>(data.size()));
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temporary.constData(), target.constData()) == 0;
    if (!ok)
        ::unlink(temporary.constData());
    // Only now, with the temporary renamed or removed, may a sweep look at
    // the name.
    if (lockFd >= 0)
        ::close(lockFd);
    if (!ok)
        return false;
    SyncFolder(folder);
    return true;
}


} // namespace platform

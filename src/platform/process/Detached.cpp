#include "Detached.h"

#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {
namespace {

// Closes every descriptor from first on but keep.
void closeAllBut(int first, int keep)
{
    if (keep > first)
        ::close_range(static_cast<unsigned>(first), static_cast<unsigned>(keep - 1), 0);
    ::close_range(static_cast<unsigned>(keep + 1), ~0U, 0);
}

} // namespace

bool StartDetached(const QStringList& Words, const QString& Folder)
{
    if (Words.isEmpty() || Words.first().isEmpty())
        return false;
    // Everything the children need is made before the fork: after it only
    // calls that are safe there (no allocation) are made.
    QString program = Words.first();
    if (!program.contains(QLatin1Char('/'))) {
        program = QStandardPaths::findExecutable(program);
        if (program.isEmpty())
            return false;
    }
    std::vector<QByteArray> bytes;
    bytes.reserve(static_cast<std::size_t>(Words.size()) + 1);
    bytes.push_back(QFile::encodeName(program));
    for (qsizetype k = 1; k < Words.size(); ++k)
        bytes.push_back(QFile::encodeName(Words[k]));
    std::vector<char*> argv;
    for (QByteArray& word : bytes)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const QByteArray folder = QFile::encodeName(Folder);

    // The grandchild reports a failed exec through this pipe, which the
    // exec itself closes on success.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return false;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (child == 0) {
        // The middle child makes the session and goes at once, so that the
        // program is nobody's child of ours to reap.
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild != 0)
            ::_exit(grandchild < 0 ? 1 : 0);
        int error = 0;
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0)
            error = errno ? errno : EIO;
        closeAllBut(3, report[1]);
        // The program gets the signals' default handling and an open mask.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int signal = 1; signal < NSIG; ++signal)
            if (signal != SIGKILL && signal != SIGSTOP)
                ::signal(signal, SIG_DFL);
        if (!error && !folder.isEmpty() && ::chdir(folder.constData()) != 0)
            error = errno;
        if (!error) {
            ::execv(argv[0], argv.data());
            error = errno;
        }
        ssize_t ignored = ::write(report[1], &error, sizeof error);
        (void)ignored;
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    const bool middleOk = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return middleOk && n == 0;
}

} // namespace platform

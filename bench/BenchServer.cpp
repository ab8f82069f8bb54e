/*
 * Starts child processes with posix_spawnp and collects their output and exit status. The server
 * class reads the port from the child's first line, then leaves it running beside the client until
 * Finish or the destructor reaps it. RunChild instead blocks through the whole life of one process
 * and takes its CPU time from wait4.
 */
#include "BenchServer.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The pointers refer into args, which must stay alive and unchanged while the result is used. Two
// strings give three entries, the last being the null that ends an argv.
std::vector<char*> argvOf(std::vector<std::string>& args)
{
    std::vector<char*> v;
    for (std::string& a : args)
        v.push_back(a.data());
    v.push_back(nullptr);
    return v;
}

// Spawns args with stdout on a new pipe (or /dev/null); returns the pid.
pid_t spawn(std::vector<std::string> args, int* outRead)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeFds[2] = {-1, -1};
    if (outRead) {
        // Close-on-exec drops both pipe ends in the child; the copy that dup2 puts on stdout stays
        // open.
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> argv = argvOf(args);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held the write end, a read would never see end of file.
    if (outRead) {
        ::close(pipeFds[1]);
        *outRead = pipeFds[0];
    }
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (rc != 0)
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
    return pid;
}

} // namespace

BenchServer::BenchServer(const std::string& program, const BenchServerOptions& o)
{
    std::vector<std::string> args = {program,       "--checks",   std::to_string(o.checks),
                                     "--delay-ms",  std::to_string(o.delayMs),
                                     "--bytewise-ms", std::to_string(o.bytewiseMs),
                                     "--dialect",   o.curlDialect ? "curl" : "plain",
                                     "--user",      o.user,
                                     "--password",  o.password,
                                     "--stat",      o.stat};
    FPid = spawn(args, &FOut);
    FLines = PipeLines(FOut);
    std::string line = ReadLine();
    if (line.rfind("PORT ", 0) != 0)
        throw std::runtime_error("bench_pop3_server did not tell its port");
    // "PORT 4321" yields 4321, the text from index 5 on.
    FPort = static_cast<unsigned>(std::stoul(line.substr(5)));
}

BenchServer::~BenchServer()
{
    if (FPid > 0) {
        ::kill(FPid, SIGTERM);
        ::waitpid(FPid, nullptr, 0);
    }
    if (FOut >= 0)
        ::close(FOut);
}

std::string BenchServer::ReadLine()
{
    return FLines.Next();
}

bool BenchServer::Finish()
{
    std::string done = ReadLine();
    int status = 0;
    ::waitpid(FPid, &status, 0);
    // Marks the child as reaped, so that the destructor sends no signal to a pid that may be in
    // use again.
    FPid = -1;
    // A faulty run also prints a DONE line, such as "DONE 0 2", so the exit status must be 0 too.
    return done.rfind("DONE ", 0) == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int RunChild(const std::vector<std::string>& argv, double& user, double& sys, std::string* out)
{
    int outRead = -1;
    pid_t pid = spawn(argv, out ? &outRead : nullptr);
    if (out) {
        char chunk[512];
        ssize_t n;
        // Drained before the wait, because a child that fills the pipe would block and never exit.
        while ((n = ::read(outRead, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0)
                out->append(chunk, static_cast<std::size_t>(n));
        ::close(outRead);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    // Added to the caller's total, so that one variable can sum many runs: 2 s and 500000 us add
    // 2.5.
    user += static_cast<double>(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6;
    sys += static_cast<double>(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The program itself, asked to end by SIGTERM or SIGINT while its start-up
// check waits on a server that accepts the connection and never answers:
// the process has ended, with status 0, within one second of the signal,
// and its end of the connection is closed (the server reads the end of the
// stream). It runs headless (offscreen, no session bus), with a settings
// file of its own.

#include "LoopbackListener.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Waits for fd to become readable; false when the time runs out first.
bool WaitReadable(int fd, std::chrono::milliseconds limit)
{
    pollfd p{fd, POLLIN, 0};
    const auto end = Clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left <= 0ms)
            return false;
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

struct SignalCase {
    const char* name;
    int signal;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class ProcessEnd : public testing::TestWithParam<SignalCase> {
protected:
    void SetUp() override
    {
        std::string pattern = std::string(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") + "/end-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        FDir = pattern;

        sockaddr_in address{};
        std::uint16_t port = 0;
        FListen = ListenOnLoopback(4, address, port);
        ASSERT_GE(FListen, 0);
        std::ofstream(FDir + "/Vantrel.ini") << "[Setup]\nPOP3 Server=127.0.0.1\nPort=" << port
                                             << "\nUser Name=alice\nPassword=secret\nPlay Sound=0\n";
    }

    void TearDown() override
    {
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
        if (FConnection >= 0)
            ::close(FConnection);
        if (FListen >= 0)
            ::close(FListen);
        std::filesystem::remove_all(FDir);
    }

    void StartProgram()
    {
        ::setenv("XDG_CONFIG_HOME", FDir.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        char program[] = VANTREL_PROGRAM;
        char* argv[] = {program, nullptr};
        ASSERT_EQ(::posix_spawn(&FPid, program, nullptr, nullptr, argv, environ), 0);
    }

    std::string FDir;
    int FListen = -1;
    int FConnection = -1;
    pid_t FPid = -1;
};

} // namespace

TEST_P(ProcessEnd, ASignalDuringACheckEndsTheProcessWithinOneSecond)
{
    StartProgram();
    // The start-up check comes about five seconds after the start.
    ASSERT_TRUE(WaitReadable(FListen, 30s)) << "the program never connected";
    FConnection = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(FConnection, 0) << std::strerror(errno);

    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, FPid, 0));
    ASSERT_GE(pidfd, 0) << std::strerror(errno);
    const auto asked = Clock::now();
    ASSERT_EQ(::kill(FPid, GetParam().signal), 0);
    const bool ended = WaitReadable(pidfd, 1s);
    const auto took = Clock::now() - asked;
    ::close(pidfd);
    ASSERT_TRUE(ended) << "still running one second after the signal";
    int status = 0;
    ASSERT_EQ(::waitpid(FPid, &status, 0), FPid);
    FPid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_LT(took, 1s);

    // The program's end of the connection is closed: the end of the stream.
    ASSERT_TRUE(WaitReadable(FConnection, 1s));
    char byte = 0;
    EXPECT_EQ(::recv(FConnection, &byte, 1, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, ProcessEnd,
                         testing::Values(SignalCase{"SigTerm", SIGTERM}, SignalCase{"SigInt", SIGINT}),
                         [](const testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

#pragma once
// One bench_pop3_server process, serving one batch of checks. Its CPU time
// is its own, never the client's.

#include "PipeLines.h"

#include <string>
#include <sys/types.h>
#include <vector>

struct BenchServerOptions {
    int checks = 1;
    int delayMs = 0;
    int bytewiseMs = -1;  // below 0: whole lines
    bool curlDialect = false;
    std::string user;
    std::string password;
    std::string stat;
};

class BenchServer {
public:
    // Starts the process and waits for the line that tells its port.
    BenchServer(const std::string& program, const BenchServerOptions& options);
    // Ends the process if Finish was not called.
    ~BenchServer();

    BenchServer(const BenchServer&) = delete;
    BenchServer& operator=(const BenchServer&) = delete;

    unsigned Port() const { return FPort; }
    // Waits for the process to serve its checks and end; true when every
    // script ran to its end without an error.
    bool Finish();

private:
    std::string ReadLine();

    pid_t FPid = -1;
    int FOut = -1;
    unsigned FPort = 0;
    PipeLines FLines{-1};
};

// Runs argv as a child process with stdout to /dev/null, waits for it and
// adds its own CPU time (all of it, start-up included) to user and sys.
// Returns its exit status (-1 when it did not exit normally).
int RunChild(const std::vector<std::string>& argv, double& user, double& sys, std::string* out = nullptr);

#pragma once
// The lines a child process writes to a pipe, read one at a time and
// blocking until each is complete. Header-only: the benchmarks use it too,
// without the test framework.

#include <cerrno>
#include <string>

#include <unistd.h>

class PipeLines {
public:
    explicit PipeLines(int fd) : FFd(fd) {}

    // The next line without its LF; empty at the end of the output (or on a
    // read error).
    std::string Next()
    {
        for (;;) {
            std::size_t lf = FBuffer.find('\n');
            if (lf != std::string::npos) {
                std::string line = FBuffer.substr(0, lf);
                FBuffer.erase(0, lf + 1);
                return line;
            }
            char chunk[512];
            ssize_t n = ::read(FFd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return std::string();
            FBuffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    int FFd;
    std::string FBuffer;
};

#pragma once
// What both check benchmarks do with a client of the program's: one whole
// check as the check run makes it, the CPU time of the client's thread, and
// the median over rounds.

#include "Exception.h"

#include <sys/resource.h>

#include <algorithm>
#include <string>
#include <vector>

// Connect, Login, Stat, Quit, Disconnect on a TPOP3 or a TIMAP4; true when
// the check completed with the expected count, else error says why.
template <typename Client>
bool WholeCheck(Client& client, int expectedCount, std::string& error)
{
    try {
        client.Connect();
        client.Login();
        client.Stat();
        client.Quit();
        client.Disconnect();
        if (client.MessageCount() == expectedCount)
            return true;
        error = "wrong count " + std::to_string(client.MessageCount());
    } catch (const Exception& e) {
        error = e.Message().toStdString();
        client.Disconnect();
    }
    return false;
}

// User and system CPU time of the calling thread, in seconds; their sum.
inline double ThreadCpu(double& user, double& sys)
{
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    user = static_cast<double>(u.ru_utime.tv_sec) + u.ru_utime.tv_usec / 1e6;
    sys = static_cast<double>(u.ru_stime.tv_sec) + u.ru_stime.tv_usec / 1e6;
    return user + sys;
}

// The median of the figures; -1 for none.
inline double Median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

#pragma once
// What the server of run-server.sh logged while a part of a test ran:
// made before it, Lines() after it. Each end is a mark that the test
// itself puts into the log the way the server's own lines get there (a
// syslog datagram to VANTREL_INTEROP_LOG_SOCKET, or a line appended to
// VANTREL_INTEROP_LOG), so every line that the server wrote before its
// reply reached the client lies between the two marks.
//
// The wait for a mark is on inotify and never longer than Limit; on a
// time-out Lines() gives nothing and the test fails on it.

#include <QString>

#include <chrono>
#include <string>
#include <vector>

class ServerLog {
public:
    static constexpr std::chrono::seconds Limit{20};

    ServerLog();
    ~ServerLog();
    ServerLog(const ServerLog&) = delete;
    ServerLog& operator=(const ServerLog&) = delete;

    // The lines written since the construction, up to now; false in
    // Complete when the end mark did not come within Limit.
    std::vector<std::string> Lines();
    bool Complete() const { return FComplete; }

    // How many of lines hold every one of needles.
    static int Count(const std::vector<std::string>& lines, const std::vector<std::string>& needles);

private:
    // Puts a new mark into the log and gives it.
    std::string Mark();
    // Waits until the log holds the line mark; between gets the lines
    // before it, after the line after (from the start when after is
    // empty). False when mark did not come within Limit.
    bool WaitFor(const std::string& mark, std::vector<std::string>* between, const std::string& after);

    QString FLog;
    QString FSocket;
    int FNotify = -1;
    int FSerial = 0;
    std::string FStart;
    bool FComplete = false;
};

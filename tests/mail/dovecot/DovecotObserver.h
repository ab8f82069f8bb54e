#pragma once
// What the Dovecot of run-with-dovecot.sh saw of the next connection: the
// client's bytes from its pre-login rawlog, and the lines of its log. Made
// before the connection, so that only what comes after it counts: the
// rawlog is the first one created since, and a log line must have been
// written since.
//
// Both wait on inotify for Dovecot to finish writing, never longer than
// Limit; on a time-out they give an empty result and the test fails on it.

#include <QString>

#include <chrono>
#include <set>
#include <string>
#include <vector>

class DovecotObserver {
public:
    static constexpr std::chrono::seconds Limit{20};

    DovecotObserver();
    ~DovecotObserver();
    DovecotObserver(const DovecotObserver&) = delete;
    DovecotObserver& operator=(const DovecotObserver&) = delete;

    // Everything the client sent before its login (inside TLS: as it went
    // over the wire), once the login process has closed the rawlog; the
    // rawlog's timestamps are taken out again.
    std::string ClientBytes();
    // The first log line written since that holds every one of needles.
    std::string LogLine(const std::vector<std::string>& needles);

    // The CR LF lines of plain client bytes.
    static std::vector<std::string> Lines(const std::string& bytes);

private:
    bool WaitForEvents(std::chrono::steady_clock::time_point deadline);

    QString FRawlogs;
    QString FLog;
    qint64 FLogOffset = 0;
    int FNotify = -1;
    int FRawlogWatch = -1;
    std::set<std::string> FCreated;
    std::vector<std::string> FClosed;
};

/*
 * Reports what a client sent to Dovecot and what Dovecot logged about it, from the rawlog
 * directory and the log file. One inotify descriptor watches both, and WaitForEvents() is the
 * single place that reads it, noting finished rawlogs in FClosed for ClientBytes() whichever
 * method was waiting. ClientBytes() and LogLine() each check their own condition first and wait
 * only while it does not hold, up to a deadline.
 */
#include "DovecotObserver.h"

#include <QFile>
#include <QFileInfo>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cctype>

namespace {

// A rawlog line begins with "<seconds>.<microseconds> ".
std::string withoutTimestamp(const std::string& line)
{
    // Both numbers, the dot and the space must be there, or the line comes back whole: "17.25 a1
    // NOOP" gives "a1 NOOP", while "17 a1 NOOP" stays as it is.
    std::size_t i = 0;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])))
        ++i;
    if (i == 0 || i >= line.size() || line[i] != '.')
        return line;
    std::size_t j = i + 1;
    while (j < line.size() && std::isdigit(static_cast<unsigned char>(line[j])))
        ++j;
    if (j == i + 1 || j >= line.size() || line[j] != ' ')
        return line;
    return line.substr(j + 1);
}

} // namespace

DovecotObserver::DovecotObserver()
    : FRawlogs(qEnvironmentVariable("VANTREL_TEST_DOVECOT_RAWLOGS")),
      FLog(qEnvironmentVariable("VANTREL_TEST_DOVECOT_LOG"))
{
    FNotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (FNotify < 0)
        return;
    FRawlogWatch = ::inotify_add_watch(FNotify, QFile::encodeName(FRawlogs).constData(), IN_CREATE | IN_CLOSE_WRITE);
    ::inotify_add_watch(FNotify, QFile::encodeName(FLog).constData(), IN_MODIFY);
    // LogLine() starts reading here, so lines logged before the construction never match.
    FLogOffset = QFileInfo(FLog).size();
}

DovecotObserver::~DovecotObserver()
{
    if (FNotify >= 0)
        ::close(FNotify);
}

bool DovecotObserver::WaitForEvents(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (FNotify < 0 || left.count() <= 0)
        return false;
    pollfd p{FNotify, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
        return false;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(FNotify, buffer, sizeof buffer);
        // The descriptor is non-blocking, so this ends the loop once the queue is empty. True
        // means only that something happened; callers must test their condition again.
        if (n <= 0)
            return true;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Records vary in length, the name following the fixed part. Stepping on before the
            // checks below lets continue move to the next record.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->wd != FRawlogWatch || event->len == 0)
                continue;
            const std::string name = event->name;
            if (name.size() < 3 || name.compare(name.size() - 3, 3, ".in") != 0)
                continue;
            if (event->mask & IN_CREATE)
                FCreated.insert(name);
            // A file counts only if its creation was seen too, which leaves out sessions already
            // open when the watch began.
            if ((event->mask & IN_CLOSE_WRITE) && FCreated.count(name))
                FClosed.push_back(name);
        }
    }
}

std::string DovecotObserver::ClientBytes()
{
    const auto deadline = std::chrono::steady_clock::now() + Limit;
    while (FClosed.empty()) {
        if (!WaitForEvents(deadline))
            return std::string();
    }
    // The name stays in FClosed, so a further call reads the same first finished file again.
    QFile file(FRawlogs + QLatin1Char('/') + QString::fromStdString(FClosed.front()));
    if (!file.open(QIODevice::ReadOnly))
        return std::string();
    const QByteArray content = file.readAll();
    std::string bytes;
    std::size_t start = 0;
    const std::string raw(content.constData(), static_cast<std::size_t>(content.size()));
    while (start < raw.size()) {
        std::size_t lf = raw.find('\n', start);
        // The end includes the LF, so line endings survive and only timestamps go.
        const std::size_t end = lf == std::string::npos ? raw.size() : lf + 1;
        bytes += withoutTimestamp(raw.substr(start, end - start));
        start = end;
    }
    return bytes;
}

std::string DovecotObserver::LogLine(const std::vector<std::string>& needles)
{
    const auto deadline = std::chrono::steady_clock::now() + Limit;
    for (;;) {
        QFile file(FLog);
        if (file.open(QIODevice::ReadOnly) && file.seek(FLogOffset)) {
            const QByteArray rest = file.readAll();
            for (const QByteArray& line : rest.split('\n')) {
                const std::string text = line.toStdString();
                bool all = true;
                for (const std::string& needle : needles)
                    all = all && text.find(needle) != std::string::npos;
                if (all)
                    return text;
            }
        }
        if (!WaitForEvents(deadline))
            return std::string();
    }
}

std::vector<std::string> DovecotObserver::Lines(const std::string& bytes)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t lf = bytes.find('\n', start);
        std::string line = bytes.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        // Text without a final LF still counts as a line, but a final LF adds no empty one:
        // "a\r\nb" gives "a" and "b", "a\r\n" just "a".
        if (lf == std::string::npos)
            break;
        start = lf + 1;
    }
    return lines;
}

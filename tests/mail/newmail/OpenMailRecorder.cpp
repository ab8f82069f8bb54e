#include "OpenMailRecorder.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>

namespace {

// Each run writes its record to a temporary name and renames it, so a
// record is whole once its name is there.
const char* const Script = R"sh(#!/bin/sh
record="$VANTREL_TEST_RECORDS/run.$$"
{
    for a in "$@"; do printf 'arg %s\n' "$a"; done
    printf 'cwd %s\n' "$(pwd)"
} >"$record.tmp"
ls -l /proc/$$/fd | sed -n 's/.* \([0-9][0-9]*\) -> \(.*\)$/fd \1 -> \2/p' >>"$record.tmp"
mv "$record.tmp" "$record"
)sh";

} // namespace

OpenMailRecorder::OpenMailRecorder(const QString& parent)
    : FFolder(parent + QStringLiteral("/open mail")), FProgram(FFolder + QStringLiteral("/mail program"))
{
    QDir().mkpath(FFolder + QStringLiteral("/records"));
    qputenv("VANTREL_TEST_RECORDS", QFile::encodeName(FFolder + QStringLiteral("/records")));
    InstallAt(FProgram);
}

void OpenMailRecorder::InstallAt(const QString& path) const
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(Script);
        file.close();
    }
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QStringList OpenMailRecorder::RunFiles() const
{
    QStringList runs;
    for (const QString& name : QDir(FFolder + QStringLiteral("/records")).entryList(QDir::Files))
        if (!name.endsWith(QStringLiteral(".tmp")) && !FTaken.contains(name))
            runs << name;
    return runs;
}

bool OpenMailRecorder::HasMoreRuns() const
{
    return !RunFiles().isEmpty();
}

std::optional<OpenMailRecorder::Run> OpenMailRecorder::NextRun()
{
    QFileSystemWatcher watcher{QStringList{FFolder + QStringLiteral("/records")}};
    QDeadlineTimer deadline(30000);
    QStringList runs = RunFiles();
    while (runs.isEmpty() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 200);
        runs = RunFiles();
    }
    if (runs.isEmpty())
        return std::nullopt;
    FTaken << runs.first();
    QFile file(FFolder + QStringLiteral("/records/") + runs.first());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    Run run;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QString text = QString::fromUtf8(line);
        if (text.startsWith(QStringLiteral("arg ")))
            run.Arguments << text.mid(4);
        else if (text.startsWith(QStringLiteral("cwd ")))
            run.Folder = text.mid(4);
        else if (text.startsWith(QStringLiteral("fd ")))
            run.Descriptors << text.mid(3);
    }
    return run;
}

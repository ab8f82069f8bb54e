/*
 * Turns the mail setting into a list of words to run, which one function only probes and another
 * starts. Both take that list from MailLaunchFor, so the check and the start agree on what would
 * run, and an empty list is the shared sign for nothing to open.
 */
#include "MailProgram.h"

#include "DesktopEntries.h"
#include "Detached.h"

#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include <unistd.h>

namespace {

// RFC 3986 section 3.1: a scheme is a letter, then letters, digits, "+",
// "-" and "."; a URL here has a scheme of two or more characters, so that
// no command line is taken for one, and no blank.
bool isUrl(const QString& value)
{
    static const QRegularExpression url(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:[^\\s]+$"));
    return url.match(value).hasMatch();
}

const QString UrlOpener = QStringLiteral("xdg-open");
const QString MailtoType = QStringLiteral("x-scheme-handler/mailto");

} // namespace

TMailLaunch MailLaunchFor(const QString& MailProgram)
{
    TMailLaunch launch;
    const QString value = MailProgram.trimmed();
    if (value.isEmpty()) {
        // With no default application, or an Exec that gives no words, the launch stays empty.
        if (const std::optional<platform::TDesktopEntry> entry = platform::DefaultApplicationFor(MailtoType)) {
            if (const std::optional<QStringList> words = platform::ExecWordsOf(*entry)) {
                launch.Words = *words;
                launch.Folder = entry->Path;
            }
        }
        return launch;
    }
    // Tested before the splitting below, so a URL stays one argument even with quotes in it.
    if (isUrl(value)) {
        launch.Words = QStringList{UrlOpener, value};
        return launch;
    }
    if (const std::optional<QStringList> words = platform::CommandWords(value))
        launch.Words = *words;
    return launch;
}

bool CanOpenMail(const QString& MailProgram)
{
    const QStringList words = MailLaunchFor(MailProgram).Words;
    if (words.isEmpty())
        return false;
    const QString& program = words.first();
    // As in a shell, a slash means a path; a bare name is searched for in PATH. For a URL this
    // looks for xdg-open alone.
    if (program.contains(QLatin1Char('/')))
        return ::access(QFile::encodeName(program).constData(), X_OK) == 0;
    return !QStandardPaths::findExecutable(program).isEmpty();
}

bool OpenMail(const QString& MailProgram)
{
    const TMailLaunch launch = MailLaunchFor(MailProgram);
    return !launch.Words.isEmpty() && platform::StartDetached(launch.Words, launch.Folder);
}

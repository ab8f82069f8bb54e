#pragma once
// The desktop's own files that say which program does what: desktop
// entries (freedesktop.org's desktop entry format) and the MIME applications
// lists (mimeapps.list, the XDG MIME Applications Associations), read from
// the XDG folders as the environment names them.

#include <QString>
#include <QStringList>

#include <optional>

namespace platform {

// The words of an Exec value (its string escapes already undone): words
// are separated by blanks; a word may be quoted in double quotes, inside
// which a backslash takes the next character ("\"", "\`", "\$", "\\") as it
// stands. No shell is involved: nothing else is special. Nothing for an
// unclosed quote or an empty command.
std::optional<QStringList> SplitExecLine(const QString& Exec);

// A desktop entry, as far as starting its program goes.
struct TDesktopEntry {
    QString FilePath;
    // For the messages' locale: Name[lang_COUNTRY@MODIFIER] and the like
    // where the entry has one, else Name.
    QString Name;
    QString Icon;
    QString Exec;
    QString TryExec;
    QString Path;
    bool Hidden = false;
};

// The [Desktop Entry] group of a desktop entry file's content; nothing
// when it has none.
std::optional<TDesktopEntry> DesktopEntryFromText(const QByteArray& Content, const QString& FilePath);

// The program and arguments that an entry's Exec starts, with no file or
// URL given: %f %F %u %U (and the deprecated codes) are left out, %i gives
// "--icon" and the icon, %c the name, %k the entry's file, %% a "%".
// Nothing when Exec cannot be split.
std::optional<QStringList> ExecWordsOf(const TDesktopEntry& Entry);
// The same expansion for a command line of the user's (no entry).
std::optional<QStringList> CommandWords(const QString& CommandLine);

// $XDG_DATA_HOME and $XDG_DATA_DIRS, and $XDG_CONFIG_HOME and
// $XDG_CONFIG_DIRS, with their defaults, most important first.
QStringList DataFolders();
QStringList ConfigFolders();

// The installed entry of a desktop file id ("org.example.Mail.desktop"),
// from the applications folders of DataFolders(), the first that has one
// (a "-" in the id may stand for a sub-folder). Nothing when none has it,
// or the first one found is hidden.
std::optional<TDesktopEntry> FindDesktopEntry(const QString& DesktopId);

// The application the MIME applications lists name first for MimeType:
// the first installed entry among their defaults, in the lists' order
// (desktop-specific lists of $XDG_CURRENT_DESKTOP before the others, the
// user's before the system's), else among their added associations, less
// the removed ones. An entry whose TryExec is not found, or that has no
// Exec, is passed over.
std::optional<TDesktopEntry> DefaultApplicationFor(const QString& MimeType);

} // namespace platform

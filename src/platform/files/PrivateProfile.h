#pragma once
// The private-profile (INI) service: one value at a time, read or written by
// section and key, in a text file of "[section]" header lines and
// "key=value" lines (UTF-8).
//
// Reading: section and key names are matched without regard to case; blanks
// (spaces and tabs) around names and values are dropped; a value in a
// matching pair of quotes (" or ') loses them; the first of two equal keys
// wins, also when the section appears twice; a line whose first non-blank
// is ";" is a comment. Lines before the first header, and lines inside a
// section that are not key=value, belong to no key and are kept as they are.
//
// Writing changes only the line of the key (or adds one line, or the header
// and the line) and keeps every other byte of the file. Added lines take the
// file's own line ending, that of its first line (LF for a new file). A
// value that would not read back as written (blanks at its ends, or a pair
// of quotes around it) is written inside double quotes; a name or value that
// cannot be stored at all (a line break in it, "=" in a key, "]" in a
// section...) makes the write fail instead of adding lines to the file.
//
// Two layers: pure functions on the file's content, then the file functions
// that read it and replace it atomically.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <vector>

namespace platform {

// The longest value a read returns, in characters (code points): the value
// is asked for with a 1024-character buffer.
constexpr int ProfileValueMax = 1023;

// The value of key in section, or nothing when content holds no such key
// (a name that cannot be stored is never found).
std::optional<QString> ProfileValue(const QByteArray& content, QStringView section, QStringView key);

// Content with the key set to value (replacing its first line, or added at
// the end of the section, the section being added at the end of the file
// when missing); value nullptr deletes every line of the key. Nothing when
// the names or the value cannot be stored.
std::optional<QByteArray> ProfileWithValue(const QByteArray& content, QStringView section, QStringView key,
                                           const QString* value);

// Content without the section: every header of that name and every line
// after one up to the next header (its keys, comments and other lines).
// Every other byte stays. Nothing when the name cannot be stored.
std::optional<QByteArray> ProfileWithoutSection(const QByteArray& content, QStringView section);

// The names of the sections of content in the order of the file, without
// their blanks, a name that appears twice (in any case) once, as it first
// stands.
QStringList ProfileSections(const QByteArray& content);

// The whole value of key in section of the file at path, or nothing when the
// file, the section or the key is missing or the file cannot be read.
std::optional<QString> GetPrivateProfileValue(const QString& section, const QString& key, const QString& path);

// Puts the value (or defaultValue when there is none) into out, cut to
// ProfileValueMax characters, never inside a character. Returns the number
// of characters put there.
int GetPrivateProfileString(const QString& section, const QString& key, const QString& defaultValue,
                            QString& out, const QString& path);

// Sets the key in the file at path (value nullptr deletes it), creating the
// file and a missing parent folder (mode 0700) when needed. The file is
// replaced atomically: a temporary file in the same folder is written,
// synced and renamed over it, so the old file stays whole when anything
// fails. A symbolic link is followed and its target replaced; a replaced
// file keeps its mode, owner and group, a new one gets mode 0600. A file
// whose owner write bit is clear, or that the caller may not write, is not
// replaced. A temporary of the same file that an earlier write left behind
// (killed, or the power lost) is removed; one that a live writer still
// holds is left alone. Returns false when the write could not be made.
bool WritePrivateProfileString(const QString& section, const QString& key, const QString* value,
                               const QString& path);

// The section names of the file at path, as ProfileSections gives them;
// empty when the file is missing or cannot be read.
QStringList GetPrivateProfileSectionNames(const QString& path);

// One change of a multi-key write: the key set to value, or deleted when
// value is empty (std::nullopt); with wholeSection, the section removed
// (ProfileWithoutSection), key and value unused.
struct ProfileWrite {
    QString section;
    QString key;
    std::optional<QString> value;
    bool wholeSection = false;
};

// Makes every change, in order, as one replacement of the file, with the
// same steps as WritePrivateProfileString: a failed or killed write leaves
// the old file whole, never some of the changes. Nothing is written when one
// of the changes cannot be stored.
bool WritePrivateProfileStrings(const std::vector<ProfileWrite>& writes, const QString& path);

} // namespace platform

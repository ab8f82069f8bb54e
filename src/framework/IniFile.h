#pragma once
// TIniFile: the settings file, read and written one value at a time through
// the private-profile service. It holds no values: every read reads the file
// and every write replaces it, so objects for the same file can be created
// and released at will.

#include "PrivateProfile.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// The changes of a multi-key write, in the terms of TIniFile's own writes.
// Nothing touches the file until TIniFile::Apply makes them all at once.
class TIniWrites {
public:
    void WriteString(const QString& Section, const QString& Ident, const QString& Value);
    void WriteInteger(const QString& Section, const QString& Ident, std::int32_t Value); // decimal
    void WriteBool(const QString& Section, const QString& Ident, bool Value);            // "1" or "0"
    void DeleteKey(const QString& Section, const QString& Ident);
    // Every header of the section and its lines (see
    // platform::ProfileWithoutSection); a missing section changes nothing.
    void EraseSection(const QString& Section);

    const std::vector<platform::ProfileWrite>& Changes() const { return FChanges; }

private:
    std::vector<platform::ProfileWrite> FChanges;
};

class TIniFile {
public:
    explicit TIniFile(const QString& FileName); // a bare name resolves into SettingsFolder()
    const QString& FileName() const;            // as given, e.g. "Vantrel.ini"
    QString Path() const;                       // the resolved full path

    // The stored value, at most 1023 characters; Default when the file, the
    // section or the key is missing.
    QString ReadString(const QString& Section, const QString& Ident, const QString& Default) const;
    // The stored value as StrToIntDef converts it.
    std::int32_t ReadInteger(const QString& Section, const QString& Ident, std::int32_t Default) const;
    // An integer read with 1 or 0 as its default; true when it is not 0.
    bool ReadBool(const QString& Section, const QString& Ident, bool Default) const;
    bool ValueExists(const QString& Section, const QString& Ident) const;
    // The names of the file's sections in its order, each once; empty when
    // the file is missing.
    QStringList ReadSections() const;

    // Each write, and DeleteKey, raises Exception "Unable to write to
    // <FileName>" when the file cannot be written; the file then stays as
    // it was.
    void WriteString(const QString& Section, const QString& Ident, const QString& Value);
    void WriteInteger(const QString& Section, const QString& Ident, std::int32_t Value); // decimal
    void WriteBool(const QString& Section, const QString& Ident, bool Value);            // "1" or "0"
    void DeleteKey(const QString& Section, const QString& Ident);
    void EraseSection(const QString& Section);
    // Makes every change of Writes, in their order, as one replacement of
    // the file: when it raises (as each write above does), the file holds
    // none of them.
    void Apply(const TIniWrites& Writes);

private:
    void Write(const QString& Section, const QString& Ident, const QString* Value);

    QString FFileName;
    QString FPath;
};

// The folder of the settings: $XDG_CONFIG_HOME when it is set and absolute,
// else $HOME/.config.
QString SettingsFolder();

// The integer conversion of the settings file: a text longer than two
// characters that starts "0x" or "0X" has them replaced by "$"; leading
// blanks are skipped; then an optional sign and decimal digits within the
// 32-bit range, or "$" and hexadecimal digits giving any 32-bit pattern read
// as signed ($FFFFFFFF is -1). Anything else, trailing characters included,
// gives Default.
std::int32_t StrToIntDef(const QString& Text, std::int32_t Default);

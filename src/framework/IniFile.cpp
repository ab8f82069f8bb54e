#include "IniFile.h"

#include "Exception.h"
#include "PrivateProfile.h"

#include <QCoreApplication>
#include <QDir>

TIniFile::TIniFile(const QString& FileName)
    : FFileName(FileName),
      FPath(FileName.contains(QLatin1Char('/')) ? FileName : SettingsFolder() + QLatin1Char('/') + FileName)
{
}

const QString& TIniFile::FileName() const { return FFileName; }

QString TIniFile::Path() const { return FPath; }

QString TIniFile::ReadString(const QString& Section, const QString& Ident, const QString& Default) const
{
    QString value;
    platform::GetPrivateProfileString(Section, Ident, Default, value, FPath);
    return value;
}

std::int32_t TIniFile::ReadInteger(const QString& Section, const QString& Ident, std::int32_t Default) const
{
    return StrToIntDef(ReadString(Section, Ident, QString()), Default);
}

bool TIniFile::ReadBool(const QString& Section, const QString& Ident, bool Default) const
{
    return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

bool TIniFile::ValueExists(const QString& Section, const QString& Ident) const
{
    return platform::GetPrivateProfileValue(Section, Ident, FPath).has_value();
}

QStringList TIniFile::ReadSections() const { return platform::GetPrivateProfileSectionNames(FPath); }

void TIniFile::WriteString(const QString& Section, const QString& Ident, const QString& Value)
{
    Write(Section, Ident, &Value);
}

void TIniFile::WriteInteger(const QString& Section, const QString& Ident, std::int32_t Value)
{
    WriteString(Section, Ident, QString::number(Value));
}

void TIniFile::WriteBool(const QString& Section, const QString& Ident, bool Value)
{
    WriteString(Section, Ident, Value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TIniFile::DeleteKey(const QString& Section, const QString& Ident) { Write(Section, Ident, nullptr); }

void TIniFile::EraseSection(const QString& Section)
{
    TIniWrites writes;
    writes.EraseSection(Section);
    Apply(writes);
}

void TIniFile::Write(const QString& Section, const QString& Ident, const QString* Value)
{
    if (!platform::WritePrivateProfileString(Section, Ident, Value, FPath))
        throw Exception(QCoreApplication::translate("TIniFile", "Unable to write to %1").arg(FFileName));
}

void TIniFile::Apply(const TIniWrites& Writes)
{
    if (!platform::WritePrivateProfileStrings(Writes.Changes(), FPath))
        throw Exception(QCoreApplication::translate("TIniFile", "Unable to write to %1").arg(FFileName));
}

void TIniWrites::WriteString(const QString& Section, const QString& Ident, const QString& Value)
{
    FChanges.push_back({Section, Ident, Value});
}

void TIniWrites::WriteInteger(const QString& Section, const QString& Ident, std::int32_t Value)
{
    WriteString(Section, Ident, QString::number(Value));
}

void TIniWrites::WriteBool(const QString& Section, const QString& Ident, bool Value)
{
    WriteString(Section, Ident, Value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TIniWrites::DeleteKey(const QString& Section, const QString& Ident)
{
    FChanges.push_back({Section, Ident, std::nullopt});
}

void TIniWrites::EraseSection(const QString& Section)
{
    FChanges.push_back({Section, QString(), std::nullopt, true});
}

QString SettingsFolder()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.startsWith(QLatin1Char('/')))
        return config;
    return QDir::homePath() + QStringLiteral("/.config");
}

namespace {

bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

int digitValue(QChar c, int base)
{
    char16_t u = c.unicode();
    int v = -1;
    if (u >= u'0' && u <= u'9')
        v = u - u'0';
    else if (u >= u'a' && u <= u'f')
        v = u - u'a' + 10;
    else if (u >= u'A' && u <= u'F')
        v = u - u'A' + 10;
    return v < base ? v : -1;
}

} // namespace

std::int32_t StrToIntDef(const QString& Text, std::int32_t Default)
{
    QString text = Text;
    if (text.size() > 2 && text[0] == QLatin1Char('0') && (text[1] == QLatin1Char('x') || text[1] == QLatin1Char('X')))
        text.replace(0, 2, QLatin1Char('$'));
    qsizetype i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    bool negative = false;
    int base = 10;
    // Decimal accepts -2147483648..2147483647; hexadecimal any 32-bit pattern.
    std::int64_t limit = 2147483647;
    if (i < text.size() && text[i] == QLatin1Char('$')) {
        base = 16;
        limit = 0xFFFFFFFF;
        ++i;
    } else if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        limit += negative ? 1 : 0;
        ++i;
    }
    if (i == text.size())
        return Default;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        int digit = digitValue(text[i], base);
        if (digit < 0)
            return Default;
        value = value * base + digit;
        if (value > limit)
            return Default;
    }
    if (negative)
        value = -value;
    // A hexadecimal pattern above 7FFFFFFF is a negative number.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

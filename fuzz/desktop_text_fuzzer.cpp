// The texts that new mail reads from files: the state file of seen ids and
// the desktop's entries and Exec lines.
//
// A state file that reads writes back to a text that reads as the same
// thing, and that text to itself: what was seen is never changed by being
// kept. SplitExecLine never gives an empty list, and a line made from its
// words (each quoted, with the characters quotes need escaped) splits into
// the same words. A desktop entry's Exec that splits expands into a
// non-empty command.
//
// Input: the first byte chooses the text (0 to 84: state file; 85 to 169:
// Exec line; else a desktop entry), the rest is the text.

#include "DesktopEntries.h"
#include "NewMail.h"

#include <QString>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "desktop text: %s\n", what);
    std::abort();
}

QString Quote(const QString& word)
{
    QString out = QStringLiteral("\"");
    for (QChar c : word) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out + QLatin1Char('"');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t choice = data[0];
    const QByteArray text(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    if (choice < 85) {
        const std::optional<TSeenMessages> seen = SeenMessagesFromText(text);
        if (!seen)
            return 0;
        const QByteArray written = SeenMessagesText(*seen);
        const std::optional<TSeenMessages> again = SeenMessagesFromText(written);
        if (!again || again->Count != seen->Count || again->IdsKnown != seen->IdsKnown || again->Ids != seen->Ids)
            Fail("a state file read back differs");
        if (SeenMessagesText(*again) != written)
            Fail("a state file written twice differs");
    } else if (choice < 170) {
        const std::optional<QStringList> words = platform::SplitExecLine(QString::fromUtf8(text));
        if (!words)
            return 0;
        if (words->isEmpty())
            Fail("an Exec line split into nothing");
        QStringList quoted;
        for (const QString& word : *words)
            quoted << Quote(word);
        if (platform::SplitExecLine(quoted.join(QLatin1Char(' '))) != words)
            Fail("the quoted words split differently");
    } else {
        const std::optional<platform::TDesktopEntry> entry =
            platform::DesktopEntryFromText(text, QStringLiteral("/fuzz.desktop"));
        if (!entry)
            return 0;
        const std::optional<QStringList> words = platform::ExecWordsOf(*entry);
        if (words && (words->isEmpty() || words->first().isEmpty()))
            Fail("an entry's command is empty");
    }
    return 0;
}

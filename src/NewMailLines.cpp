#include "NewMailLines.h"

#include "TrayIcon.h"

#include <QCoreApplication>

namespace {

QString LineOf(const QString& AccountName, const TMessageSummary& Summary)
{
    const QString from =
        Summary.From.isEmpty() ? QCoreApplication::translate("TVantrel", "(unknown sender)") : Summary.From;
    const QString subject =
        Summary.Subject.isEmpty() ? QCoreApplication::translate("TVantrel", "(no subject)") : Summary.Subject;
    QString line = QCoreApplication::translate("TVantrel", "%1: %2").arg(from, subject);
    if (!AccountName.isEmpty())
        line = QCoreApplication::translate("TVantrel", "[%1] %2").arg(AccountName, line);
    // The decoder leaves no control character; a line break of a name given
    // in the settings would still split the line, and so would U+2028 and
    // U+2029 (no control characters, but line breaks to the notification
    // server's text layout and to the menu's) of any of the texts.
    for (QChar& c : line)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return FirstCodePoints(line, MaxNewMailLine);
}

} // namespace

std::vector<TNewMailLine> NewMailLines(const std::vector<TNewMailSource>& Sources)
{
    std::vector<std::size_t> next(Sources.size(), 0);
    std::vector<TNewMailLine> lines;
    for (;;) {
        // The source whose next message comes first: no date beats any
        // date, a later date an earlier one, and a tie goes to the source
        // listed first.
        std::size_t best = Sources.size();
        for (std::size_t i = 0; i < Sources.size(); ++i) {
            const std::vector<TMessageSummary>* summaries = Sources[i].Summaries;
            if (!summaries || next[i] >= summaries->size())
                continue;
            if (best == Sources.size()) {
                best = i;
                continue;
            }
            const QDateTime& candidate = (*summaries)[next[i]].Date;
            const QDateTime& leader = (*Sources[best].Summaries)[next[best]].Date;
            if (!leader.isValid())
                continue;
            if (!candidate.isValid() || candidate > leader)
                best = i;
        }
        if (best == Sources.size())
            break;
        const TNewMailSource& source = Sources[best];
        const TMessageSummary& summary = (*source.Summaries)[next[best]++];
        lines.push_back({LineOf(source.AccountName, summary), summary.Id, source.Tag, summary.Date});
    }
    return lines;
}

QString EscapeNotificationMarkup(const QString& Text)
{
    QString escaped;
    escaped.reserve(Text.size());
    for (const QChar c : Text) {
        if (c == QLatin1Char('<'))
            escaped += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            escaped += QLatin1String("&gt;");
        else if (c == QLatin1Char('&'))
            escaped += QLatin1String("&amp;");
        else
            escaped += c;
    }
    return escaped;
}

QString NewMailBody(const std::vector<TNewMailLine>& Lines, std::int32_t NewMessages, bool Markup)
{
    if (Lines.empty())
        return {};
    QStringList body;
    const std::size_t listed = std::min<std::size_t>(Lines.size(), MaxNotificationLines);
    for (std::size_t i = 0; i < listed; ++i)
        body << (Markup ? EscapeNotificationMarkup(Lines[i].Text) : Lines[i].Text);
    const std::int64_t more = std::int64_t{NewMessages} - static_cast<std::int64_t>(listed);
    // A plain name as the count: lupdate finds no text whose count is an
    // expression like a cast.
    const int unlisted = static_cast<int>(more);
    if (more > 0)
        body << QCoreApplication::translate("TVantrel", "and %n more", nullptr, unlisted);
    return body.join(QLatin1Char('\n'));
}

#include "ToolTipText.h"

#include <QTextDocument>

namespace platform {
namespace {

// "<", ">" and "&" as entities, as both markups take them.
QString escaped(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'<')
            out += QLatin1String("&lt;");
        else if (c == u'>')
            out += QLatin1String("&gt;");
        else if (c == u'&')
            out += QLatin1String("&amp;");
        else
            out += c;
    }
    return out;
}

} // namespace

QString MarkupToolTip(const QString& text)
{
    const QString markup = escaped(text);
    if (markup.size() == text.size())
        return text;
    return QLatin1String("<span>") + markup + QLatin1String("</span>");
}

QString QtToolTip(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    // A block that keeps blanks and line breaks and breaks no line of its
    // own, as a plain tooltip does (a tooltip label wraps rich text; white
    // space on a span keeps the blanks but not from wrapping). Not
    // Qt::convertFromPlainText: its paragraph adds margins above and below.
    return QLatin1String("<div style=\"white-space:pre\">") + escaped(text) + QLatin1String("</div>");
}

} // namespace platform

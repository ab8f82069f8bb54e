// A tooltip's text as the tray hosts show it: Qt's own rich-text reader
// stands in for Plasma (whose tooltips read the StatusNotifierItem's texts
// as rich text where Qt::mightBeRichText says so) and for the XEmbed icon's
// QToolTip (the same rule). Whatever a server writes shows as written, tags
// and entities included; the program's own texts go unchanged.

#include "ToolTipText.h"

#include <QTextDocument>

#include <gtest/gtest.h>

#include <string>

namespace {

// What a Qt label with Qt::AutoText shows of markup.
QString ShownByQt(const QString& markup)
{
    QTextDocument document;
    if (Qt::mightBeRichText(markup))
        document.setHtml(markup);
    else
        document.setPlainText(markup);
    return document.toPlainText();
}

struct TipCase {
    const char* name;
    const char* text;
    bool own; // a text of the program's own, which goes as it is
};

void PrintTo(const TipCase& c, std::ostream* os) { *os << c.name; }

class ToolTipText : public testing::TestWithParam<TipCase> {};

TEST_P(ToolTipText, ShowsAsWritten)
{
    const QString text = QString::fromUtf8(GetParam().text);
    for (const QString& form : {platform::MarkupToolTip(text), platform::QtToolTip(text)}) {
        SCOPED_TRACE(form.toStdString());
        EXPECT_EQ(ShownByQt(form), text);
        if (GetParam().own) {
            EXPECT_EQ(form, text);
        }
    }
    // Inside its <span>, the markup holds no tag for any reader to find.
    QString inner = platform::MarkupToolTip(text);
    if (inner != text) {
        ASSERT_TRUE(inner.startsWith(QLatin1String("<span>")) && inner.endsWith(QLatin1String("</span>"))) << inner.toStdString();
        inner = inner.mid(6, inner.size() - 13);
    }
    EXPECT_FALSE(inner.contains(u'<') || inner.contains(u'>')) << inner.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ToolTipText,
    testing::Values(
        TipCase{"Name", "Vantrel", true}, TipCase{"Count", "You have 3 message(s) waiting.", true},
        TipCase{"Checked", "Checked at 13:05", true},
        TipCase{"Failure", "Check failed at 9:41: the server's name is unknown", true},
        TipCase{"Quotes", "Check failed at 9:41: -ERR [AUTH] \"alice\" is locked", true},
        TipCase{"Tags", "-ERR <b>x</b> <i>slanted</i> <font color=\"red\">red</font><br>second line", false},
        TipCase{"Picture", "-ERR <img src=\"http://example.test/x.png\"> gap", false},
        TipCase{"TagFirst", "<b>bold</b> at the start", false}, TipCase{"Ampersand", "-ERR Tom & Jerry", false},
        TipCase{"Greater", "-ERR quota > 100%", false}, TipCase{"LessAlone", "-ERR 3 < 4", false},
        TipCase{"Entities", "-ERR &lt;b&gt; written as entities &amp;", false},
        TipCase{"Entity", "-ERR &nbsp;", false}),
    [](const testing::TestParamInfo<TipCase>& info) { return std::string(info.param.name); });

// The XEmbed tooltip is the tip and its detail on two lines; a tag in the
// first line made Qt read the whole as rich text.
TEST(ToolTipTextLines, TheQtFormKeepsTheLineBreak)
{
    for (const char* text : {"<b>Two</b> messages\n-ERR <i>x</i>", "Two messages\n-ERR <i>x</i>"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ShownByQt(platform::QtToolTip(QString::fromUtf8(text))), QString::fromUtf8(text));
    }
}

} // namespace

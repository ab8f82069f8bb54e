// The tooltip's count in each language: English keeps "message(s)" for
// every number, German and French have their own singular and plural (French
// counts 0 as singular), read through the translations compiled into the
// program, as the tooltip reads them.

#include <QCoreApplication>
#include <QTranslator>

#include <gtest/gtest.h>

namespace {

// translate() looks an entry up by context and source text together. Where either one differs from
// the compiled translation, the English text comes back, with %n still replaced.
const char* const Context = "TVantrel";
const char* const Tip = "You have %n message(s) waiting.";

QString tipFor(int n)
{
    // The null pointer means no disambiguation text; n both selects the plural form and replaces
    // %n.
    return QCoreApplication::translate(Context, Tip, nullptr, n);
}

TEST(TranslationsTest, EnglishKeepsTheTextForEveryNumber)
{
    for (int n : {0, 1, 3, 1000})
        EXPECT_EQ(tipFor(n), QStringLiteral("You have %1 message(s) waiting.").arg(n)) << n;
}

struct PluralCase {
    const char* language;
    int n;
    const char* text;
};

class PluralTest : public testing::TestWithParam<PluralCase> {};

TEST_P(PluralTest, TooltipHasTheLanguagesForm)
{
    const PluralCase& c = GetParam();
    QTranslator translator;
    // For "de" this looks for vantrel_de in the resource folder, also with .qm appended.
    ASSERT_TRUE(translator.load(QStringLiteral("vantrel_%1").arg(QLatin1String(c.language)),
                                QStringLiteral(":/translations")))
        << "no compiled translation for " << c.language;
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    const QString tip = tipFor(c.n);
    // The tip was built while the translator was installed; removing it leaves later tests with
    // the plain source text again.
    QCoreApplication::removeTranslator(&translator);
    EXPECT_EQ(tip, QString::fromUtf8(c.text));
}

// Zero tells the two languages apart: German takes the plural for it, French the singular. The 21
// row shows that German does not choose the singular by the last digit.
INSTANTIATE_TEST_SUITE_P(Languages, PluralTest,
                         testing::Values(PluralCase{"de", 0, "Sie haben 0 wartende Nachrichten."},
                                         PluralCase{"de", 1, "Sie haben 1 wartende Nachricht."},
                                         PluralCase{"de", 3, "Sie haben 3 wartende Nachrichten."},
                                         PluralCase{"de", 21, "Sie haben 21 wartende Nachrichten."},
                                         PluralCase{"fr", 0, "Vous avez 0 message en attente."},
                                         PluralCase{"fr", 1, "Vous avez 1 message en attente."},
                                         PluralCase{"fr", 2, "Vous avez 2 messages en attente."},
                                         PluralCase{"fr", 3, "Vous avez 3 messages en attente."}),
                         [](const testing::TestParamInfo<PluralCase>& info) {
                             // Gives names such as de_0, so each pair of language and number may
                             // appear only once.
                             return std::string(info.param.language) + "_" + std::to_string(info.param.n);
                         });

} // namespace

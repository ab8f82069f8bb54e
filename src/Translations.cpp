/*
 * Installs the program's own translator for the system locale and, only once that has loaded, adds
 * Qt's.
 */
#include "Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

void InstallTranslations(QCoreApplication& App)
{
    auto* own = new QTranslator(&App);
    if (!own->load(QLocale::system(), QStringLiteral("vantrel"), QStringLiteral("_"),
                   QStringLiteral(":/translations"))) {
        delete own;
        return;
    }
    QCoreApplication::installTranslator(own);

    // Qt's texts in the language of ours (its file name: qtbase_de.qm).
    auto* qt = new QTranslator(&App);
    // The language comes from the file just loaded rather than the system locale, so both sets of
    // texts agree.
    if (qt->load(QLocale(own->language()), QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    else
        delete qt;
}

#pragma once
// The translation of the program's texts into the user's language, chosen
// at start from the locale (LANGUAGE, LC_ALL, LC_MESSAGES, LANG, as Qt reads
// them). The program's own translations are compiled into it; where one
// matches the locale, Qt's own translation of its standard texts (the file
// dialog's buttons and columns) in that same language is loaded beside it
// when the system has it (qt6-translations-l10n). Where none matches, no
// translation is loaded at all, so every text stays as written, in English,
// and never half in another language.

class QCoreApplication;

void InstallTranslations(QCoreApplication& App);

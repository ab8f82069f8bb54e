#pragma once
// Getting to the mail: what the "Mail Program" setting opens.
//
// A value with a URL scheme ("https://mail.example.com/") is opened with
// the desktop's URL opener (xdg-open). Any other value is a command line,
// split into words as a desktop entry's Exec is (quotes, no shell). An
// empty value is the application that the MIME applications lists name for
// x-scheme-handler/mailto, started from its desktop entry without a
// message. Whatever is started runs on its own (see Detached.h).

#include <QString>
#include <QStringList>

// What opening the mail would start: the words of the program and its
// arguments, and the folder to start it in. Empty words when there is
// nothing to open.
struct TMailLaunch {
    QStringList Words;
    QString Folder;
};

TMailLaunch MailLaunchFor(const QString& MailProgram);

// True when MailProgram (as above) names something that can be opened: a
// program that is there to be started.
bool CanOpenMail(const QString& MailProgram);

// Starts it; false, and nothing else, when it cannot be started.
bool OpenMail(const QString& MailProgram);

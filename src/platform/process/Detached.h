#pragma once
// Starting another program that lives on its own: no shell, no descriptor
// of ours (standard input, output and error are /dev/null), a session of
// its own, and no child of ours left to reap.

#include <QString>
#include <QStringList>

namespace platform {

// Starts Words[0] (found on PATH when it holds no "/") with the other words
// as its arguments, in Folder when that is not empty. True once the program
// has been executed; false when it cannot be found or executed, or the
// folder cannot be entered.
bool StartDetached(const QStringList& Words, const QString& Folder = QString());

} // namespace platform

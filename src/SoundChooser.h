#pragma once
// What the Setup dialog's sound chooser (the browse button beside "File
// Name") offers: the formats the program plays, and the folder it opens in.
//
// A wave file plays through the wave module and an Ogg file (the sound
// themes' .oga) through the desktop's event-sound library, so both are
// offered, and every file besides for a name that does not say what it is.
// The chooser opens in the folder of the file the field names when that
// folder exists, and otherwise in the desktop's sound theme: the
// "freedesktop" theme's stereo folder under the first XDG data folder that
// has one (XDG_DATA_HOME, then XDG_DATA_DIRS, as the XDG sound theme rules
// look themes up), else the first "sounds" folder there is; with none of
// these, where Qt's dialog opens by itself.

#include <QString>
#include <QStringList>

class QFileDialog;

namespace soundchooser {

QStringList NameFilters();
// The folder the chooser opens in for a field that holds FileName (empty:
// none is set); empty when there is no such folder.
QString StartFolder(const QString& FileName);
// Gives Dialog the filters and, for the field's FileName, its folder and
// the file itself as the offered choice.
void Prepare(QFileDialog* Dialog, const QString& FileName);

} // namespace soundchooser

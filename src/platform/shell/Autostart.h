#pragma once
// Starting at login: the XDG autostart entry of a desktop file id
// (freedesktop.org's Desktop Application Autostart), the user's own one in
// $XDG_CONFIG_HOME/autostart (~/.config/autostart by default).
//
// Only the user's folder is looked at and changed; an entry of the same id
// in a system folder ($XDG_CONFIG_DIRS) is not ours to change.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace platform {

// $XDG_CONFIG_HOME/autostart/<DesktopId> (DesktopId with ".desktop").
QString AutostartPath(const QString& DesktopId);

// The user's entry is there, is a desktop entry of an application, and is
// not Hidden=true (the autostart rule for an entry that is switched off).
bool AutostartEnabled(const QString& DesktopId);

// One word of an Exec value: as it stands when it needs no quoting, else
// in double quotes with "\"", "`", "$" and "\\" escaped by a backslash; a
// "%" as "%%" (no field code). Then the string escapes of every value
// ("\\" for a backslash, "\n", "\t", "\r"), which a reader undoes first.
QString ExecWord(const QString& Word);

// A desktop entry that starts Words (a program's absolute path and its
// arguments): Type=Application, Name, Exec, Icon.
QByteArray AutostartEntry(const QString& Name, const QStringList& Words, const QString& Icon);

// Writes Content as the user's entry (atomically, making the folder where
// it is missing), or removes the user's entry (an entry already gone is no
// failure). Empty on success, else the reason, as the system words it.
QString WriteAutostart(const QString& DesktopId, const QByteArray& Content);
QString RemoveAutostart(const QString& DesktopId);

} // namespace platform

#pragma once
// The program's pictures in the hicolor icon theme, where an installed
// program has them: a tray host that takes an icon by name draws the
// theme's picture at its own size, sharper than any pixmap it would scale.
//
// The program counts as installed when it runs as <prefix>/bin/<program>
// and <prefix>/share/icons/hicolor holds its pictures; run from the build
// tree it has no theme folder, and its pictures go by pixmap alone.

#include <QIcon>
#include <QString>

namespace platform {

// <prefix>/share/icons of the running program when it is installed there;
// empty otherwise.
QString InstalledIconsFolder();
// The same for a program that runs from programFolder (its executable's
// folder).
QString InstalledIconsFolder(const QString& programFolder);

// Whether hosts that follow the XDG base directories search folder for icon
// themes (XDG_DATA_HOME and XDG_DATA_DIRS, with their defaults, each with
// "icons" appended); when they do not, a tray item names the folder itself.
bool IconsFolderSearched(const QString& folder);

// The file of the picture named name in folder's hicolor theme: the
// scalable one, else the largest of the fixed sizes; empty when the theme has
// none of that name.
QString ThemePictureFile(const QString& folder, const QString& name);

// picture, carrying themeName as its icon name (QIcon::name) when the
// installed theme has a picture of that name; picture unchanged otherwise.
// The pictures drawn stay picture's own.
QIcon InstalledThemeIcon(const QIcon& picture, const QString& themeName);

} // namespace platform

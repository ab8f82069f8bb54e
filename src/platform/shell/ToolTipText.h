#pragma once
// A tooltip's text in the form each kind of tray host needs so that it
// shows as written. Texts come from outside too (a server's reply), and a
// host that takes a tag in them as markup shows them bold, coloured, broken
// into lines or with a picture fetched from anywhere.
//
// Texts without "<", ">" or "&" (the program's own: counts, "Checked at
// 13:05") go as they are in both forms, so they read the same as before.

#include <QString>

namespace platform {

// For a StatusNotifierItem's ToolTip title and description. The item
// protocol has hosts read them as markup (a subset of HTML); GTK hosts read
// them as Pango markup, and Plasma as Qt rich text where Qt::mightBeRichText
// says so, else as plain text. "<", ">" and "&" are escaped, and a text with
// any of them goes inside a <span>, which all of them read as markup, so
// that an escaped "&amp;" never shows as such. A line break stays one
// (Pango's); an HTML reader shows it as a space.
QString MarkupToolTip(const QString& text);

// For a Qt tooltip (QSystemTrayIcon's on X11, a QToolTip), rich text where
// Qt::mightBeRichText says so: the text as it is where Qt shows it as plain
// text, else its plain-text form in rich text (escaped, in a block that
// keeps its line breaks and blanks, wraps no line and adds no margins).
QString QtToolTip(const QString& text);

} // namespace platform

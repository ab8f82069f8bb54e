#pragma once
// Small helpers for tests that work on real files, and for naming the rows
// of a case table.

#include <QByteArray>
#include <QString>

#include <string>

#include <sys/types.h>

// The file's bytes, or "<unreadable>".
QByteArray fileBytes(const QString& path);
// Writes content to path (making its folders) and gives it mode; fails the
// test where that cannot be done.
void putFile(const QString& path, const QByteArray& content, mode_t mode = 0600);
// The permission bits, or -1 when there is no such file.
mode_t modeOf(const QString& path);

// A case's description as a GoogleTest parameter name: every character that
// is not a letter or a digit becomes "_".
std::string caseName(const char* name);

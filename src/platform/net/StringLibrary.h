#pragma once
// String resource libraries, found by file name beside the program.
//
// A library is a UTF-8 text file of lines "NUMBER=TEXT"; blank lines and
// lines beginning with "#" are ignored, and the first line of a number wins.
// Nothing is cached: every LoadLibraryA reads the file again, and
// FreeLibrary forgets it.

#include <QString>

#include <cstdint>

namespace platform {

using HMODULE = std::uint32_t;

// The folder the library files are looked for in: the running program's own.
QString ProgramFolder();

// Loads the library of that file name (no folder part allowed). Returns a
// handle of 32 or more, or 0 when there is no such library.
HMODULE LoadLibraryA(const char* fileName);
// Copies the string of that number into buffer, at most bufferMax - 1
// characters (code points; a character is never split). Returns the number of
// characters copied, 0 when the library has no such string.
int LoadStringA(HMODULE module, std::uint32_t id, QString& buffer, int bufferMax);
bool FreeLibrary(HMODULE module);

} // namespace platform

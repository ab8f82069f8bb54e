#pragma once
// Where the POP3 password is kept: the password never goes into the
// settings file in clear.
//
// Stores, in the order a read tries them:
//   1. the desktop's secret store, one entry: service "Vantrel", key
//      "Password";
//   2. "Protected Password" in section "Setup" of the settings file: the
//      password sealed with AES-256-GCM under the key in "Vantrel.key"
//      beside the file (see SecretBox);
//   3. a clear "Password" in section "Setup", as older files hold it.
// A value that does not open (another key, a changed text) counts as no
// stored password, and the read goes on to the next store.
//
// A save writes exactly one store, the secret store when it answers and the
// settings file otherwise, and removes every other copy, so after a save
// the file holds no "Password" key. An empty password is stored nowhere:
// every copy is removed, and each store then reads as empty.
//
// Both wait for the secret store at most keyringTimeout in all, pumping
// messages meanwhile (see SecretStore.h); a store that has not answered by
// then counts as absent.

#include "IniFile.h"
#include "SecretStore.h"

#include <QString>

#include <chrono>

QString ReadPassword(TIniFile& ini, std::chrono::milliseconds keyringTimeout = platform::SecretTimeout);

// Raises the settings file's Exception "Unable to write to <file name>"
// when a write of the file, or of the key file, fails; the writes made
// before it stay.
void SavePassword(TIniFile& ini, const QString& password,
                  std::chrono::milliseconds keyringTimeout = platform::SecretTimeout);

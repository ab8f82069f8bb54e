#pragma once
// The settings save as the helper makes it: the keys of section "Setup" that
// the Setup dialog's save writes, each with the value a test's file holds
// before the save (nullptr: the key is missing) and the value the save
// writes. Every new value differs from the old one.
//
// "Protected Password" is the password sealed under the key file beside the
// settings (where no keyring answers, the store the save ends in): its new
// text is not known before the save, only that it is another one (newValue
// nullptr), and that it opens to NewPassword. With a keyring the save ends
// with "Password Store" naming it and no sealed copy.

#include <array>

struct SavedKey {
    const char* key;
    const char* oldValue;
    const char* newValue;
};

inline constexpr const char* SettingsSection = "Setup";
inline constexpr const char* SettingsFile = "Vantrel.ini";
inline constexpr const char* NewPassword = "new-pässword";

inline constexpr std::array<SavedKey, 14> SaveOrder = {{
    {"POP3 Server", "old.example.test", "pop.new-provider.example.test"},
    {"User Name", "olduser", "new.user.name@example.test"},
    {"Protected Password", "b2xkLXNlY3JldA==", nullptr},
    {"Password Store", nullptr, "File"},
    {"Play Sound", "0", "1"},
    {"File Name", nullptr, "/home/user/sounds/new mail.wav"},
    {"Check Every", "15", "45"},
    {"Security", nullptr, "TLS"},
    {"Port", nullptr, "995"},
    {"Notify", nullptr, "0"},
    {"Alert", nullptr, "New"},
    {"Protocol", nullptr, "IMAP"},
    {"Show Summaries", nullptr, "0"},
    {"Icon Count", nullptr, "0"},
}};

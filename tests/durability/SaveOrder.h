#pragma once
// The settings save as the helper makes it: the six keys of section "Setup"
// in the save order, each with the value a test's file holds before the save
// (nullptr: the key is missing) and the value the save writes. Every new
// value is longer than the old one, so that each write makes the file grow.
//
// The password is a stand-in: the real store writes it through the keyring or
// encrypted; here its file key "Protected Password" takes a fixed opaque text.

#include <array>

struct SavedKey {
    const char* key;
    const char* oldValue;
    const char* newValue;
};

inline constexpr const char* SettingsSection = "Setup";
inline constexpr const char* SettingsFile = "Vantrel.ini";

inline constexpr std::array<SavedKey, 6> SaveOrder = {{
    {"POP3 Server", "old.example.test", "pop.new-provider.example.test"},
    {"User Name", "olduser", "new.user.name@example.test"},
    {"Protected Password", "b2xkLXNlY3JldA==", "bmV3LXByb3RlY3RlZC12YWx1ZS0xMjM0NTY3ODkw"},
    {"Play Sound", "0", "1"},
    {"File Name", nullptr, "/home/user/sounds/new mail.wav"},
    {"Check Every", "15", "45"},
}};

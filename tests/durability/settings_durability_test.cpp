// The settings file survives a save that is cut short. The helper program
// settings_saver makes the Setup dialog's save, password included; the test
// kills it (SIGKILL) at seeded moments spread over its save, and runs it out
// of space under a file size limit. After each run the file must read, keep
// every line that is none of the saved keys, and hold the old value of every
// key or the new value of every key, never some of each (the save is one
// replacement of the file). A save that runs out of space leaves the file as
// it was and raises the program's exception. The temporary files that killed
// saves leave behind are removed by the next save, but never one that a live
// writer holds, nor any other file.
//
// With a keyring (KeyringDurability, under with-keyring.sh: a GNOME Keyring
// of its own on a private session bus) the save moves the password into the
// keyring after the file's replacement. There the file may also hold the
// new settings with the password still sealed in it, and after every kill
// and every failed save the store the file names must give the password
// of the settings beside it: the old one, bound to the old settings, or the
// new one, bound to the new.
//
// CI kills the helper a couple of hundred times (a hundred with the
// keyring); VANTREL_SOAK=long ten times as often. VANTREL_SOAK_SEED=N draws
// other moments.

#include "IniFile.h"
#include "PasswordStore.h"
#include "PipeLines.h"
#include "SaveOrder.h"
#include "SecretBox.h"
#include "SecretStore.h"
#include "Watchdog.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The file before the save: other sections with keys of the same names, a
// comment, a key of the section that the save does not write, and one key of
// the save ("File Name") missing, so that the save adds it.
const std::string Original =
    "; written by hand\n"
    "[Other]\n"
    "POP3 Server=not.this.one.example.test\n"
    "Keep=me\n"
    "\n"
    "[Setup]\n"
    "POP3 Server=old.example.test\n"
    "User Name=olduser\n"
    "Protected Password=b2xkLXNlY3JldA==\n"
    "  ; a comment inside the section\n"
    "Play Sound=0\n"
    "Unrelated Key=stays as it is\n"
    "Check Every=15\n"
    "\n"
    "[Later]\n"
    "x=1\n";

// The same file where the keyring holds the old password: the file names
// the keyring and holds no sealed copy.
const std::string OriginalKeyring =
    "; written by hand\n"
    "[Other]\n"
    "POP3 Server=not.this.one.example.test\n"
    "Keep=me\n"
    "\n"
    "[Setup]\n"
    "POP3 Server=old.example.test\n"
    "User Name=olduser\n"
    "Password Store=Keyring\n"
    "  ; a comment inside the section\n"
    "Play Sound=0\n"
    "Unrelated Key=stays as it is\n"
    "Check Every=15\n"
    "\n"
    "[Later]\n"
    "x=1\n";

constexpr mode_t FileMode = 0640;

std::string Trimmed(const std::string& s)
{
    std::size_t b = s.find_first_not_of(" \t");
    std::size_t e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

bool SameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The file split into the lines of the saved keys in [Setup] and every other
// line, read plainly (the values of this test need no quoting).
struct Split {
    std::map<std::string, std::vector<std::string>> values;  // key -> its values, in file order
    std::vector<std::string> others;
};

Split SplitFile(const std::string& content)
{
    Split s;
    std::istringstream in(content);
    std::string line;
    bool inSetup = false;
    while (std::getline(in, line)) {
        const std::string t = Trimmed(line);
        if (!t.empty() && t.front() == '[' && t.find(']') != std::string::npos) {
            inSetup = SameName(Trimmed(t.substr(1, t.find(']') - 1)), SettingsSection);
            s.others.push_back(line);
            continue;
        }
        const std::size_t eq = line.find('=');
        bool saved = false;
        if (inSetup && eq != std::string::npos && t.front() != ';') {
            for (const SavedKey& k : SaveOrder) {
                if (SameName(Trimmed(line.substr(0, eq)), k.key)) {
                    s.values[k.key].push_back(Trimmed(line.substr(eq + 1)));
                    saved = true;
                }
            }
        }
        if (!saved)
            s.others.push_back(line);
    }
    return s;
}

// How many keys of the save order hold their new value; a text for what is
// wrong when the file is not one that a cut save may leave.
//
// A new "Protected Password" is a sealed text other than the old one that
// opens, under the key beside the file, to a record ending in NewPassword.
bool IsNewPassword(const std::string& value, const std::string& path)
{
    std::optional<platform::SecretBox> box =
        platform::SecretBox::Load(platform::SecretBox::KeyPathBeside(QString::fromStdString(path)));
    if (!box)
        return false;
    std::optional<QString> record = box->Open(QString::fromStdString(value));
    return record && QUrl::fromPercentEncoding(record->section(QLatin1Char('\n'), -1).toUtf8())
                         == QString::fromUtf8(NewPassword);
}

struct Inspection {
    int saved = 0;
    std::string fault;
};

// With keyring: the file before the save is OriginalKeyring, and the save
// may be past its first replacement ("Password Store" File, the new
// password sealed) or past its second ("Keyring", no sealed copy), which
// for these two keys looks as the file before the save does.
Inspection Inspect(const std::string& content, const std::string& path, bool keyring = false)
{
    Inspection r;
    const Split original = SplitFile(keyring ? OriginalKeyring : Original);
    const Split now = SplitFile(content);
    if (now.others != original.others)
        r.fault = "the lines that are none of the saved keys changed";
    TIniFile ini(QString::fromStdString(path));
    int olds = 0;
    for (const SavedKey& k : SaveOrder) {
        auto it = now.values.find(k.key);
        std::optional<std::string> value;
        if (it != now.values.end()) {
            if (it->second.size() != 1) {
                r.fault += std::string(" \"") + k.key + "\" has " + std::to_string(it->second.size()) + " lines;";
                continue;
            }
            value = it->second.front();
        }
        // The program's own reader must see the same.
        const QString read = ini.ReadString(QString::fromLatin1(SettingsSection), QString::fromLatin1(k.key),
                                            QStringLiteral("\x01"));
        if (read != (value ? QString::fromStdString(*value) : QStringLiteral("\x01")))
            r.fault += std::string(" \"") + k.key + "\" reads as \"" + read.toStdString() + "\";";
        bool isOld = k.oldValue ? value && *value == k.oldValue : !value;
        bool isNew = !isOld && value && (k.newValue ? *value == k.newValue : IsNewPassword(*value, path));
        if (keyring && std::strcmp(k.key, "Password Store") == 0) {
            isOld = value == "Keyring";
            isNew = value == "Keyring" || value == "File";
        } else if (keyring && std::strcmp(k.key, "Protected Password") == 0) {
            isOld = !value;
            isNew = !value || IsNewPassword(*value, path);
        }
        if (!isNew && !isOld)
            r.fault += std::string(" \"") + k.key + "\" holds \"" + value.value_or("(missing)") + "\";";
        if (isNew && !isOld)
            ++r.saved;
        else if (isOld && !isNew)
            ++olds;
    }
    if (r.saved != 0 && olds != 0)
        r.fault += " the old settings mixed with " + std::to_string(r.saved) + " new values;";
    // A value that is both (only with the keyring) goes with the others.
    if (olds == 0)
        r.saved = static_cast<int>(SaveOrder.size());
    return r;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The helper, started with its output on a pipe.
class Saver {
public:
    explicit Saver(const std::vector<std::string>& extra = {})
    {
        int out[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<std::string> args = {VANTREL_SETTINGS_SAVER};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = ::posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        FOut = out[0];
        FLines = PipeLines(FOut);
        EXPECT_EQ(rc, 0) << std::strerror(rc);
    }
    ~Saver()
    {
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            Wait();
        }
        ::close(FOut);
    }
    Saver(const Saver&) = delete;
    Saver& operator=(const Saver&) = delete;

    // The next line of output; empty at its end.
    std::string ReadLine()
    {
        std::string line = FLines.Next();
        if (!line.empty())
            FOutput += line + "\n";
        return line;
    }
    // Every line until the end of the output.
    const std::string& ReadRest()
    {
        while (!ReadLine().empty()) {
        }
        return FOutput;
    }
    void Kill() { ::kill(FPid, SIGKILL); }
    // The wait status.
    int Wait()
    {
        int status = 0;
        while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
        }
        FPid = -1;
        return status;
    }

private:
    pid_t FPid = -1;
    int FOut = -1;
    PipeLines FLines{-1};
    std::string FOutput;
};

// The seed of the kills' moments: VANTREL_SOAK_SEED, or a fixed one.
unsigned SoakSeed()
{
    const char* seedText = std::getenv("VANTREL_SOAK_SEED");
    return seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : 20240613u;
}

// The length of a whole save, from the saver's READY to its end, in
// nanoseconds and a tenth more: the window the kills are spread over.
// writeOriginal lays the files as each save finds them. 0 when a save
// failed.
long long KillSpread(const std::function<void()>& writeOriginal)
{
    Clock::duration window{};
    for (int i = 0; i < 3; ++i) {
        writeOriginal();
        Saver saver;
        if (saver.ReadLine() != "READY")
            return 0;
        const auto ready = Clock::now();
        saver.ReadRest();
        if (saver.Wait() != 0)
            return 0;
        window = std::max(window, Clock::now() - ready);
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(window * 11 / 10).count();
}

// Starts a save and kills it delay after its READY; false when it never
// got ready.
bool SaveKilledAfter(std::chrono::nanoseconds delay)
{
    Saver saver;
    if (saver.ReadLine() != "READY")
        return false;
    // The moment is a point in time, not a wait for anything: spin to it so
    // that it is hit to the microsecond.
    const auto moment = Clock::now() + delay;
    while (Clock::now() < moment) {
    }
    saver.Kill();
    saver.Wait();
    return true;
}

class SettingsDurability : public testing::Test {
protected:
    void SetUp() override
    {
        std::string base = std::getenv("HOME") ? std::getenv("HOME") : "/tmp";
        std::string pattern = base + "/durability-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        FDir = pattern;
        // The helper finds the file where the program does.
        ::setenv("XDG_CONFIG_HOME", FDir.c_str(), 1);
        FPath = FDir + "/" + SettingsFile;
    }

    void TearDown() override { fs::remove_all(FDir); }

    void WriteOriginal(const std::string& content = Original)
    {
        fs::remove(FPath);
        int fd = ::open(FPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, FileMode);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        ASSERT_EQ(::fchmod(fd, FileMode), 0);
        ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        ::close(fd);
    }

    // Names in the folder that begin like the temporary files of a write.
    std::set<std::string> Temporaries() const
    {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(FDir)) {
            if (e.path().filename().string().rfind(std::string(".") + SettingsFile + ".", 0) == 0)
                names.insert(e.path().filename().string());
        }
        return names;
    }

    // Temporary files of a write that did not get to its rename.
    int RemoveLeftovers()
    {
        const std::set<std::string> names = Temporaries();
        for (const std::string& name : names)
            fs::remove(FDir + "/" + name);
        return static_cast<int>(names.size());
    }

    // A file as a save that was cut short leaves it.
    void Plant(const std::string& name)
    {
        std::ofstream(FDir + "/" + name, std::ios::binary) << HalfWritten;
    }

    // Whether the helper's output tells of a whole save.
    static bool Saved(const std::string& output)
    {
        return output.find("\nSAVED ") != std::string::npos && output.ends_with("\n");
    }

    void SaveWhole()
    {
        Saver saver;
        const std::string output = saver.ReadRest();
        EXPECT_TRUE(Saved(output)) << output;
        EXPECT_EQ(saver.Wait(), 0);
    }

    static constexpr const char* HalfWritten = "[Setup]\nPOP3 Server=half.written";

    void ExpectWholeFile(int* saved, bool keyring = false)
    {
        struct stat info {};
        ASSERT_EQ(::stat(FPath.c_str(), &info), 0) << "the settings file is gone";
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, FileMode);
        const Inspection r = Inspect(ReadAll(FPath), FPath, keyring);
        EXPECT_EQ(r.fault, "") << ReadAll(FPath);
        if (saved)
            *saved = r.saved;
    }

    static bool Long()
    {
        const char* soak = std::getenv("VANTREL_SOAK");
        return soak && std::string(soak) == "long";
    }

    std::string FDir;
    std::string FPath;
};

TEST_F(SettingsDurability, ASaveLeavesEveryKeyNewAndEveryOtherLineAsItWas)
{
    WriteOriginal();
    Saver saver;
    const std::string output = saver.ReadRest();
    EXPECT_TRUE(output.starts_with("READY\n") && Saved(output)) << output;
    EXPECT_EQ(saver.Wait(), 0);
    int saved = -1;
    ExpectWholeFile(&saved);
    EXPECT_EQ(saved, static_cast<int>(SaveOrder.size()));
    EXPECT_EQ(RemoveLeftovers(), 0);
}

TEST_F(SettingsDurability, AKillAtAnyMomentLeavesTheOldOrTheNewValueOfEachKey)
{
    const int kills = Long() ? 2000 : 200;
    const unsigned seed = SoakSeed();
    const long long spread = KillSpread([this] { WriteOriginal(); });
    ASSERT_GT(spread, 0);

    std::mt19937 random(seed);
    std::map<int, int> tally;  // keys saved -> kills
    // The temporaries stay where the kills leave them: each following save
    // removes them (unless it is killed before it gets there).
    std::set<std::string> leftovers;
    std::size_t mostAtOnce = 0;
    for (int i = 0; i < kills; ++i) {
        WriteOriginal();
        const auto delay = std::chrono::nanoseconds(std::uniform_int_distribution<long long>(0, spread)(random));
        ASSERT_TRUE(SaveKilledAfter(delay));
        SCOPED_TRACE("seed " + std::to_string(seed) + ", kill " + std::to_string(i) + " after " +
                     std::to_string(delay.count() / 1000) + " us");
        int saved = -1;
        ExpectWholeFile(&saved);
        ++tally[saved];
        const std::set<std::string> now = Temporaries();
        leftovers.insert(now.begin(), now.end());
        mostAtOnce = std::max(mostAtOnce, now.size());
        if (HasFailure())
            break;
    }
    std::string counts;
    for (const auto& [saved, n] : tally)
        counts += " " + std::to_string(saved) + ":" + std::to_string(n);
    std::printf("seed %u, %d kills over %lld us; keys saved:kills%s; %zu temporary files left behind, at most %zu "
                "at once\n",
                seed, kills, static_cast<long long>(spread / 1000), counts.c_str(), leftovers.size(), mostAtOnce);

    // One save that runs to its end leaves none.
    WriteOriginal();
    SaveWhole();
    ExpectWholeFile(nullptr);
    EXPECT_EQ(Temporaries(), std::set<std::string>());
}

TEST_F(SettingsDurability, ASaveRemovesOnlyTheTemporariesThatNoWriterHolds)
{
    WriteOriginal();
    const std::string prefix = std::string(".") + SettingsFile + ".";
    for (const char* random : {"Ab12Cd", "zzzzzz", "000000"})
        Plant(prefix + random);

    // A live writer's temporary: locked as a writer locks it while it writes.
    const std::string held = prefix + "Held01";
    Plant(held);
    const int heldFd = ::open((FDir + "/" + held).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(heldFd, 0) << std::strerror(errno);
    ASSERT_EQ(::flock(heldFd, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);

    // Names that our pattern for this file does not make, and what is no
    // regular file: a folder, and a link to a file elsewhere.
    const std::vector<std::string> others = {prefix + "abc",       prefix + "abcdefg",    prefix + "ab-cde",
                                             prefix + "Abcdef.bak", ".Other.ini.Abcdef",   "Vantrel.ini.Abcdef",
                                             ".vantrel.ini.Abcdef"};
    for (const std::string& name : others)
        Plant(name);
    // A file of another user in the folder is not ours to remove (only root
    // can make one here).
    const bool root = ::geteuid() == 0;
    if (root) {
        Plant(prefix + "Other1");
        ASSERT_EQ(::chown((FDir + "/" + prefix + "Other1").c_str(), 4242, 4242), 0) << std::strerror(errno);
    }
    ASSERT_TRUE(fs::create_directory(FDir + "/" + prefix + "Dir123"));
    ASSERT_TRUE(fs::create_directory(FDir + "/sub"));
    Plant("sub/" + prefix + "Abcdef");
    Plant("outside");
    fs::create_symlink(FDir + "/outside", FDir + "/" + prefix + "Link12");

    SaveWhole();
    ExpectWholeFile(nullptr);
    std::set<std::string> left = {held, prefix + "Dir123", prefix + "Link12"};
    if (root)
        left.insert(prefix + "Other1");
    for (const std::string& name : others)
        if (name.rfind(prefix, 0) == 0)
            left.insert(name);
    EXPECT_EQ(Temporaries(), left);
    for (const std::string& name : others)
        EXPECT_TRUE(fs::exists(FDir + "/" + name)) << name;
    EXPECT_TRUE(fs::exists(FDir + "/sub/" + prefix + "Abcdef"));
    EXPECT_EQ(ReadAll(FDir + "/outside"), HalfWritten);
    EXPECT_EQ(ReadAll(FDir + "/" + held), HalfWritten);

    // Once its writer is gone nothing holds it, and the next save removes it.
    ::close(heldFd);
    WriteOriginal();
    SaveWhole();
    EXPECT_EQ(Temporaries().count(held), 0u);
}

TEST_F(SettingsDurability, SavesAtTheSameTimeNeverRemoveEachOthersTemporaries)
{
    // Each write of each save sweeps the folder while the other savers are
    // writing theirs; a sweep that took a live temporary for stale would
    // make that save's rename fail and its write raise.
    constexpr int Savers = 4;
    const int rounds = Long() ? 100 : 15;
    WriteOriginal();
    for (int round = 0; round < rounds && !HasFailure(); ++round) {
        std::vector<std::unique_ptr<Saver>> savers;
        for (int i = 0; i < Savers; ++i)
            savers.push_back(std::make_unique<Saver>());
        for (auto& saver : savers) {
            const std::string output = saver->ReadRest();
            EXPECT_TRUE(Saved(output)) << "round " << round << ":\n" << output;
            EXPECT_EQ(saver->Wait(), 0);
        }
    }
    EXPECT_EQ(Temporaries(), std::set<std::string>());
}

TEST_F(SettingsDurability, ASaveThatRunsOutOfSpaceLeavesTheFileWholeAndRaises)
{
    // The size of the file after a save without a limit.
    WriteOriginal();
    long long size = 0;
    {
        Saver saver;
        const std::string output = saver.ReadRest();
        ASSERT_EQ(saver.Wait(), 0);
        const std::size_t at = output.find("SAVED ");
        ASSERT_NE(at, std::string::npos) << output;
        size = std::stoll(output.substr(at + 6));
    }
    ASSERT_GT(size, static_cast<long long>(Original.size()));

    // One byte short of the new file: nothing of the save reaches the file.
    // With room for it: all of it does.
    for (const long long limit : {size - 1, size}) {
        SCOPED_TRACE("limit " + std::to_string(limit) + " bytes");
        WriteOriginal();
        Saver saver({"--file-size-limit", std::to_string(limit)});
        const std::string output = saver.ReadRest();
        const int status = saver.Wait();
        ASSERT_TRUE(WIFEXITED(status));
        int saved = -1;
        ExpectWholeFile(&saved);
        if (limit < size) {
            EXPECT_EQ(WEXITSTATUS(status), 3) << output;
            EXPECT_NE(output.find("EXCEPTION Unable to write to Vantrel.ini\n"), std::string::npos) << output;
            EXPECT_EQ(ReadAll(FPath), Original);
            EXPECT_EQ(saved, 0);
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 0) << output;
            EXPECT_EQ(saved, static_cast<int>(SaveOrder.size()));
        }
        EXPECT_EQ(RemoveLeftovers(), 0) << "a failed write left its temporary file";
    }
}

// The save against a real keyring (with-keyring.sh; the plain run skips).
class KeyringDurability : public SettingsDurability {
protected:
    void SetUp() override
    {
        SettingsDurability::SetUp();
        if (qEnvironmentVariableIsEmpty("VANTREL_TEST_KEYRING_PID"))
            GTEST_SKIP() << "runs inside with-keyring.sh, against a keyring of its own";
        // The old password, in the keyring, bound to the old settings: its
        // record as a save makes it, put back before every run.
        WriteOriginal(OriginalKeyring);
        TIniFile ini(QString::fromStdString(FPath));
        SavePassword(ini, OldPassword, OldBinding());
        ASSERT_EQ(platform::ReadSecret(Service, Key, FOldRecord), platform::SecretStatus::Ok);
    }

    // The file as it was before the save, and the keyring with it.
    void WriteOriginalWithKeyring()
    {
        WriteOriginal(OriginalKeyring);
        ASSERT_EQ(platform::WriteSecret(Service, Key, FOldRecord), platform::SecretStatus::Ok);
    }

    static TPasswordBinding OldBinding()
    {
        return TPasswordBinding{QStringLiteral("old.example.test"), 0, secNone, QStringLiteral("olduser")};
    }
    static TPasswordBinding NewBinding()
    {
        return TPasswordBinding{QString::fromUtf8(SaveOrder[0].newValue), 995, secTls,
                                QString::fromUtf8(SaveOrder[1].newValue), TPasswordProtocol::Imap};
    }

    // What the next start reads with the settings the file holds: the
    // password saved for them, from the store the file names.
    void ExpectThePasswordOfTheFile(int saved)
    {
        const bool isNew = saved == static_cast<int>(SaveOrder.size());
        const TPasswordBinding binding = isNew ? NewBinding() : OldBinding();
        TIniFile ini(QString::fromStdString(FPath));
        const TStoredPassword stored = ReadPassword(ini, binding, std::chrono::seconds(10));
        EXPECT_EQ(stored.State, TStoredPassword::Stored);
        EXPECT_EQ(stored.Password, isNew ? QString::fromUtf8(NewPassword) : OldPassword)
            << (isNew ? "the new settings" : "the old settings") << " with the other save's password";
        EXPECT_TRUE(BindingAllows(stored.Binding, binding)) << "bound to the other save's settings";
    }

    const QString Service = QStringLiteral("Vantrel");
    const QString Key = QStringLiteral("Password");
    const QString OldPassword = QStringLiteral("old-secret");
    QString FOldRecord;
    Watchdog FWatchdog{std::chrono::seconds(240)};
};

TEST_F(KeyringDurability, ASaveMovesThePasswordIntoTheKeyring)
{
    WriteOriginalWithKeyring();
    SaveWhole();
    int saved = -1;
    ExpectWholeFile(&saved, true);
    EXPECT_EQ(saved, static_cast<int>(SaveOrder.size()));
    TIniFile ini(QString::fromStdString(FPath));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Setup"), QStringLiteral("Password Store"), QString()),
              QStringLiteral("Keyring"));
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("Setup"), QStringLiteral("Protected Password")));
    ExpectThePasswordOfTheFile(saved);
}

// A settings file that its owner may not write (mode 0400, which holds for
// root too): the save raises, and neither the file nor the keyring changes.
TEST_F(KeyringDurability, ASaveThatCannotWriteTheFileLeavesTheKeyringAsItWas)
{
    WriteOriginalWithKeyring();
    ASSERT_EQ(::chmod(FPath.c_str(), 0400), 0);
    Saver saver;
    const std::string output = saver.ReadRest();
    const int status = saver.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3) << output;
    EXPECT_NE(output.find("EXCEPTION Unable to write to Vantrel.ini\n"), std::string::npos) << output;
    EXPECT_EQ(ReadAll(FPath), OriginalKeyring);
    QString record;
    EXPECT_EQ(platform::ReadSecret(Service, Key, record), platform::SecretStatus::Ok);
    EXPECT_EQ(record, FOldRecord) << "the keyring took the password of a save that failed";
    ASSERT_EQ(::chmod(FPath.c_str(), FileMode), 0);
    ExpectThePasswordOfTheFile(0);
}

TEST_F(KeyringDurability, AKillAtAnyMomentLeavesTheFileAndTheKeyringAgreeing)
{
    const int kills = Long() ? 1000 : 100;
    const unsigned seed = SoakSeed();
    const long long spread = KillSpread([this] { WriteOriginalWithKeyring(); });
    ASSERT_GT(spread, 0);

    std::mt19937 random(seed);
    std::map<std::string, int> tally; // what the file held -> kills
    for (int i = 0; i < kills; ++i) {
        WriteOriginalWithKeyring();
        const auto delay = std::chrono::nanoseconds(std::uniform_int_distribution<long long>(0, spread)(random));
        ASSERT_TRUE(SaveKilledAfter(delay));
        SCOPED_TRACE("seed " + std::to_string(seed) + ", kill " + std::to_string(i) + " after " +
                     std::to_string(delay.count() / 1000) + " us");
        int saved = -1;
        ExpectWholeFile(&saved, true);
        ExpectThePasswordOfTheFile(saved);
        const QString store = TIniFile(QString::fromStdString(FPath))
                                  .ReadString(QStringLiteral("Setup"), QStringLiteral("Password Store"), QString());
        ++tally[saved == 0 ? "old" : "new, " + store.toStdString()];
        if (HasFailure())
            break;
    }
    std::string counts;
    for (const auto& [state, n] : tally)
        counts += "; " + state + ": " + std::to_string(n);
    std::printf("seed %u, %d kills over %lld us%s\n", seed, kills, static_cast<long long>(spread / 1000),
                counts.c_str());
}

} // namespace

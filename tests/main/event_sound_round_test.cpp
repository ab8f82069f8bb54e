// A new-mail round's sound through the real event-sound library and a real
// sound server, for event_sound_test.sh, which starts PulseAudio with a null
// sink, records its monitor and measures what each case played. Each case
// plays, says "played" on standard output, and keeps the program running
// (so that the sound is played to its end) until its standard input ends.
//
// VANTREL_TEST_SOUND_FILE is the "File Name" of the settings (empty: none).
// The switch-off case gets the user's dconf database that gsettings wrote
// (VANTREL_TEST_DCONF_DB), put where dconf reads it for the test's own
// configuration folder, and a wave file (VANTREL_TEST_WAVE) for its second
// round.

#include "main_fixture.h"

#include "SoundModule.h"

#include <QDir>
#include <QSocketNotifier>

#include <canberra.h>

#include <cstdio>
#include <unistd.h>

namespace {

// Says "played" with the library's answer (or "-" without one), then runs
// the event loop until standard input ends.
void RunUntilStandardInputEnds(const char* answer = "-")
{
    std::printf("played %s\n", answer);
    std::fflush(stdout);
    QEventLoop loop;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &loop, [&loop] {
        char buffer[64];
        if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            loop.quit();
    });
    loop.exec();
}

class EventSoundRound : public MainFixture {
protected:
    void CheckWithFileName(const QString& fileName)
    {
        WriteSettings("POP3 Server=127.0.0.1\r\nUser Name=alice\r\nPassword=secret\r\nPlay Sound=1\r\nFile Name=" +
                      fileName.toUtf8() + "\r\n");
        Start();
        Server.Queue(Pop3Script::Check("alice", "secret", "+OK 2 1"));
        Vantrel->Checkmailnow1Click(nullptr);
        ASSERT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have 2 message(s) waiting."));
        ASSERT_EQ(Vantrel->Sound->PlayCount(), 1);
    }

    Watchdog watchdog{std::chrono::seconds(40)};
};

} // namespace

// With no "File Name", the sound theme's message-new-email; with a wave
// file, that file through the wave module; with an Ogg file, that file
// through the event-sound library.
TEST_F(EventSoundRound, Plays)
{
    const QString file = qEnvironmentVariable("VANTREL_TEST_SOUND_FILE");
    CheckWithFileName(file);
    if (file.isEmpty() || file.endsWith(QLatin1String(".oga"))) {
        ASSERT_NE(sound::Events(), nullptr);
        // The library's answer: the sound has started.
        const int answer = sound::Events()->WaitHandled(1, 20000);
        EXPECT_EQ(answer, CA_SUCCESS) << ca_strerror(answer);
        RunUntilStandardInputEnds(answer == CA_SUCCESS ? "started" : ca_strerror(answer));
    } else {
        EXPECT_FALSE(sound::EventModuleLoaded()) << "a wave file needs no event-sound library";
        RunUntilStandardInputEnds();
    }
}

// The desktop's event sounds switched off: the theme's sound is refused by
// the library, and the next round, with a wave file named, is heard first.
TEST_F(EventSoundRound, SwitchedOffThenAWaveFile)
{
    ASSERT_TRUE(QDir(FConfig.path()).mkpath(QStringLiteral("dconf")));
    ASSERT_TRUE(QFile::copy(qEnvironmentVariable("VANTREL_TEST_DCONF_DB"), FConfig.filePath(QStringLiteral("dconf/user"))));
    CheckWithFileName(QString());
    ASSERT_NE(sound::Events(), nullptr);
    EXPECT_EQ(sound::Events()->WaitHandled(1, 20000), CA_ERROR_DISABLED);
    Vantrel->Sound->FileName = qEnvironmentVariable("VANTREL_TEST_WAVE");
    Server.Queue(Pop3Script::Check("alice", "secret", "+OK 2 1"));
    Vantrel->Timer1Timer(nullptr);
    EXPECT_EQ(Vantrel->Sound->PlayCount(), 2);
    RunUntilStandardInputEnds();
}

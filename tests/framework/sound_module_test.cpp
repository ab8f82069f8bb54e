// The sound system is loaded when the first sound file is opened, not
// before: until then nothing of Qt Multimedia is mapped. A process of its
// own, so that no other test has opened a file first. Run twice: with the
// module where the build puts it, and (the Missing case, its own ctest
// entry) with no module to be found, where opening and playing still work
// and nothing sounds.
#include "MPlayer.h"

#include "Exception.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

bool Mapped(const std::string& part)
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find(part) != std::string::npos)
            return true;
    }
    return false;
}

QString Write(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    return path;
}

// A RIFF/WAVE header and a few bytes of silence: enough for Open.
const QByteArray Wave = QByteArray("RIFF\x2c\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x40\x1f\0\0\x01\0\x08\0data\x08\0\0\0",
                                   44) + QByteArray(8, '\x80');

class SoundModule : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_FALSE(Mapped("libQt6Multimedia")) << "the test program itself links Qt Multimedia";
        ASSERT_FALSE(Mapped("libcanberra")) << "the test program itself links libcanberra";
    }

    int argc = 1;
    char name[20] = "sound_module_test";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    QTemporaryDir dir;
    TMediaPlayer player{nullptr};
};

TEST_F(SoundModule, LoadedByTheFirstOpenOfASoundFile)
{
    EXPECT_FALSE(sound::ModuleLoaded());
    // A file that fails the check loads nothing.
    player.FileName = Write(dir, QStringLiteral("not-a-wave.wav"), QByteArray("not a wave file at all"));
    EXPECT_THROW(player.Open(), Exception);
    EXPECT_FALSE(Mapped("libQt6Multimedia"));

    player.FileName = Write(dir, QStringLiteral("chime.wav"), Wave);
    ASSERT_NO_THROW(player.Open());
    EXPECT_TRUE(sound::ModuleLoaded());
    EXPECT_TRUE(Mapped("libvantrel_sound.so"));
    EXPECT_TRUE(Mapped("libQt6Multimedia"));
    ASSERT_NE(player.Handle(), nullptr);
    EXPECT_STREQ(player.Handle()->metaObject()->className(), "QSoundEffect");
    EXPECT_NO_THROW(player.Play());
    // The sample loads on Qt Multimedia's own thread; a process that ends
    // while it still loads leaves that thread's buffers behind, which the
    // leak checker of the sanitizer build reports. Wait for the load to
    // end (QSoundEffect's status leaves Loading), within a deadline.
    // QSoundEffect::Status: Null 0, Loading 1, Ready 2, Error 3.
    const auto loading = [&] { return player.Handle()->property("status").toInt() < 2; };
    QEventLoop loop;
    QObject::connect(player.Handle(), SIGNAL(statusChanged()), &loop, SLOT(quit()));
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, &loop, &QEventLoop::quit);
    watchdog.start(10000);
    while (loading() && watchdog.isActive())
        loop.exec();
    EXPECT_FALSE(loading()) << "the sample never finished loading";
    EXPECT_NO_THROW(player.Close());
    // A wave file needs no event-sound library; the desktop's own sound
    // (no file name) loads it.
    EXPECT_FALSE(sound::EventModuleLoaded());
    EXPECT_FALSE(Mapped("libcanberra"));
    player.FileName.clear();
    player.EventId = QStringLiteral("message-new-email");
    ASSERT_NO_THROW(player.Open());
    EXPECT_TRUE(sound::EventModuleLoaded());
    EXPECT_TRUE(Mapped("libvantrel_eventsound.so"));
    EXPECT_TRUE(Mapped("libcanberra"));
    EXPECT_NO_THROW(player.Play());
    ASSERT_NE(sound::Events(), nullptr);
    // No sound server here: the library answers with an error.
    EXPECT_LT(sound::Events()->WaitHandled(1, 20000), 0);
}

TEST_F(SoundModule, Missing)
{
    player.FileName = Write(dir, QStringLiteral("chime.wav"), Wave);
    ASSERT_NO_THROW(player.Open());
    EXPECT_TRUE(player.IsOpen());
    EXPECT_NO_THROW(player.Play());
    EXPECT_EQ(player.PlayCount(), 1);
    EXPECT_EQ(player.Handle(), nullptr);
    EXPECT_FALSE(sound::ModuleLoaded());
    EXPECT_FALSE(Mapped("libQt6Multimedia"));
    EXPECT_NO_THROW(player.Close());
}

} // namespace

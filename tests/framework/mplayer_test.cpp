// The media player against wave files the test writes itself. The tests run
// with no sound server (PULSE_SERVER points nowhere), which is also the case
// of a missing sound device: playing must not fail because of it.
#include "MPlayer.h"

#include "Exception.h"
#include "Watchdog.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <string>

namespace {

void put16(QByteArray& b, quint16 v)
{
    const quint16 le = qToLittleEndian(v);
    b.append(reinterpret_cast<const char*>(&le), 2);
}

void put32(QByteArray& b, quint32 v)
{
    const quint32 le = qToLittleEndian(v);
    b.append(reinterpret_cast<const char*>(&le), 4);
}

// A PCM RIFF/WAVE file: 8 kHz, mono, 8 bits, silence.
QByteArray pcmWave(int seconds)
{
    const quint32 rate = 8000;
    const quint32 dataSize = rate * static_cast<quint32>(seconds);
    QByteArray b;
    b.append("RIFF");
    put32(b, 36 + dataSize);
    b.append("WAVE");
    b.append("fmt ");
    put32(b, 16);
    put16(b, 1); // PCM
    put16(b, 1); // channels
    put32(b, rate);
    put32(b, rate); // bytes per second
    put16(b, 1);    // block align
    put16(b, 8);    // bits per sample
    b.append("data");
    put32(b, dataSize);
    b.append(QByteArray(static_cast<int>(dataSize), '\x80'));
    return b;
}

class MediaPlayerTest : public testing::Test {
protected:
    QString write(const QString& name, const QByteArray& content)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }

    Watchdog watchdog{std::chrono::seconds(20)};
    QTemporaryDir dir;
    TMediaPlayer player{nullptr};
};

TEST_F(MediaPlayerTest, OpensAWaveFileAndPlayReturnsAtOnce)
{
    // Thirty seconds of sound: a Play that waited for the end would run into
    // the watchdog.
    player.FileName = write(QStringLiteral("chimes.wav"), pcmWave(30));
    ASSERT_NO_THROW(player.Open());
    EXPECT_TRUE(player.IsOpen());
    ASSERT_NO_THROW(player.Play());
    ASSERT_NO_THROW(player.Play());
    EXPECT_EQ(player.PlayCount(), 2);
    // Whatever the sound system reports (no device here) is dropped.
    QCoreApplication::processEvents();
    EXPECT_TRUE(player.IsOpen());
}

struct BadFileCase {
    const char* name;
    const char* fileName; // nullptr: a path that does not exist
    QByteArray content;
};

class MediaPlayerBadFiles : public MediaPlayerTest, public testing::WithParamInterface<BadFileCase> {};

TEST_P(MediaPlayerBadFiles, RaiseAtOpen)
{
    const BadFileCase& c = GetParam();
    if (!c.fileName)
        player.FileName = dir.filePath(QStringLiteral("missing.wav"));
    else if (*c.fileName == '\0')
        player.FileName = QString();
    else
        player.FileName = write(QString::fromLatin1(c.fileName), c.content);
    EXPECT_THROW(player.Open(), Exception);
    EXPECT_FALSE(player.IsOpen());
    EXPECT_THROW(player.Play(), Exception);
}

INSTANTIATE_TEST_SUITE_P(
    Files, MediaPlayerBadFiles,
    testing::Values(BadFileCase{"Missing", nullptr, {}}, BadFileCase{"EmptyName", "", {}},
                    BadFileCase{"TextFile", "notes.wav", "this is not a sound"},
                    BadFileCase{"EmptyFile", "empty.wav", {}},
                    BadFileCase{"TruncatedHeader", "short.wav", "RIFF\x10\x00\x00\x00WAV"},
                    BadFileCase{"RiffButNotWave", "movie.wav", QByteArray("RIFF\x10\x00\x00\x00" "AVI LIST", 16)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MediaPlayerTest, ADirectoryIsNotAWaveFile)
{
    player.FileName = dir.path();
    EXPECT_THROW(player.Open(), Exception);
}

TEST_F(MediaPlayerTest, PlayBeforeOpenOrAfterCloseRaises)
{
    EXPECT_THROW(player.Play(), Exception);
    player.FileName = write(QStringLiteral("a.wav"), pcmWave(1));
    player.Open();
    player.Close();
    EXPECT_FALSE(player.IsOpen());
    EXPECT_THROW(player.Play(), Exception);
    EXPECT_EQ(player.PlayCount(), 0);
}

TEST_F(MediaPlayerTest, OpenClosesWhatWasOpenFirst)
{
    player.FileName = write(QStringLiteral("a.wav"), pcmWave(1));
    player.Open();
    player.FileName = write(QStringLiteral("b.wav"), pcmWave(1));
    ASSERT_NO_THROW(player.Open());
    EXPECT_TRUE(player.IsOpen());
    ASSERT_NO_THROW(player.Play());
    // A failing open leaves nothing open: the earlier file was closed first.
    player.FileName = dir.filePath(QStringLiteral("gone.wav"));
    EXPECT_THROW(player.Open(), Exception);
    EXPECT_FALSE(player.IsOpen());
    EXPECT_THROW(player.Play(), Exception);
}

// A file with the right header whose content the sound system cannot decode
// opens; its failure later is dropped.
TEST_F(MediaPlayerTest, UndecodableContentIsDroppedSilently)
{
    QByteArray bad = pcmWave(1).left(12);
    bad.append("junkjunkjunkjunk");
    player.FileName = write(QStringLiteral("bad.wav"), bad);
    ASSERT_NO_THROW(player.Open());
    ASSERT_NO_THROW(player.Play());
    QCoreApplication::processEvents();
}

TEST_F(MediaPlayerTest, EnabledIsOnlyAFlag)
{
    EXPECT_TRUE(player.Enabled);
    player.Enabled = false;
    player.FileName = write(QStringLiteral("a.wav"), pcmWave(1));
    ASSERT_NO_THROW(player.Open());
    ASSERT_NO_THROW(player.Play());
    EXPECT_EQ(player.PlayCount(), 1);
}

} // namespace

#include "MPlayer.h"

#include "Exception.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QFileInfo>
#include <QUrl>

namespace {

// A wave file begins with a RIFF chunk of form type WAVE: "RIFF", the chunk
// size (4 bytes, little-endian), "WAVE".
bool hasWaveHeader(QFile& file)
{
    const QByteArray head = file.read(12);
    return head.size() == 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WAVE";
}

// An Ogg stream begins with a page whose capture pattern is "OggS"
// (RFC 3533 section 6).
bool hasOggHeader(QFile& file)
{
    return file.peek(4) == "OggS";
}

// The event-sound library's player, told what the program is: its name,
// its desktop file's id (the sound server's and the desktop's settings per
// application go by it) and its icon's theme name, where it has them.
sound::EventPlayer* events()
{
    sound::EventPlayer* player = sound::Events();
    if (player)
        player->SetApplication({QCoreApplication::applicationName(), QGuiApplication::desktopFileName(),
                                QGuiApplication::windowIcon().name()});
    return player;
}

} // namespace

TMediaPlayer::TMediaPlayer(TComponent* AOwner) : TComponent(AOwner)
{
}

TMediaPlayer::~TMediaPlayer() = default;

void TMediaPlayer::Open()
{
    Close();
    if (FileName.isEmpty() && !EventId.isEmpty()) {
        events();
        FSource = TSource::Event;
        FOpen = true;
        return;
    }
    QFile file(FileName);
    if (FileName.isEmpty() || !QFileInfo(FileName).isFile() || !file.open(QIODevice::ReadOnly))
        throw Exception(QCoreApplication::translate("TMediaPlayer", "Cannot open the sound file \"%1\"").arg(FileName));
    if (hasOggHeader(file)) {
        events();
        FSource = TSource::Ogg;
        FOpen = true;
        return;
    }
    if (!hasWaveHeader(file))
        throw Exception(QCoreApplication::translate("TMediaPlayer", "\"%1\" is not a wave file").arg(FileName));
    FSource = TSource::Wave;
    if (!FSound)
        FSound = sound::MakeEffect();
    if (FSound)
        FSound->SetSource(QUrl::fromLocalFile(QFileInfo(FileName).absoluteFilePath()));
    FOpen = true;
}

void TMediaPlayer::Play()
{
    if (!FOpen)
        throw Exception(QCoreApplication::translate("TMediaPlayer", "No sound file is open"));
    // QSoundEffect loads the file in the background and starts as soon as it
    // is loaded; a file it cannot decode or a missing device ends in its
    // Error status, which nobody reads. The event-sound library's result
    // (no sound server, no such sound in the theme, event sounds switched
    // off) is dropped likewise.
    if (FSource == TSource::Wave) {
        if (FSound)
            FSound->Play();
    } else if (sound::EventPlayer* player = sound::Events()) {
        if (FSource == TSource::Event)
            player->PlayEvent(EventId, EventDescription);
        else
            player->PlayFile(QFileInfo(FileName).absoluteFilePath(), EventDescription);
    }
    ++FPlayCount;
}

void TMediaPlayer::Close()
{
    if (!FOpen)
        return;
    if (FSource != TSource::Wave) {
        if (sound::EventPlayer* player = sound::Events())
            player->Stop();
    } else if (FSound) {
        FSound->Stop();
        FSound->SetSource(QUrl());
    }
    FOpen = false;
}

#include "MPlayer.h"

#include "Exception.h"

#include <QCoreApplication>
#include <QFile>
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

} // namespace

TMediaPlayer::TMediaPlayer(TComponent* AOwner) : TComponent(AOwner)
{
}

TMediaPlayer::~TMediaPlayer() = default;

void TMediaPlayer::Open()
{
    Close();
    QFile file(FileName);
    if (FileName.isEmpty() || !QFileInfo(FileName).isFile() || !file.open(QIODevice::ReadOnly))
        throw Exception(QCoreApplication::translate("TMediaPlayer", "Cannot open the sound file \"%1\"").arg(FileName));
    if (!hasWaveHeader(file))
        throw Exception(QCoreApplication::translate("TMediaPlayer", "\"%1\" is not a wave file").arg(FileName));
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
    // Error status, which nobody reads.
    if (FSound)
        FSound->Play();
    ++FPlayCount;
}

void TMediaPlayer::Close()
{
    if (!FOpen)
        return;
    if (FSound) {
        FSound->Stop();
        FSound->SetSource(QUrl());
    }
    FOpen = false;
}

#pragma once
// TMediaPlayer: opens a wave file by name and plays it without waiting for
// its end (a QSoundEffect of the sound module, see SoundModule.h).
//
// Open closes what was open, then checks the file at once: it raises when the
// file is missing, unreadable or has no RIFF/WAVE header. An Ogg file (an
// "OggS" page at its start, as the sound themes' .oga files) is played by
// the desktop's event-sound library instead, since QSoundEffect decodes
// WAV only. With no file name and an EventId, Open opens the sound theme's
// sound for that event, played by the same library when the desktop's
// event sounds are on. Whatever the sound
// system reports later (a format it cannot decode, no sound device, a device
// that goes away) is dropped: a sound that cannot be played is not played.
// Nothing touches the sound system before the first Open, which loads it;
// where the sound module is missing, Open and Play work and nothing sounds.

#include "Component.h"

#include "SoundModule.h"

#include <memory>

class QObject;

class TMediaPlayer : public TComponent {
public:
    explicit TMediaPlayer(TComponent* AOwner);
    ~TMediaPlayer() override;

    // The program uses it as its play-sound flag only; the player itself does
    // not look at it.
    bool Enabled = true;
    QString FileName;
    // The sound theme's event that an empty FileName stands for, and its
    // description for the sound server; with no EventId an empty FileName
    // raises at Open.
    QString EventId;
    QString EventDescription;

    void Open();
    // Starts playback and returns at once; raises Exception when not open.
    void Play();
    void Close();
    bool IsOpen() const { return FOpen; }
    // Plays started so far (for tests).
    int PlayCount() const { return FPlayCount; }
    // The sound system's player (a QSoundEffect), for tests that follow a
    // play to its end; nullptr before the first Open, or without the module.
    QObject* Handle() const { return FSound ? FSound->Object() : nullptr; }

private:
    enum class TSource { Wave, Event, Ogg };

    std::unique_ptr<sound::Effect> FSound;
    TSource FSource = TSource::Wave;
    bool FOpen = false;
    int FPlayCount = 0;
};

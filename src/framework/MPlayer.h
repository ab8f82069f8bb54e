#pragma once
// TMediaPlayer: opens a wave file by name and plays it without waiting for
// its end (QSoundEffect under the hood).
//
// Open closes what was open, then checks the file at once: it raises when the
// file is missing, unreadable or has no RIFF/WAVE header. Whatever the sound
// system reports later (a format it cannot decode, no sound device, a device
// that goes away) is dropped: a sound that cannot be played is not played.
// Nothing touches the sound system before the first Open.

#include "Component.h"

#include <memory>

class QSoundEffect;

class TMediaPlayer : public TComponent {
public:
    explicit TMediaPlayer(TComponent* AOwner);
    ~TMediaPlayer() override;

    // The program uses it as its play-sound flag only; the player itself does
    // not look at it.
    bool Enabled = true;
    QString FileName;

    void Open();
    // Starts playback and returns at once; raises Exception when not open.
    void Play();
    void Close();
    bool IsOpen() const { return FOpen; }
    // Plays started so far (for tests).
    int PlayCount() const { return FPlayCount; }
    // The sound system's player, for tests that follow a play to its end;
    // nullptr before the first Open.
    QSoundEffect* Handle() const { return FSound.get(); }

private:
    std::unique_ptr<QSoundEffect> FSound;
    bool FOpen = false;
    int FPlayCount = 0;
};

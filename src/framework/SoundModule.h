#pragma once
// The sound system in a module of its own (libvantrel_sound.so), loaded when
// the first sound file is opened. Qt Multimedia and what it brings (the
// PulseAudio client, libsndfile and its codecs) are then mapped
// only in a program that plays a sound: most runs never do, and the
// program keeps their relocated data and code out of its memory.
//
// The module is looked for in the program's own folder (the build tree),
// then where the install puts it (lib/vantrel beside bin), then in the
// folder VANTREL_SOUND_MODULE_DIR names (the tests, whose programs live
// elsewhere in the build tree). Without it no sound plays, as without a
// sound device.

#include <QString>

#include <memory>

class QObject;
class QUrl;

namespace sound {

// One sound effect of the module (a QSoundEffect).
class Effect {
public:
    virtual ~Effect() = default;
    virtual void SetSource(const QUrl& url) = 0;
    virtual void Play() = 0;
    virtual void Stop() = 0;
    // The QSoundEffect itself, for tests that follow a play to its end.
    virtual QObject* Object() = 0;
};

// The module's one entry point, by this name: a new effect.
using MakeEffectFunction = Effect* (*)();
inline constexpr char MakeEffectName[] = "vantrel_make_sound_effect";

// A new effect of the module, loading the module first; nullptr when it
// cannot be found or loaded.
std::unique_ptr<Effect> MakeEffect();

// Whether the module has been loaded by this process (for tests).
bool ModuleLoaded();

// The desktop's event sounds in a module of their own
// (libvantrel_eventsound.so, linking libcanberra), found as the wave
// module is and loaded by the first Open that needs it: a name left empty
// (the sound theme's event) or an Ogg file. A program that plays no such
// sound never maps libcanberra or its sound-server client.
//
// The module keeps one player for the whole process, with one context of
// the library, opened by the first play. Every call returns at once: the
// library's calls (connecting to the sound server, reading the theme) run
// on one thread of the module's own, in the order they were asked for, so
// a sound server that is missing or hangs never holds up the caller.
class EventPlayer {
public:
    // What the program is, for the sound server's and the desktop's
    // per-application settings; empty texts are left out. Taken by the
    // first play only.
    struct Application {
        QString Name;
        QString Id;
        QString IconName;
    };

    virtual void SetApplication(const Application& application) = 0;
    // The sound theme's sound for EventId (as the XDG sound naming rules
    // find it, "message-new-email" falling back to "message-new", then
    // "message"), unless the desktop's event sounds are switched off.
    virtual void PlayEvent(const QString& EventId, const QString& Description) = 0;
    // A sound file the library decodes (WAV, Ogg Vorbis), chosen by the
    // user: played whatever the event-sound switch says.
    virtual void PlayFile(const QString& Path, const QString& Description) = 0;
    // Stops what this player started.
    virtual void Stop() = 0;
    // For tests: waits until Count requests (plays and stops) have been
    // handed to the library, at most Limit milliseconds; answers the
    // library's result for the last of them (0: started; a negative
    // CA_ERROR_* code otherwise) or 1 when the wait ran out.
    virtual int WaitHandled(int Count, int Limit) = 0;

protected:
    ~EventPlayer() = default;
};

// The module's one entry point, by this name: the process's player.
using EventPlayerFunction = EventPlayer* (*)();
inline constexpr char EventPlayerName[] = "vantrel_event_player";

// The process's event player, loading the module first; nullptr when it
// cannot be found or loaded.
EventPlayer* Events();

// Whether the event-sound module has been loaded by this process (for
// tests).
bool EventModuleLoaded();

} // namespace sound

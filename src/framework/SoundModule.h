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

} // namespace sound

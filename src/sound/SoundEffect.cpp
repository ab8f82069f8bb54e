// The sound module (see framework/SoundModule.h): a QSoundEffect behind
// the module's interface. Built as libvantrel_sound.so, the only part of
// the program that links Qt Multimedia.

#include "SoundModule.h"

#include <QSoundEffect>
#include <QUrl>

namespace {

class QtEffect final : public sound::Effect {
public:
    void SetSource(const QUrl& url) override { FEffect.setSource(url); }
    void Play() override { FEffect.play(); }
    void Stop() override { FEffect.stop(); }
    QObject* Object() override { return &FEffect; }

private:
    QSoundEffect FEffect;
};

} // namespace

extern "C" Q_DECL_EXPORT sound::Effect* vantrel_make_sound_effect()
{
    return new QtEffect;
}

// Plays the wave file named on the command line through TMediaPlayer, as the
// check run does, for sound_test.sh. Prints "play returned" once Play has
// returned and "finished" when the sound system has played it to its end.
#include "MPlayer.h"

#include "Exception.h"
#include "ProcessEnd.h"

#include <QCoreApplication>
#include <QSoundEffect>

#include <cstdio>

namespace {

void say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

int Play(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    TMediaPlayer player(nullptr);
    player.FileName = QString::fromLocal8Bit(argv[1]);
    try {
        player.Open();
        auto* sound = qobject_cast<QSoundEffect*>(player.Handle());
        if (!sound) {
            std::fprintf(stderr, "no sound module\n");
            return 1;
        }
        QObject::connect(sound, &QSoundEffect::playingChanged, [sound] {
            if (!sound->isPlaying()) {
                say("finished");
                QCoreApplication::exit(0);
            }
        });
        QObject::connect(sound, &QSoundEffect::statusChanged, [sound] {
            if (sound->status() == QSoundEffect::Error) {
                say("error");
                QCoreApplication::exit(1);
            }
        });
        player.Play();
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    say("play returned");
    return app.exec();
}

} // namespace

// Ends as the program does, past the sound library's teardown at exit.
int main(int argc, char** argv)
{
    platform::EndProcess(Play(argc, argv));
}

#include "SoundModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QStringList>

namespace sound {

namespace {

const QString ModuleFile = QStringLiteral("libvantrel_sound.so");

QStringList Candidates()
{
    QStringList folders;
    const QString own = QCoreApplication::applicationDirPath();
    if (!own.isEmpty()) {
        folders << own << QDir(own).filePath(QStringLiteral(VANTREL_SOUND_MODULE_RELATIVE_DIR));
    }
    const QString named = qEnvironmentVariable("VANTREL_SOUND_MODULE_DIR");
    if (!named.isEmpty())
        folders << named;
    QStringList files;
    for (const QString& folder : folders)
        files << QDir(folder).filePath(ModuleFile);
    return files;
}

MakeEffectFunction LoadedMake = nullptr;
bool Tried = false;

MakeEffectFunction Make()
{
    if (Tried)
        return LoadedMake;
    Tried = true;
    for (const QString& file : Candidates()) {
        if (!QFileInfo(file).isFile())
            continue;
        // Never unloaded: the effects it made, and Qt Multimedia's threads,
        // live until the process ends.
        QLibrary library(file);
        if (!library.load())
            continue;
        LoadedMake = reinterpret_cast<MakeEffectFunction>(library.resolve(MakeEffectName));
        if (LoadedMake)
            break;
    }
    return LoadedMake;
}

} // namespace

std::unique_ptr<Effect> MakeEffect()
{
    const MakeEffectFunction make = Make();
    return std::unique_ptr<Effect>(make ? make() : nullptr);
}

bool ModuleLoaded()
{
    return LoadedMake != nullptr;
}

} // namespace sound

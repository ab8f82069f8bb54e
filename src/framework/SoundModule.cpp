#include "SoundModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QStringList>

namespace sound {

namespace {

const QString ModuleFile = QStringLiteral("libvantrel_sound.so");
const QString EventModuleFile = QStringLiteral("libvantrel_eventsound.so");

QStringList Candidates(const QString& ModuleFile)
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

// The entry point Name of the first candidate of File that loads and has
// it; nullptr when none has.
QFunctionPointer Load(const QString& File, const char* Name)
{
    for (const QString& file : Candidates(File)) {
        if (!QFileInfo(file).isFile())
            continue;
        // Never unloaded: what it made, and its libraries' threads, live
        // until the process ends.
        QLibrary library(file);
        if (!library.load())
            continue;
        if (const QFunctionPointer entry = library.resolve(Name))
            return entry;
    }
    return nullptr;
}

MakeEffectFunction LoadedMake = nullptr;
bool Tried = false;

MakeEffectFunction Make()
{
    if (Tried)
        return LoadedMake;
    Tried = true;
    LoadedMake = reinterpret_cast<MakeEffectFunction>(Load(ModuleFile, MakeEffectName));
    return LoadedMake;
}

EventPlayer* LoadedEvents = nullptr;
bool TriedEvents = false;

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

EventPlayer* Events()
{
    if (!TriedEvents) {
        TriedEvents = true;
        if (const auto entry = reinterpret_cast<EventPlayerFunction>(Load(EventModuleFile, EventPlayerName)))
            LoadedEvents = entry();
    }
    return LoadedEvents;
}

bool EventModuleLoaded()
{
    return LoadedEvents != nullptr;
}

} // namespace sound

// The event-sound module (see framework/SoundModule.h): the desktop's event
// sounds through libcanberra. Built as libvantrel_eventsound.so, the only
// part of the program that links libcanberra.
//
// Threads: a libcanberra context may be used from one thread at a time. Its
// PulseAudio backend runs a threaded main loop of its own and waits on it
// inside ca_context_play (for the connection, then for the stream to be
// set up), so a play from the UI thread would hold Qt's event loop for as
// long as the sound server takes to answer, or for ever where it hangs.
// Every call of the library is made on one thread of this module's instead,
// which owns the context: the UI thread only queues what is to be done.
// The library's own threads never call back into ours (no finish
// callback is passed), and nothing of Qt's is touched off the UI thread.
//
// The user's switch: libcanberra itself reads no desktop setting; a play
// is refused (CA_ERROR_DISABLED) when its "canberra.enable" property is
// not "1". GTK programs get that property and the theme's name from GTK's
// gtk-enable-event-sounds and gtk-sound-theme-name, which the desktop's
// settings daemon takes from GSettings (org.gnome.desktop.sound
// event-sounds and theme-name). Those two keys are read here before every
// event play, so that a change in the desktop's settings holds for the
// next new mail; where the schema is not installed, event sounds are on
// and the theme is "freedesktop", libcanberra's own default.

#include "SoundModule.h"

#include <QFile>

#include <canberra.h>
#include <gio/gio.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace {

// The one id of this module's plays: a stop cancels them all.
constexpr uint32_t PlayId = 1;
// Requests that wait while the library is busy; more are dropped (a sound
// server that hangs must not make the queue grow without limit).
constexpr std::size_t QueueLimit = 8;

struct TDesktopSound {
    bool Enabled = true;
    std::string Theme = "freedesktop";
};

TDesktopSound ReadDesktopSound()
{
    TDesktopSound desktop;
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.sound", TRUE) : nullptr;
    if (!schema)
        return desktop;
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    if (g_settings_schema_has_key(schema, "event-sounds"))
        desktop.Enabled = g_settings_get_boolean(settings, "event-sounds");
    if (g_settings_schema_has_key(schema, "theme-name")) {
        gchar* theme = g_settings_get_string(settings, "theme-name");
        if (theme && *theme)
            desktop.Theme = theme;
        g_free(theme);
    }
    g_object_unref(settings);
    g_settings_schema_unref(schema);
    return desktop;
}

class CanberraPlayer final : public sound::EventPlayer {
public:
    void SetApplication(const Application& application) override
    {
        std::lock_guard lock(FMutex);
        FApplication = {application.Name.toStdString(), application.Id.toStdString(),
                        application.IconName.toStdString()};
    }

    void PlayEvent(const QString& EventId, const QString& Description) override
    {
        Queue({TRequest::Event, EventId.toStdString(), Description.toStdString()});
    }

    void PlayFile(const QString& Path, const QString& Description) override
    {
        Queue({TRequest::File, QFile::encodeName(Path).toStdString(), Description.toStdString()});
    }

    void Stop() override { Queue({TRequest::Stop, {}, {}}); }

    int WaitHandled(int Count, int Limit) override
    {
        std::unique_lock lock(FMutex);
        if (!FHandledChanged.wait_for(lock, std::chrono::milliseconds(Limit), [&] { return FHandled >= Count; }))
            return 1;
        return FLastResult;
    }

private:
    struct TRequest {
        enum { Event, File, Stop } Kind;
        std::string Name;
        std::string Description;
    };
    struct TApplicationProps {
        std::string Name, Id, IconName;
    };

    void Queue(TRequest request)
    {
        std::lock_guard lock(FMutex);
        if (FQueue.size() >= QueueLimit) {
            // Counted all the same, so that a waiting test sees it.
            ++FHandled;
            FLastResult = CA_ERROR_STATE;
            FHandledChanged.notify_all();
            return;
        }
        FQueue.push_back(std::move(request));
        FQueued.notify_one();
        if (!FStarted) {
            FStarted = true;
            // Detached: the process ends by _exit (platform::EndProcess)
            // with this thread waiting or inside the library, as it does
            // with Qt Multimedia's.
            std::thread([this] { Run(); }).detach();
        }
    }

    void Run()
    {
        ca_context* context = nullptr;
        for (;;) {
            TRequest request;
            TApplicationProps application;
            {
                std::unique_lock lock(FMutex);
                FQueued.wait(lock, [&] { return !FQueue.empty(); });
                request = std::move(FQueue.front());
                FQueue.pop_front();
                application = FApplication;
            }
            int result = CA_SUCCESS;
            if (!context)
                result = Create(&context, application);
            if (context)
                result = Handle(context, request);
            std::lock_guard lock(FMutex);
            ++FHandled;
            FLastResult = result;
            FHandledChanged.notify_all();
        }
    }

    // The context is made once, with what the program is; it connects to
    // the sound server at its first play, and again at a later play when
    // that failed (no server yet).
    static int Create(ca_context** context, const TApplicationProps& application)
    {
        int result = ca_context_create(context);
        if (result < 0) {
            *context = nullptr;
            return result;
        }
        ca_proplist* props = nullptr;
        if (ca_proplist_create(&props) < 0)
            return CA_SUCCESS;
        for (auto [key, value] : {std::pair{CA_PROP_APPLICATION_NAME, &application.Name},
                                  std::pair{CA_PROP_APPLICATION_ID, &application.Id},
                                  std::pair{CA_PROP_APPLICATION_ICON_NAME, &application.IconName}})
            if (!value->empty())
                ca_proplist_sets(props, key, value->c_str());
        ca_context_change_props_full(*context, props);
        ca_proplist_destroy(props);
        return CA_SUCCESS;
    }

    static int Handle(ca_context* context, const TRequest& request)
    {
        if (request.Kind == TRequest::Stop)
            return ca_context_cancel(context, PlayId);
        ca_proplist* props = nullptr;
        int result = ca_proplist_create(&props);
        if (result < 0)
            return result;
        if (request.Kind == TRequest::Event) {
            const TDesktopSound desktop = ReadDesktopSound();
            ca_proplist_sets(props, CA_PROP_EVENT_ID, request.Name.c_str());
            ca_proplist_sets(props, CA_PROP_CANBERRA_XDG_THEME_NAME, desktop.Theme.c_str());
            ca_proplist_sets(props, CA_PROP_CANBERRA_ENABLE, desktop.Enabled ? "1" : "0");
        } else {
            ca_proplist_sets(props, CA_PROP_MEDIA_FILENAME, request.Name.c_str());
        }
        if (!request.Description.empty())
            ca_proplist_sets(props, CA_PROP_EVENT_DESCRIPTION, request.Description.c_str());
        // Returns once the sound has started; its end is not waited for.
        result = ca_context_play_full(context, PlayId, props, nullptr, nullptr);
        ca_proplist_destroy(props);
        return result;
    }

    std::mutex FMutex;
    std::condition_variable FQueued;
    std::condition_variable FHandledChanged;
    std::deque<TRequest> FQueue;
    TApplicationProps FApplication;
    bool FStarted = false;
    int FHandled = 0;
    int FLastResult = CA_SUCCESS;
};

} // namespace

// The process's one player, never destroyed: its thread may still be
// inside the library when the process ends.
extern "C" Q_DECL_EXPORT sound::EventPlayer* vantrel_event_player()
{
    static auto* player = new CanberraPlayer;
    return player;
}

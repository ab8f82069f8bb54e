#pragma once
// The desktop's keyring prompter as a headless test needs it: an object on
// a connection of its own to the test's private session bus, under the name
// the GNOME Keyring daemon asks for its prompts (org.gnome.keyring.
// SystemPrompter, which the desktop shell owns in a GNOME session), that
// answers every prompt as a user who dismisses it does ("no"), and counts
// them. The real daemon runs the whole prompt (an unlock of a locked
// keyring, the password of a new default keyring) against it; without it a
// headless test has no prompt that can be dismissed, only one that cannot
// be shown.
//
// The daemon speaks the prompter protocol of gcr (interface
// org.gnome.keyring.internal.Prompter at /org/gnome/keyring/Prompter, the
// caller's callback object with PromptReady and PromptDone).

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>

class PrompterStandIn : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.keyring.internal.Prompter")
public:
    PrompterStandIn();
    ~PrompterStandIn() override;

    // False when there is no session bus or the name is taken.
    bool Registered() const { return FRegistered; }

    // Prompts shown (PerformPrompt), all dismissed.
    int Prompts = 0;
    // The type of the last one ("password" or "confirm"), and its title.
    QString LastType;
    QString LastTitle;

public Q_SLOTS:
    void BeginPrompting(const QDBusObjectPath& callback);
    void PerformPrompt(const QDBusObjectPath& callback, const QString& type, const QVariantMap& properties,
                       const QString& exchange);
    void StopPrompting(const QDBusObjectPath& callback);

private:
    void Ready(const QString& caller, const QDBusObjectPath& callback, const QString& reply);
    QDBusConnection FBus;
    bool FRegistered = false;
};

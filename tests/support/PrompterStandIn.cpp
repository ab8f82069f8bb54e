#include "PrompterStandIn.h"

#include <QDBusMessage>
#include <QTimer>

namespace {

const QString Service = QStringLiteral("org.gnome.keyring.SystemPrompter");
const QString Path = QStringLiteral("/org/gnome/keyring/Prompter");
const QString CallbackInterface = QStringLiteral("org.gnome.keyring.internal.Prompter.Callback");
const QString Connection = QStringLiteral("prompter-stand-in");

} // namespace

PrompterStandIn::PrompterStandIn() : FBus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, Connection))
{
    FRegistered = FBus.isConnected() && FBus.registerObject(Path, this, QDBusConnection::ExportAllSlots)
                  && FBus.registerService(Service);
}

PrompterStandIn::~PrompterStandIn()
{
    if (FRegistered) {
        FBus.unregisterService(Service);
        FBus.unregisterObject(Path);
    }
    QDBusConnection::disconnectFromBus(Connection);
}

void PrompterStandIn::Ready(const QString& caller, const QDBusObjectPath& callback, const QString& reply)
{
    QDBusMessage ready = QDBusMessage::createMethodCall(caller, callback.path(), CallbackInterface,
                                                        QStringLiteral("PromptReady"));
    ready << reply << QVariantMap() << QString();
    FBus.send(ready);
}

void PrompterStandIn::BeginPrompting(const QDBusObjectPath& callback)
{
    // Ready for the first prompt, once this call has returned.
    const QString caller = message().service();
    QTimer::singleShot(0, this, [this, caller, callback] { Ready(caller, callback, QString()); });
}

void PrompterStandIn::PerformPrompt(const QDBusObjectPath& callback, const QString& type,
                                    const QVariantMap& properties, const QString&)
{
    ++Prompts;
    LastType = type;
    LastTitle = properties.value(QStringLiteral("title")).toString();
    // The user dismisses it.
    Ready(message().service(), callback, QStringLiteral("no"));
}

void PrompterStandIn::StopPrompting(const QDBusObjectPath& callback)
{
    QDBusMessage done = QDBusMessage::createMethodCall(message().service(), callback.path(), CallbackInterface,
                                                       QStringLiteral("PromptDone"));
    FBus.send(done);
}

#pragma once
// The tray shell of a Linux desktop. Every entry is kept in two forms: a
// StatusNotifierItem on the session bus, registered with the
// StatusNotifierWatcher whenever one owns its name, and an XEmbed tray icon
// on X11. Exactly one of them can be seen at a time: the XEmbed icon is
// shown only while no watcher with a registered host is there, so whichever
// kind of tray the desktop has shows the entry once, and the entry moves
// when a watcher or host appears or goes.
//
// Watchers and hosts come and go while the program runs (a panel that
// starts after the program, or restarts): the watcher's name owner is
// watched, and every new owner gets every entry registered again; the hosts
// then read the current picture, tooltip and menu. An XEmbed tray that
// starts later or restarts is followed by the XEmbed icon itself. On Wayland
// there is no XEmbed tray; an entry appears once a watcher does.

#include "TrayShell.h"

#include <QObject>
#include <QPointer>

#include <map>
#include <memory>
#include <utility>

class QDBusServiceWatcher;
class QMenu;

namespace platform {

class StatusNotifierItem;
class XEmbedTrayIcon;

class TrayShellDesktop final : public QObject, public TrayShellBackend {
    Q_OBJECT

public:
    TrayShellDesktop();
    ~TrayShellDesktop() override;

    bool add(const NOTIFYICONDATA& data) override;
    bool modify(const NOTIFYICONDATA& data) override;
    bool remove(const NOTIFYICONDATA& data) override;
    void setMenu(HWND wnd, QMenu* menu) override;
    // A watcher owns its name (whether or not a host has registered with it
    // yet), or on X11 an XEmbed tray manager is there.
    bool hostPresent() override;

private Q_SLOTS:
    void hostRegistered();
    void hostUnregistered();

private:
    struct Entry {
        HWND wnd = 0;
        UINT id = 0;
        bool hasCallback = false;
        UINT callback = 0;
        // The picture from the record and the badge's text for its count;
        // icon is the picture with the badge on it, made again only when one
        // of them changes (a new icon is a new picture to every host).
        QIcon picture;
        QString badge;
        QIcon icon;
        QString tip;
        QString tipDetail;
        bool attention = false;
        std::unique_ptr<StatusNotifierItem> item;
        std::unique_ptr<XEmbedTrayIcon> xembed;
    };
    using Key = std::pair<HWND, UINT>;

    void apply(Entry& entry, const NOTIFYICONDATA& data);
    void post(const Entry& entry, UINT mouseMessage);
    void watcherOwnerChanged(const QString& newOwner);
    bool hostRegisteredNow();
    void queryHost();
    void setHost(bool present);
    bool xembedWanted() const;
    void syncXEmbed(Entry& entry);
    void syncXEmbedAll();

    std::map<Key, std::unique_ptr<Entry>> m_entries;
    std::map<HWND, QPointer<QMenu>> m_menus;
    QDBusServiceWatcher* m_watcher = nullptr;
    bool m_bus = false;
    bool m_watcherPresent = false;
    bool m_hostPresent = false;
    // Counts watcher owner changes, so that an answer about an earlier
    // watcher is dropped.
    unsigned m_watcherGeneration = 0;
    int m_serial = 0;
};

} // namespace platform

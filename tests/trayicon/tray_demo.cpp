// A small program with a tray icon, driven by the desktop tests. It sets the
// icon up in the order a form description does, reports every event on
// stdout, one line each, and takes commands on stdin:
//   tip TEXT      ToolTip := TEXT          answers "ok"
//   detail TEXT   ToolTipDetail := TEXT    answers "ok"
//   attention B   Attention := B (0 or 1)  answers "ok"
//   icon COLOR    Icon := a COLOR picture   answers "ok"
//   picture NAME  Icon := the program's picture NAME (havemail, nomail)
//                                          answers "ok"
//   count N       Count := N               answers "ok"
//   quit          Active := False, then ends
// Lines it writes: "ready" once the message loop runs, "click", "dblclick",
// "rightclick X Y", "menu shown" when the popup menu is on the screen,
// "item CAPTION" when a menu item runs, and "icon painted WxH" (in device
// pixels) each time the XEmbed icon's window has been painted.

#include "Application.h"
#include "Icon.h"
#include "Pictures.h"
#include "PopupMenu.h"
#include "TrayIcon.h"

#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

void Say(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// A picture filled with one colour at every size a tray may ask for.
QIcon Picture(const QColor& color)
{
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128}) {
        QPixmap p(size, size);
        p.fill(color);
        icon.addPixmap(p);
    }
    return icon;
}

class ShownReporter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The first paint comes once the menu's window is mapped.
        if (event->type() == QEvent::Show)
            FPainted = false;
        if (event->type() == QEvent::Paint && !FPainted) {
            FPainted = true;
            QTimer::singleShot(0, [] { Say(QStringLiteral("menu shown")); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool FPainted = false;
};

// The XEmbed icon is a window of Qt's own (QSystemTrayIconSys), known by
// its object name.
class IconPaintReporter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()
            && watched->objectName() == QLatin1String("QSystemTrayIconSys")) {
            const auto* window = static_cast<QWidget*>(watched);
            const QSize size = window->size() * window->devicePixelRatioF();
            // Reported once the painted picture has gone to the screen.
            QTimer::singleShot(0, [size] {
                Say(QStringLiteral("icon painted %1x%2").arg(size.width()).arg(size.height()));
            });
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("tray_demo"));
    app.setQuitOnLastWindowClosed(false);
    TApplication application;
    TComponent owner(nullptr);

    auto* menu = new TPopupMenu(&owner);
    for (const char* caption : {"About", "-", "Check mail now", "Shut down"}) {
        auto* item = new TMenuItem(&owner);
        item->SetCaption(QString::fromLatin1(caption));
        item->OnClick = [caption](TObject*) { Say(QStringLiteral("item %1").arg(QLatin1String(caption))); };
        menu->Add(item);
    }
    ShownReporter shown;
    menu->Handle()->installEventFilter(&shown);
    IconPaintReporter iconPaints;
    app.installEventFilter(&iconPaints);

    auto* tray = new TTrayIcon(&owner);
    tray->OnClick = [](TObject*) { Say(QStringLiteral("click")); };
    tray->OnDblClick = [](TObject*) { Say(QStringLiteral("dblclick")); };
    tray->OnRightClick = [](TObject*, TMouseButton, TShiftState, int X, int Y) {
        Say(QStringLiteral("rightclick %1 %2").arg(X).arg(Y));
    };

    // As the main window's description applies it: Active first, the
    // picture straight into the icon, then the tooltip and the menu.
    tray->SetActive(true);
    tray->SetShowDesigning(false);
    tray->Icon()->SetImage(Picture(QColor(255, 0, 0)));
    tray->SetToolTip(QStringLiteral("Vantrel demo"));
    tray->SetPopupMenu(menu);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[512];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            input.setEnabled(false);
            tray->SetActive(false);
            app.quit();
            return;
        }
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t eol;
        while ((eol = pending.find('\n')) != std::string::npos) {
            const QString line = QString::fromUtf8(pending.substr(0, eol));
            pending.erase(0, eol + 1);
            if (line.startsWith(QLatin1String("tip "))) {
                tray->SetToolTip(line.mid(4));
                Say(QStringLiteral("ok"));
            } else if (line.startsWith(QLatin1String("detail "))) {
                tray->SetToolTipDetail(line.mid(7));
                Say(QStringLiteral("ok"));
            } else if (line.startsWith(QLatin1String("attention "))) {
                tray->SetAttention(line.mid(10) == QLatin1String("1"));
                Say(QStringLiteral("ok"));
            } else if (line.startsWith(QLatin1String("icon "))) {
                TIcon picture;
                picture.SetImage(Picture(QColor(line.mid(5))));
                tray->SetIcon(&picture);
                Say(QStringLiteral("ok"));
            } else if (line.startsWith(QLatin1String("picture "))) {
                TIcon picture;
                picture.SetImage(LoadPicture(line.mid(8)));
                tray->SetIcon(&picture);
                Say(QStringLiteral("ok"));
            } else if (line.startsWith(QLatin1String("count "))) {
                tray->SetCount(line.mid(6).toInt());
                Say(QStringLiteral("ok"));
            } else if (line == QLatin1String("quit")) {
                tray->SetActive(false);
                app.quit();
            }
        }
    });

    QTimer::singleShot(0, [] { Say(QStringLiteral("ready")); });
    return app.exec();
}

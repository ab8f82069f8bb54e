#include "XEmbedTrayIcon.h"

#include "ToolTipText.h"

#include <QPixmap>
#include <QSystemTrayIcon>

namespace platform {
namespace {

bool& anyMade()
{
    static bool made = false;
    return made;
}

// An entry without a picture keeps its place in the tray, empty.
QIcon blankIcon()
{
    QPixmap blank(22, 22);
    blank.fill(Qt::transparent);
    return QIcon(blank);
}

} // namespace

XEmbedTrayIcon::XEmbedTrayIcon(MouseHandler onMouse) : m_onMouse(std::move(onMouse))
{
    anyMade() = true;
    m_icon = std::make_unique<QSystemTrayIcon>(blankIcon());
    QObject::connect(m_icon.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
        if (!m_onMouse)
            return;
        switch (reason) {
        case QSystemTrayIcon::Trigger:
            m_onMouse(WM_LBUTTONUP);
            break;
        case QSystemTrayIcon::DoubleClick:
            m_onMouse(WM_LBUTTONDBLCLK);
            m_onMouse(WM_LBUTTONUP);
            break;
        case QSystemTrayIcon::Context:
            m_onMouse(WM_RBUTTONUP);
            break;
        case QSystemTrayIcon::MiddleClick:
            m_onMouse(WM_MBUTTONUP);
            break;
        case QSystemTrayIcon::Unknown:
            break;
        }
    });
}

XEmbedTrayIcon::~XEmbedTrayIcon() = default;

void XEmbedTrayIcon::setIcon(const QIcon& icon)
{
    m_icon->setIcon(icon.isNull() ? blankIcon() : icon);
}

void XEmbedTrayIcon::setToolTip(const QString& text)
{
    // QToolTip reads a text that looks like rich text as such.
    m_icon->setToolTip(QtToolTip(text));
}

void XEmbedTrayIcon::setVisible(bool visible)
{
    m_icon->setVisible(visible);
}

bool XEmbedTrayIcon::AnyMade()
{
    return anyMade();
}

} // namespace platform

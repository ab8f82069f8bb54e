#pragma once
// A fresh application object per test, a watchdog over every loop the test
// runs, and the means to answer a message box or a modal form as a user
// would: from the loop the box runs, by its button or by a key.

#include "Application.h"
#include "Dialogs.h"
#include "Forms.h"
#include "Watchdog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

class FrameworkTest : public testing::Test {
protected:
    void SetUp() override
    {
        app = std::make_unique<TApplication>();
        app->SetTitle(QStringLiteral("Vantrel Test"));
    }
    void TearDown() override { app.reset(); }

    Watchdog watchdog{std::chrono::seconds(30)};
    std::unique_ptr<TApplication> app;
};

// What a message box showed.
struct SeenBox {
    bool seen = false;
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    Qt::WindowModality modality = Qt::NonModal;
    QWindow* transientParent = nullptr;
};

inline SeenBox describe(QMessageBox* box)
{
    SeenBox s;
    s.seen = true;
    s.caption = box->windowTitle();
    s.text = box->textFormat() == Qt::PlainText ? box->text() : QStringLiteral("<not plain text>");
    s.icon = box->icon();
    for (QAbstractButton* b : box->buttons())
        s.buttons << b->text();
    s.modality = box->windowModality();
    s.transientParent = box->windowHandle() ? box->windowHandle()->transientParent() : nullptr;
    return s;
}

// Calls action(box) from the event loop once a message box is on the screen.
inline void whenMessageBox(std::function<void(QMessageBox*)> action)
{
    auto* poll = new QTimer;
    poll->setInterval(0);
    QObject::connect(poll, &QTimer::timeout, [poll, action] {
        QMessageBox* box = ActiveMessageBox();
        if (!box || !box->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        action(box);
    });
    poll->start();
}

// Calls action(form) from the event loop once form is on the screen.
inline void whenShowing(TForm* form, std::function<void()> action)
{
    auto* poll = new QTimer;
    poll->setInterval(0);
    QObject::connect(poll, &QTimer::timeout, [poll, form, action] {
        if (!form->Showing())
            return;
        poll->stop();
        poll->deleteLater();
        action();
    });
    poll->start();
}

// A key press and release as the keyboard delivers it: to the focused
// control of window, or to the window itself.
inline void pressKey(QWidget* window, Qt::Key key)
{
    QWidget* target = window->focusWidget() ? window->focusWidget() : window;
    QTest::keyClick(target, key);
}

// A left click through the window system's road, where modal blocking
// applies.
inline void clickThroughWindow(QWidget* widget)
{
    QWidget* top = widget->window();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      widget->mapTo(top, widget->rect().center()));
}

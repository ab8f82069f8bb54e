#pragma once
// The main window as the program builds it (see tests/main), and the means
// to use its Setup dialog and About box as a person would: find the
// controls by their names, type into them, press keys and buttons, from the
// event loop that the dialog's modal loop runs.

#include "../main/main_fixture.h"

#include "About.h"
#include "IniFile.h"
#include "Setup.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSpinBox>
#include <QToolButton>

#include <vector>

// Every form of type T that exists now, oldest first.
template <class T>
std::vector<T*> FormsOf()
{
    std::vector<T*> forms;
    for (TForm* form : TForm::Forms())
        if (auto* f = dynamic_cast<T*>(form))
            forms.push_back(f);
    return forms;
}

// The newest form of type T that is on the screen, or nullptr.
template <class T>
T* Shown()
{
    T* shown = nullptr;
    for (T* form : FormsOf<T>())
        if (form->Showing())
            shown = form;
    return shown;
}

// A press and release of one key, as the keyboard sends it to widget;
// Qt passes a key that widget does not take on to its parents.
inline void PressKey(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                     const QString& text = QString())
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QCoreApplication::sendEvent(widget, &release);
}

// Types text into widget one key at a time.
inline void Type(QWidget* widget, const QString& text)
{
    // Qt's key codes of the printable ASCII characters are their upper-case
    // codes; other characters come as text alone.
    for (QChar c : text) {
        const char16_t upper = c.toUpper().unicode();
        PressKey(widget, upper >= 0x20 && upper < 0x7F ? int(upper) : int(Qt::Key_unknown), Qt::NoModifier, QString(c));
    }
}

// What a person does to replace a field's text: select all of it, then
// type (an empty text deletes the selection).
inline void Retype(QWidget* field, const QString& text)
{
    field->setFocus(Qt::MouseFocusReason);
    PressKey(field, Qt::Key_A, Qt::ControlModifier);
    if (text.isEmpty())
        PressKey(field, Qt::Key_Backspace);
    else
        Type(field, text);
}

// A control of form by its name.
template <class W>
W* Control(TForm* form, const char* name)
{
    W* w = form->Widget()->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// The key a person would press in form: to its focused control, or to the
// form itself when none has the focus.
inline void PressInForm(TForm* form, int key)
{
    QWidget* target = form->Widget()->focusWidget();
    PressKey(target ? target : form->Widget(), key);
}

class SetupFixture : public MainFixture {
protected:
    void TearDown() override
    {
        MainFixture::TearDown();
        SetupFrm = nullptr;
        AboutFrm = nullptr;
    }

    QString SettingsPath() const { return FConfig.filePath(QStringLiteral("Vantrel.ini")); }

    // A first start (no settings file) whose Setup dialog, opened by
    // itself, is cancelled: the dialog the test opens next is a first use
    // still, with the program as that start left it.
    void StartPastFirstRun()
    {
        int shown = 0;
        WhenReady cancel([] { return Shown<TSetupFrm>() != nullptr; },
                         [&] {
                             ++shown;
                             PressInForm(Shown<TSetupFrm>(), Qt::Key_Escape);
                         });
        Start();
        RunQueued();
        EXPECT_EQ(shown, 1) << "a first start opens the Setup dialog";
    }

    QByteArray SettingsBytes() const
    {
        QFile file(SettingsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The lines of the settings file, without their line ends.
    QStringList SettingsLines() const
    {
        QStringList lines = QString::fromUtf8(SettingsBytes()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (QString& line : lines)
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
        return lines;
    }

    // The keys of the settings file's lines, in their order ("[Setup]" for
    // the section line).
    QStringList SettingsKeys() const
    {
        QStringList keys;
        for (const QString& line : SettingsLines())
            keys << line.section(QLatin1Char('='), 0, 0);
        return keys;
    }

    // Chooses a tray menu item the way the tray does: the choice is posted,
    // and runs (with any dialog it opens) from the message loop.
    void Choose(TMenuItem* item)
    {
        item->Action()->trigger();
        QCoreApplication::processEvents();
    }
};

// A form of the framework under a real X server, for skip_taskbar_test.sh.
// Lines on stdin: "minimize" and "restore" the application (the form is
// withdrawn and mapped again), "box" shows an error box, "dialog" a second
// form modally, "quit" ends. Lines on stdout: "shown" once the form is up,
// "minimized", "restored", "box closed" after the box, "dialog closed"
// after the dialog.
#include "Application.h"
#include "Dialogs.h"
#include "Forms.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

class ProbeForm : public TForm {
public:
    explicit ProbeForm(TComponent* owner) : TForm(owner)
    {
        SetCaption(QStringLiteral("Vantrel probe"));
        SetDialogFrame();
        SetClientSize(271, 128);
        Visible = true;
    }
};

// A dialog of the program's, shown over the main form.
class ProbeDialog : public TForm {
public:
    explicit ProbeDialog(TComponent* owner) : TForm(owner)
    {
        SetCaption(QStringLiteral("Vantrel probe dialog"));
        SetDialogFrame();
        SetClientSize(200, 100);
    }
};

void say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

void run(const QByteArray& command)
{
    if (command == "minimize") {
        Application->Minimize();
        say("minimized");
    } else if (command == "restore") {
        Application->Restore();
        say("restored");
    } else if (command == "box") {
        MessageDlg(QStringLiteral("probe"), mtError, mbOK, 0);
        say("box closed");
    } else if (command == "dialog") {
        ProbeDialog dialog(Application);
        dialog.ShowModal();
        say("dialog closed");
    } else if (command == "quit") {
        Application->Terminate();
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication qt(argc, argv);
    TApplication application;
    application.Initialize();
    application.SetTitle(QStringLiteral("Vantrel probe"));
    ProbeForm* form = nullptr;
    application.CreateForm(form);

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            application.Terminate();
            return;
        }
        pending.append(buffer, static_cast<int>(n));
        int end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray command = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            // Run from the loop, not inside the notifier's own handler: a box
            // pumps, and the notifier must be free to fire in there.
            QTimer::singleShot(0, [command] { run(command); });
        }
    });

    say("shown");
    application.Run();
    return 0;
}

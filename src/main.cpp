// The program's entry: the application object, the main window first (it
// becomes the main form), the two hidden start-up dialogs, the message
// loop, and the end, which destroys the forms with their components and
// then the application. A start while the program runs in the same desktop
// session already opens that one's Setup dialog instead, and ends.

#include "About.h"
#include "Application.h"
#include "Main.h"
#include "Messages.h"
#include "ProcessEnd.h"
#include "Setup.h"
#include "SingleInstance.h"
#include "Translations.h"

#include <QApplication>

namespace {

int RunProgram(int argc, char* argv[])
{
    // The program takes no command-line option: Qt sees the program's
    // name only.
    int qtArgc = argc > 0 ? 1 : 0;
    QApplication app(qtArgc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("Vantrel"));
    QApplication::setDesktopFileName(QStringLiteral("org.example.vantrel"));
    // Before any form exists: each takes its texts as it is made.
    InstallTranslations(app);

    platform::SingleInstance instance;
    if (!instance.Claim())
        return instance.AskFirstToConfigure() ? 0 : 1;

    TApplication application;
    Application->Initialize();
    Application->SetTitle(QCoreApplication::translate("main", "Vantrel V.1.0 By Kestrovin"));
    Application->CreateForm(Vantrel);
    // Never shown: "Configure" and "About" each make a dialog of their own.
    Application->CreateForm(SetupFrm);
    Application->CreateForm(AboutFrm);
    // A later start's request is "Configure", chosen from the tray menu.
    instance.OnConfigure = [] {
        platform::GuardedDispatch([] {
            if (Vantrel)
                Vantrel->Configure1Click(nullptr);
        });
    };
    Application->Run();
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    platform::EndProcess(RunProgram(argc, argv));
}

// The program's entry: the application object, the main window first (it
// becomes the main form), the two hidden start-up dialogs, the message
// loop, and the end, which destroys the forms with their components and
// then the application.

#include "About.h"
#include "Application.h"
#include "Main.h"
#include "ProcessEnd.h"
#include "Setup.h"

#include <QApplication>

namespace {

void RunProgram(int argc, char* argv[])
{
    // The program takes no command-line option: Qt sees the program's
    // name only.
    int qtArgc = argc > 0 ? 1 : 0;
    QApplication app(qtArgc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("Vantrel"));
    QApplication::setDesktopFileName(QStringLiteral("vantrel"));

    TApplication application;
    Application->Initialize();
    Application->SetTitle(QStringLiteral("Vantrel V.1.0 By Kestrovin"));
    Application->CreateForm(Vantrel);
    // Never shown: "Configure" and "About" each make a dialog of their own.
    Application->CreateForm(SetupFrm);
    Application->CreateForm(AboutFrm);
    Application->Run();
}

} // namespace

int main(int argc, char* argv[])
{
    RunProgram(argc, argv);
    platform::EndProcess(0);
}

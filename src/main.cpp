#include "Application.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    TApplication application;
    // FIXME: the main window comes with the check run; until then the
    // program starts and ends at once.
    return 0;
}

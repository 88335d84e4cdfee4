// The program entry: no command-line arguments are read; the application runs its main loop.
#include "App/RimshadeApp.h"
#include "demucs/parallel.hpp"

#include <QApplication>

int main(int argc, char* argv[])
{
    rerevurid::choose_team_wait(argv);  // may start the program again in place, before anything else
    // Qt gets only the program name: the program reads no command-line arguments.
    int qtArgc = argc > 0 ? 1 : 0;
    QApplication application(qtArgc, argv);
    RimshadeApp::prepareToolkit();
    RimshadeApp rimshade;
    if (!rimshade.window())
        return 0;  // another running copy has this library
    application.exec();
    return 0;
}

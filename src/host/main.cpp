// The host program: creates the application object with the window policy
// the client needs, then hands over to the App library.
#include "main/app_main.h"
#include "main/guarded_application.h"

int main(int argc, char** argv)
{
    // The web sign-in view shares GL contexts; this must precede the app object.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    GuardedApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("com.corvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CORVANE_VERSION));
    // Closing the window only hides it; the tray's "Exit" ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    return corvane_app_main(argc, argv);
}

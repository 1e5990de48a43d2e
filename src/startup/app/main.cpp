/*
 * Ends with exit code 1 when no display is configured, otherwise settles the platform plugin and
 * runs one empty main window.
 */
#include <QApplication>
#include <QMainWindow>

#include <cstdio>
#include <cstdlib>

namespace {

// The toolkit aborts with several lines when it finds no display; say it once, plainly.
bool HasDisplay()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return true;
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

int main(int argc, char** argv)
{
    if (!HasDisplay()) {
        std::fputs("Velkaris: no display is available (set DISPLAY, or QT_QPA_PLATFORM=offscreen).\n", stderr);
        return 1;
    }
    // Has to come before QApplication is constructed, which reads the variable to choose its
    // plugin. With only WAYLAND_DISPLAY set, the choice stays with Qt.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velkaris"));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Velkaris"));
    window.resize(1100, 720);
    window.show();
    return app.exec();
}

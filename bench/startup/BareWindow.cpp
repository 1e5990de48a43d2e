// The baseline of the start-up comparison (bench/startup/compare): the least a Qt Widgets
// program does to show a window, namely one 1100 × 760 top-level widget that fills itself with
// one colour and draws one line of text. It keeps the program's measurement habit: when
// VELKARIS_MEASURE_WINDOW is set, its first paint writes "bare first_window_frame_ms=" and
// the milliseconds since main was entered, so both programs are timed the same way. It
// ends on SIGTERM like any program that does not handle it.
#include <QApplication>
#include <QPainter>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point mainEntered;
bool measuring = false;

class PaintedWindow : public QWidget
{
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0x1e, 0x1f, 0x22));
        painter.setPen(QColor(0xdf, 0xe1, 0xe5));
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("bare window"));
        if (measuring) {
            measuring = false;
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - mainEntered);
            std::printf("bare first_window_frame_ms=%lld\n", static_cast<long long>(elapsed.count()));
            std::fflush(stdout);
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    mainEntered = Clock::now();
    measuring = std::getenv("VELKARIS_MEASURE_WINDOW") != nullptr;
    QApplication application(argc, argv);
    PaintedWindow window;
    window.setWindowTitle(QStringLiteral("bare window"));
    window.resize(1100, 760);
    window.show();
    return application.exec();
}

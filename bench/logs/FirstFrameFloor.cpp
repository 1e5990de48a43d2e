// The toolkit's own floor under a log's first frame: a plain widget program, none of ours,
// that shows what the log tab's first frame shows at its core and nothing else.
//
//   velkaris_bench_FirstFrameFloor window        a window of the program's size with its
//                                                four menus, nothing in it
//   velkaris_bench_FirstFrameFloor page LOG      the same window showing the first 80
//                                                lines of LOG's first 16 KiB as the log view
//                                                lays them out
//
// The page is the log view's at its start: the page's monospace font at 12 px, every line
// laid out (wrapped at the page's width) and the visible ones drawn beside their numbers, the
// title row with its four buttons, the toolbar's buttons and field, and the status line, in a
// window with the log's one tab and a status bar. Left out: the level colours, the minimap,
// and everything before a file opens (the profile, the session, the file's index).
//
// Each prints "VELKARIS floor_frame_ms=" once its first frame is painted (on the event loop's
// next turn, as the program does), timed from main; bench/logs/first-frame times the page
// from outside, from the spawn to the grab of the screen that shows the log's text. Like the
// program, it reads the font configuration on a thread of its own while the application
// object is built.

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QStatusBar>
#include <QStringDecoder>
#include <QTabBar>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <dlfcn.h>

namespace {

constexpr int PageRows = 80;
constexpr qint64 FirstBytes = 16 * 1024;
constexpr double PagePixelSize = 12.0;
constexpr double PointsPerPixel = 72.0 / 96.0;

std::chrono::steady_clock::time_point s_start;

void MarkFirstFrame()
{
    static bool marked = false;
    if (marked)
        return;
    marked = true;
    const double milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s_start).count();
    std::printf("VELKARIS floor_frame_ms=%lld\n", static_cast<long long>(std::trunc(milliseconds)));
    std::fflush(stdout);
}

// A widget's first paint marks the frame on the next turn, when the whole window is drawn.
void MarkAfterPaint()
{
    QTimer::singleShot(0, [] { MarkFirstFrame(); });
}

class EmptyArea final : public QWidget
{
protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        painter.fillRect(event->rect(), palette().window());
        MarkAfterPaint();
    }
};

// The page: each line one text layout, wrapped at the page's width, laid out when first
// drawn; its number in a gutter on the left.
class PageArea final : public QWidget
{
public:
    explicit PageArea(QStringList lines) : m_lines(std::move(lines))
    {
        QFont font(QStringLiteral("monospace"));
        font.setStyleHint(QFont::Monospace);
        font.setPointSizeF(PagePixelSize * PointsPerPixel);
        setFont(font);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        painter.fillRect(event->rect(), palette().base());
        painter.setPen(palette().text().color());
        const QFontMetricsF metrics(font());
        const double gutter = metrics.horizontalAdvance(QStringLiteral("00000")) + 8;
        const double width = std::max(1.0, double(this->width()) - gutter - 16);
        if (m_layoutWidth != width) {
            m_layouts.clear();
            for (const QString& text : m_lines) {
                auto layout = std::make_unique<QTextLayout>(text, font());
                layout->beginLayout();
                double rowTop = 0;
                for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
                    line.setLineWidth(width);
                    line.setPosition(QPointF(0, rowTop));
                    rowTop += line.height();
                }
                layout->endLayout();
                m_layouts.push_back(std::move(layout));
            }
            m_layoutWidth = width;
        }
        double y = 6;
        for (std::size_t i = 0; i < m_layouts.size() && y < height(); ++i) {
            painter.drawText(QPointF(8, y + metrics.ascent()), QString::number(i + 1));
            m_layouts[i]->draw(&painter, QPointF(gutter + 8, y));
            y += m_layouts[i]->boundingRect().height();
        }
        MarkAfterPaint();
    }

private:
    QStringList m_lines;
    std::vector<std::unique_ptr<QTextLayout>> m_layouts;
    double m_layoutWidth = 0;
};

// The log's first lines from its first 16 KiB, no more: a log of one line of gigabytes shows
// the start of that line. A character cut at the end of the block is left out.
QStringList FirstLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(file.read(FirstBytes));
    QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.size() > PageRows)
        lines.resize(PageRows);
    for (QString& line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    return lines;
}

QWidget* MakePage(const QString& path)
{
    const QString name = path.section(QLatin1Char('/'), -1);
    auto* page = new QWidget();
    auto* rows = new QVBoxLayout(page);
    auto* tabs = new QTabBar();
    tabs->setTabsClosable(true);
    tabs->addTab(name);
    rows->addWidget(tabs);
    auto* title = new QHBoxLayout();
    title->addWidget(new QLabel(name));
    title->addStretch(1);
    for (const char* text : {"ТОЛЬКО ЧТЕНИЕ", "Редактировать", "Пауза", "Обновляется"})
        title->addWidget(new QPushButton(QString::fromUtf8(text)));
    rows->addLayout(title);
    rows->addWidget(new PageArea(FirstLines(path)), 1);
    auto* toolbar = new QHBoxLayout();
    for (const char* text : {"Начало", "Назад", "Дальше", "Конец", "50%"})
        toolbar->addWidget(new QPushButton(QString::fromUtf8(text)));
    toolbar->addWidget(new QLineEdit(QStringLiteral("0")));
    for (const char* text : {"Перейти, %", "Ко времени", "Поиск в логе", "Уровни…", "Действия ▾"})
        toolbar->addWidget(new QPushButton(QString::fromUtf8(text)));
    toolbar->addStretch(1);
    rows->addLayout(toolbar);
    auto* status = new QHBoxLayout();
    for (const char* text : {"Строк на странице · 80", "Строки 1–80", "Всего строк · 81.811"})
        status->addWidget(new QLabel(QString::fromUtf8(text)), 1);
    rows->addLayout(status);
    return page;
}

} // namespace

int main(int argc, char** argv)
{
    s_start = std::chrono::steady_clock::now();
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if ((mode != QLatin1String("window") && mode != QLatin1String("page")) || (mode == QLatin1String("page") && argc < 3)) {
        std::fprintf(stderr, "usage: %s window | page LOG\n", argv[0]);
        return 2;
    }
    std::thread fonts;
    using Initialize = int (*)();
    if (auto initialize = reinterpret_cast<Initialize>(::dlsym(RTLD_DEFAULT, "FcInit")))
        fonts = std::thread([initialize] { initialize(); });
    int toolkitArgc = 1;
    QApplication application(toolkitArgc, argv);
    if (fonts.joinable())
        fonts.join();

    QMainWindow window;
    window.resize(1080, 700);
    for (const char* menu : {"&Файл", "&Инструменты", "&Поиск", "&Тема"})
        window.menuBar()->addMenu(QString::fromUtf8(menu));
    if (mode == QLatin1String("window")) {
        window.setCentralWidget(new EmptyArea());
    } else {
        window.setCentralWidget(MakePage(QString::fromLocal8Bit(argv[2])));
        window.statusBar()->showMessage(QString::fromLocal8Bit(argv[2]));
    }
    window.show();
    return application.exec();
}

#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace Velkaris::Testing {

// Runs the event loop until `done` holds; false when `milliseconds` passed first.
inline bool ProcessLogEventsUntil(const std::function<bool()>& done, int milliseconds = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}

// "L00001\n" …: seven bytes a line, so page n (80 lines) starts at 560 × (n − 1).
inline QByteArray NumberedLogLines(int count)
{
    QByteArray bytes;
    for (int i = 1; i <= count; ++i)
        bytes += QByteArray("L") + QByteArray::number(i).rightJustified(5, '0') + '\n';
    return bytes;
}

} // namespace Velkaris::Testing

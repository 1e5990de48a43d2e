/*
 * Measures the time from a start stamp to a first frame and prints it in whole milliseconds. The
 * log and window measurements each have their own line object, so neither uses up the other's
 * single write. The Take functions stamp a line only if its environment variable exists; the Mark
 * functions need no such check, because an unstamped line stays silent.
 */
#include "platform/MeasurementLine.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace Velkaris::Demo {

namespace {

std::int64_t SteadyNanoseconds() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

MeasurementLine& LogFrameLine()
{
    static MeasurementLine line("VELKARIS first_log_frame_ms=");
    return line;
}

MeasurementLine& WindowFrameLine()
{
    static MeasurementLine line("VELKARIS first_window_frame_ms=");
    return line;
}

} // namespace

void MeasurementLine::Start() noexcept
{
    const std::int64_t now = SteadyNanoseconds();
    // Zero means "no stamp" to Mark, so a reading of 0 is stored as 1.
    m_startStamp.store(now == 0 ? 1 : now, std::memory_order_release);
}

void MeasurementLine::Mark(std::FILE* out) noexcept
{
    const std::int64_t start = m_startStamp.load(std::memory_order_acquire);
    if (start == 0)
        return;
    // The exchange lets one of several racing threads through. It comes after the stamp check, so
    // a call before Start doesn't use up the write.
    if (m_written.exchange(1) != 0)
        return;
    // 12,987,654 ns become 12.987654 ms and print as 12.
    const double milliseconds = double(SteadyNanoseconds() - start) / 1e6;
    std::int64_t whole = 0;
    if (std::isnan(milliseconds))
        whole = 0;
    else if (milliseconds >= double(std::numeric_limits<std::int64_t>::max()))
        whole = std::numeric_limits<std::int64_t>::max();
    else
        whole = std::int64_t(std::trunc(milliseconds));
    std::fprintf(out, "%s%lld\n", m_prefix, static_cast<long long>(whole));
    std::fflush(out);
}

namespace Program {

void TakeStartStampIfMeasuring() noexcept
{
    if (std::getenv("VELKARIS_MEASURE") != nullptr)
        LogFrameLine().Start();
}

void MarkFirstLogFrame() noexcept
{
    LogFrameLine().Mark(stdout);
}

void TakeWindowStampIfMeasuring() noexcept
{
    if (std::getenv("VELKARIS_MEASURE_WINDOW") != nullptr)
        WindowFrameLine().Start();
}

void MarkFirstWindowFrame() noexcept
{
    WindowFrameLine().Mark(stdout);
}

} // namespace Program

} // namespace Velkaris::Demo

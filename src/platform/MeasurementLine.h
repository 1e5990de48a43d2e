#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

namespace Velkaris::Demo {

// The measurement line of a start: when VELKARIS_MEASURE exists at start-up, the first log
// view that shows a loaded page writes "VELKARIS first_log_frame_ms=" and the milliseconds
// since the start stamp, once per process, whichever thread comes first.
class MeasurementLine
{
public:
    explicit MeasurementLine(const char* prefix) : m_prefix(prefix) {}

    // Takes the start stamp (a steady-clock reading in nanoseconds; never 0 once taken).
    void Start() noexcept;
    // Writes the line to `out` the first time it is called after Start; later calls and
    // calls without a stamp write nothing.
    void Mark(std::FILE* out) noexcept;

private:
    const char* m_prefix;
    std::atomic<std::int64_t> m_startStamp{0};
    std::atomic<std::int32_t> m_written{0};
};

// The process-wide start-up state that the entry point keeps.
namespace Program {

// Takes the start stamp when VELKARIS_MEASURE is defined (also when empty).
void TakeStartStampIfMeasuring() noexcept;
// Called by the log view once it has shown a loaded page with content.
void MarkFirstLogFrame() noexcept;

// The start-up measurement of benchmarks: when VELKARIS_MEASURE_WINDOW is defined, the first
// painted main window writes "VELKARIS first_window_frame_ms=" with the milliseconds since
// the process entered main.
void TakeWindowStampIfMeasuring() noexcept;
void MarkFirstWindowFrame() noexcept;

} // namespace Program

} // namespace Velkaris::Demo

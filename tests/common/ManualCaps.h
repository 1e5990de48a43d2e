#pragma once

#include "platform/StartupWork.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace Velkaris::Testing {

// Takes the caps of the start-up holds off the clock for one test: a cap fires only when the
// test fires it, so what a hold keeps back never depends on how busy the machine is. Caps
// still unfired at the end fire then (the work they belong to has run, so they do nothing).
class ManualCaps
{
public:
    ManualCaps()
    {
        Demo::Program::SetCapTimer([this](int ms, std::function<void()> fire) {
            m_caps.push_back({ms, std::move(fire)});
        });
    }
    ~ManualCaps()
    {
        Demo::Program::SetCapTimer({});
        FireAll();
    }
    ManualCaps(const ManualCaps&) = delete;
    ManualCaps& operator=(const ManualCaps&) = delete;

    // The caps started so far, by their length in milliseconds.
    std::vector<int> Lengths() const
    {
        std::vector<int> lengths;
        for (const Cap& cap : m_caps)
            lengths.push_back(cap.Ms);
        return lengths;
    }
    std::size_t Count() const { return m_caps.size(); }

    // Fires the cap started `index`-th (from 0), once.
    void Fire(std::size_t index)
    {
        if (index >= m_caps.size() || !m_caps[index].Fire)
            return;
        std::function<void()> fire = std::move(m_caps[index].Fire);
        m_caps[index].Fire = nullptr;
        fire();
    }
    void FireAll()
    {
        for (std::size_t i = 0; i < m_caps.size(); ++i)
            Fire(i);
    }

private:
    struct Cap
    {
        int Ms = 0;
        std::function<void()> Fire;
    };
    std::vector<Cap> m_caps;
};

} // namespace Velkaris::Testing

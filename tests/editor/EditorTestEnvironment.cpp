#include "editor/engine/TextMatcher.h"

#include <gtest/gtest.h>

namespace {

// The first expression match of a process calibrates the time budget against the clock
// (tens of milliseconds). Doing it before any test starts keeps that cost, which grows
// with machine load, out of every test's own budget.
class CalibratedBudget : public ::testing::Environment
{
public:
    void SetUp() override { Velkaris::Demo::Editor::RegexStepLimit(); }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new CalibratedBudget);

} // namespace

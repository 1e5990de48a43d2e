#pragma once

#include "editor/engine/TextSearch.h"

// Raises the text operations' time budget for one test whose large input must not time out
// however loaded the machine is; restores the default afterwards.
class ScopedBudget
{
public:
    explicit ScopedBudget(std::chrono::nanoseconds budget = std::chrono::seconds(60))
    {
        Velkaris::Demo::Editor::TextOperations::SetBudget(budget);
    }
    ~ScopedBudget() { Velkaris::Demo::Editor::TextOperations::SetBudget(Velkaris::Demo::Editor::TextOperations::Budget); }
    ScopedBudget(const ScopedBudget&) = delete;
    ScopedBudget& operator=(const ScopedBudget&) = delete;
};

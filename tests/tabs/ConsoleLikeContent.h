#pragma once

#include "window/TabContent.h"

#include <memory>

namespace Velkaris::Testing {

// The content of a console-like tab as the document tabs see it: it switches its own log
// mode and stays out of sessions (the console itself lives in src/tools, which these tests
// do not link).
class ConsoleLikeContent final : public Demo::TabContent
{
public:
    bool SwitchesOwnLogMode() const override { return true; }
    bool TakesTextAppearance() const override { return true; }
    bool KeptInSession() const override { return false; }
    std::unique_ptr<Demo::TabContent> MovedCopy(bool) const override { return nullptr; }
};

} // namespace Velkaris::Testing

#include "editor/engine/TextOperationsJson.h"
#include "logs/engine/LogLevels.h"

#include <gtest/gtest.h>

namespace {

using namespace Velkaris::Demo;

TEST(LogLevelsTest, IsLogPathByExtensionIgnoringAsciiCase)
{
    const std::pair<QString, bool> cases[] = {
        {"app.log", true},
        {"/var/log/APP.LOG", true},
        {"x.Log", true},
        {".log", true},
        {"app.log.1", false},
        {"app.logs", false},
        {"logs.d/app", false},
        {"folder.log/app", false},
        {"log", false},
        {"app.lo\u0261", false},
        {"", false},
        {QString(), false},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(Logs::LogLevels::IsLogPath(path), expected) << path.toStdString();
        // The JSON recogniser, which cannot call up into the log engine, applies the same rule.
        EXPECT_EQ(Editor::TextOperations::HasExtension(path, u".log"), expected) << path.toStdString();
    }
}

} // namespace

#include "ui/WindowsMotionSettings.h"

#include <gtest/gtest.h>

#include <QDBusVariant>

#include <cmath>
#include <map>

namespace Velkaris::Demo {
namespace {

// A desktop whose settings the test changes between reads.
class MotionSettings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        WindowsMotionSettings::SetSettingReader([this](const QString& group, const QString& key) -> std::optional<QVariant> {
            ++reads;
            EXPECT_EQ(group, QStringLiteral("org.gnome.desktop.interface"));
            const auto found = values.find(key);
            if (found == values.end())
                return std::nullopt;
            return found->second;
        });
    }
    void TearDown() override { WindowsMotionSettings::SetSettingReader({}); }

    std::map<QString, QVariant> values;
    int reads = 0;
};

TEST_F(MotionSettings, EveryReadAsksTheDesktopAgain)
{
    EXPECT_TRUE(WindowsMotionSettings::AnimationsEnabled()) << "no answer: animations on";
    values[QStringLiteral("enable-animations")] = false;
    EXPECT_FALSE(WindowsMotionSettings::AnimationsEnabled());
    values[QStringLiteral("enable-animations")] = true;
    EXPECT_TRUE(WindowsMotionSettings::AnimationsEnabled());
    EXPECT_EQ(reads, 3);
}

TEST_F(MotionSettings, CaretTimeoutIsPositiveOrInfinite)
{
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case
    {
        QVariant Value; // invalid: the desktop gives none
        double Expected;
    };
    const Case cases[] = {
        {QVariant(), infinity},
        {QVariant(0), infinity},
        {QVariant(-5), infinity},
        {QVariant(QStringLiteral("nonsense")), infinity},
        {QVariant(10), 10000.0},
        {QVariant(qint64(3)), 3000.0},
    };
    for (const Case& c : cases) {
        if (c.Value.isValid())
            values[QStringLiteral("cursor-blink-timeout")] = c.Value;
        else
            values.erase(QStringLiteral("cursor-blink-timeout"));
        EXPECT_EQ(WindowsMotionSettings::CaretTimeout(), c.Expected) << c.Value.toString().toStdString();
    }
}

TEST(MotionSettingsPortal, MissingPortalGivesNothing)
{
    // Without a session bus (or without a portal on it) the reading fails quietly.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velkaris-test-bus");
    EXPECT_FALSE(WindowsMotionSettings::ReadPortalSetting(QStringLiteral("org.gnome.desktop.interface"),
        QStringLiteral("enable-animations")).has_value());
}

} // namespace
} // namespace Velkaris::Demo

/*
 * Checks which D-Bus session address is built from a runtime folder, and when PreventAutolaunch
 * writes it into the environment. The first test passes the folder and user id as arguments and
 * touches no variables. The second changes the variables of the test process, so its fixture saves
 * them before the test and puts them back afterwards.
 */
#include "startup/SessionBusAddress.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <optional>
#include <unistd.h>

namespace Velkaris::Demo {
namespace {

TEST(SessionBusAddress, UserBusAddressIsTheRuntimeSocketEscaped)
{
    struct Case
    {
        std::optional<QString> Runtime;
        QByteArray Address;
    };
    // The address is built from UTF-8 bytes: 'Ж' is the two bytes d0 96 and becomes %d0%96, and
    // '%' itself becomes %25. A trailing slash does not lead to a double one, and a relative
    // folder counts as none, so the given id 4242 decides.
    const Case cases[] = {
        {QStringLiteral("/run/user/1000"), "unix:path=/run/user/1000/bus"},
        {QStringLiteral("/run/user/1000/"), "unix:path=/run/user/1000/bus"},
        {QStringLiteral("/tmp/a b;c,d=e"), "unix:path=/tmp/a%20b%3bc%2cd%3de/bus"},
        {QStringLiteral("/tmp/Ж%"), "unix:path=/tmp/%d0%96%25/bus"},
        // No usable runtime folder: the systemd default of the user, never a bus of our own.
        {std::nullopt, "unix:path=/run/user/4242/bus"},
        {QStringLiteral("relative/run"), "unix:path=/run/user/4242/bus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Runtime.value_or(QStringLiteral("(none)")).toStdString());
        EXPECT_EQ(SessionBusAddress::UserBusAddress(c.Runtime, 4242), c.Address);
    }
}

// Restores the variables a test changes.
class BusEnvironment : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Whether a variable is set is kept apart from its value, because qgetenv returns empty
        // bytes both for an unset variable and for an empty one.
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
            m_saved.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
    }
    void TearDown() override
    {
        for (const Saved& saved : m_saved) {
            if (saved.Set)
                qputenv(saved.Name, saved.Value);
            else
                qunsetenv(saved.Name);
        }
    }

private:
    struct Saved
    {
        const char* Name;
        bool Set;
        QByteArray Value;
    };
    std::vector<Saved> m_saved;
};

TEST_F(BusEnvironment, OnlyAnUnsetOrEmptyAddressIsReplaced)
{
    const QByteArray uid = QByteArray::number(::getuid());
    struct Case
    {
        std::optional<QByteArray> Address; // none: unset
        std::optional<QByteArray> Runtime;
        bool Replaced;
        QByteArray After;
    };
    const Case cases[] = {
        {std::nullopt, QByteArray("/tmp/velkaris-runtime"), true, "unix:path=/tmp/velkaris-runtime/bus"},
        {QByteArray(""), QByteArray("/tmp/velkaris-runtime"), true, "unix:path=/tmp/velkaris-runtime/bus"},
        {std::nullopt, std::nullopt, true, "unix:path=/run/user/" + uid + "/bus"},
        {QByteArray("unix:path=/tmp/elsewhere"), QByteArray("/tmp/velkaris-runtime"), false, "unix:path=/tmp/elsewhere"},
        // An explicit wish is the user's: kept, even the autolaunch one.
        {QByteArray("autolaunch:"), std::nullopt, false, "autolaunch:"},
    };
    // Both variables are set or removed in each round, because the call under test may have
    // written an address in the round before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Address.value_or("(unset)").toStdString());
        if (c.Address)
            qputenv("DBUS_SESSION_BUS_ADDRESS", *c.Address);
        else
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (c.Runtime)
            qputenv("XDG_RUNTIME_DIR", *c.Runtime);
        else
            qunsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(SessionBusAddress::PreventAutolaunch(), c.Replaced);
        EXPECT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS"), c.After);
    }
}

} // namespace
} // namespace Velkaris::Demo

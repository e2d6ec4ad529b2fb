#include "platform/desktop/DesktopColorScheme.h"
#include "platform/desktop/PortalColorScheme.h"

#define QT_NO_KEYWORDS
#include <gio/gio.h>

#include "support/core/EventLoop.h"
#include "support/dbus/PrivateSessionBus.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace sonvela {
namespace {

// A bus of the program's own, so that a portal of the test's making is the only one there is.
const auto* const busEnvironment = ::testing::AddGlobalTestEnvironment(new test::PrivateSessionBusEnvironment);

constexpr const char* kPortalXml = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
  </interface>
</node>)";

// A desktop portal on the private bus that offers the appearance setting: it answers "Read" as the
// portal does (the value wrapped in one more variant) and announces changes with "SettingChanged".
class LoopbackSettingsPortal {
public:
    explicit LoopbackSettingsPortal(unsigned scheme)
        : m_scheme(scheme)
    {
        const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
        m_connection = g_dbus_connection_new_for_address_sync(address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (m_connection == nullptr)
            return;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kPortalXml, nullptr);
        static const GDBusInterfaceVTable vtable { &LoopbackSettingsPortal::call, nullptr, nullptr, {} };
        m_object = g_dbus_connection_register_object(m_connection, "/org/freedesktop/portal/desktop",
            node->interfaces[0], &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        GVariant* reply = g_dbus_connection_call_sync(m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply != nullptr) {
            guint32 result = 0;
            g_variant_get(reply, "(u)", &result);
            m_owned = result == 1; // primary owner
            g_variant_unref(reply);
        }
    }
    ~LoopbackSettingsPortal()
    {
        if (m_connection == nullptr)
            return;
        g_dbus_connection_unregister_object(m_connection, m_object);
        g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
        g_object_unref(m_connection);
    }

    bool isRunning() const { return m_owned; }
    int reads() const { return m_reads; }
    // Reads are answered only when released, in the order they came.
    void holdReplies() { m_holding = true; }
    void releaseReplies()
    {
        m_holding = false;
        for (GDBusMethodInvocation* invocation : m_held)
            answer(invocation);
        m_held.clear();
    }

    void announce(const char* nameSpace, const char* key, GVariant* value)
    {
        g_dbus_connection_emit_signal(m_connection, nullptr, "/org/freedesktop/portal/desktop",
            "org.freedesktop.portal.Settings", "SettingChanged", g_variant_new("(ssv)", nameSpace, key, value), nullptr);
    }
    void change(unsigned scheme)
    {
        m_scheme = scheme;
        announce("org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(scheme));
    }

private:
    static void call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
        GDBusMethodInvocation* invocation, void* self)
    {
        auto* portal = static_cast<LoopbackSettingsPortal*>(self);
        const char* nameSpace = nullptr;
        const char* key = nullptr;
        g_variant_get(parameters, "(&s&s)", &nameSpace, &key);
        ++portal->m_reads;
        if (g_strcmp0(method, "Read") != 0 || g_strcmp0(nameSpace, "org.freedesktop.appearance") != 0
            || g_strcmp0(key, "color-scheme") != 0) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "no such setting");
            return;
        }
        if (portal->m_holding)
            portal->m_held.push_back(invocation);
        else
            portal->answer(invocation);
    }

    void answer(GDBusMethodInvocation* invocation)
    {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(m_scheme))));
    }

    GDBusConnection* m_connection = nullptr;
    unsigned m_object = 0;
    bool m_owned = false;
    unsigned m_scheme;
    int m_reads = 0;
    bool m_holding = false;
    std::vector<GDBusMethodInvocation*> m_held;
};

// GSettings' in-memory backend: nothing of the desktop's own settings is read or written.
class DesktopColorSchemeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qputenv("GSETTINGS_BACKEND", "memory"); }

    void SetUp() override
    {
        ASSERT_TRUE(test::PrivateSessionBusEnvironment::isRunning());
        settings = g_settings_new("org.gnome.desktop.interface");
    }
    void TearDown() override
    {
        g_settings_reset(settings, "color-scheme");
        g_object_unref(settings);
    }

    void setScheme(const char* scheme) { g_settings_set_string(settings, "color-scheme", scheme); }

    GSettings* settings = nullptr;
};

// With no portal on the bus, GNOME's key decides, and each change reaches a subscriber through the
// event loop until the subscription goes.
TEST_F(DesktopColorSchemeTest, WithoutAPortalGnomesKeyIsFollowed)
{
    DesktopColorScheme setting;
    ASSERT_TRUE(setting.gnomeAvailable()) << "the GNOME interface schema with color-scheme is not installed";
    int changes = 0;
    std::vector<bool> seen;
    auto subscription = setting.subscribe([&] {
        ++changes;
        seen.push_back(setting.prefersDark());
    });
    ASSERT_TRUE(subscription);
    struct Case {
        const char* scheme;
        bool dark;
    };
    for (const Case& step : { Case { "prefer-dark", true }, Case { "prefer-light", false }, Case { "prefer-dark", true },
             Case { "default", false } }) {
        SCOPED_TRACE(step.scheme);
        const int before = changes;
        setScheme(step.scheme);
        EXPECT_EQ(setting.prefersDark(), step.dark);
        EXPECT_TRUE(test::runUntil([&] { return changes > before; }, 5000));
        EXPECT_EQ(seen.back(), step.dark);
    }
    // Another key of the schema is no change of this one; a removed subscription hears nothing more.
    const int settled = changes;
    g_settings_set_boolean(settings, "clock-show-seconds", TRUE);
    test::runFor(100);
    EXPECT_EQ(changes, settled);
    g_settings_reset(settings, "clock-show-seconds");
    subscription.reset();
    setScheme("prefer-dark");
    test::runFor(100);
    EXPECT_EQ(changes, settled);
    EXPECT_FALSE(setting.portalAnswered());
}

// A portal that offers the appearance setting decides over GNOME's key, from its first answer on, and
// each SettingChanged of that one setting is followed.
TEST_F(DesktopColorSchemeTest, APortalsAppearanceSettingDecidesAndIsFollowed)
{
    setScheme("prefer-light");
    LoopbackSettingsPortal portal(1);
    ASSERT_TRUE(portal.isRunning());
    auto setting = std::make_unique<DesktopColorScheme>();
    int changes = 0;
    auto subscription = setting->subscribe([&] { ++changes; });
    ASSERT_TRUE(test::runUntil([&] { return setting->portalAnswered(); }, 5000));
    EXPECT_TRUE(setting->prefersDark()) << "the portal's 1 is dark, whatever GNOME's key says";
    EXPECT_GE(changes, 1) << "the portal's first answer is a change";

    struct Case {
        unsigned scheme;
        bool dark;
    };
    for (const Case& step : { Case { 2, false }, Case { 1, true }, Case { 0, false } }) {
        SCOPED_TRACE(step.scheme);
        const int before = changes;
        portal.change(step.scheme);
        EXPECT_TRUE(test::runUntil([&] { return changes > before; }, 5000));
        EXPECT_EQ(setting->prefersDark(), step.dark);
    }
    // Other settings of the portal, and a value of the wrong type, change nothing.
    portal.change(1);
    ASSERT_TRUE(test::runUntil([&] { return setting->prefersDark(); }, 5000));
    const int settled = changes;
    portal.announce("org.freedesktop.appearance", "accent-color", g_variant_new_uint32(0));
    portal.announce("org.gnome.desktop.interface", "color-scheme", g_variant_new_uint32(0));
    portal.announce("org.freedesktop.appearance", "color-scheme", g_variant_new_string("prefer-light"));
    test::runFor(200);
    EXPECT_EQ(changes, settled);
    EXPECT_TRUE(setting->prefersDark());

    // A subscription outlives its setting; once it goes, nothing is delivered.
    setting.reset();
    portal.change(2);
    EXPECT_TRUE(test::runUntil([&] { return changes > settled; }, 5000));
    subscription.reset();
    const int last = changes;
    portal.change(1);
    test::runFor(200);
    EXPECT_EQ(changes, last);
}

// Settings given up while their question is with the portal are not touched by the late answers, and
// one made afterwards still gets its own.
TEST_F(DesktopColorSchemeTest, SettingsGoneBeforeThePortalAnswersAreLeftAlone)
{
    LoopbackSettingsPortal portal(1);
    ASSERT_TRUE(portal.isRunning());
    portal.holdReplies();
    for (int round = 0; round < 5; ++round) {
        auto setting = std::make_unique<DesktopColorScheme>();
        ASSERT_TRUE(test::runUntil([&] { return portal.reads() == round + 1; }, 5000));
    }
    portal.releaseReplies();
    test::runFor(200);
    DesktopColorScheme kept;
    EXPECT_TRUE(test::runUntil([&] { return kept.portalAnswered(); }, 5000));
    EXPECT_TRUE(kept.prefersDark());
}

TEST_F(DesktopColorSchemeTest, FixedAnswersAreKept)
{
    EXPECT_TRUE(ColorSchemeSetting::fixed(true)->prefersDark());
    EXPECT_FALSE(ColorSchemeSetting::fixed(false)->prefersDark());
    EXPECT_EQ(ColorSchemeSetting::fixed(true)->subscribe([] {}), nullptr);
}

} // namespace
} // namespace sonvela

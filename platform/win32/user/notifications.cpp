// Balloons as the desktop shows them: the freedesktop notification service
// (org.freedesktop.Notifications) on the session bus, when a program owns
// that name there. The bus is the one DBUS_SESSION_BUS_ADDRESS names, else
// $XDG_RUNTIME_DIR/bus; no bus is started and no service activated for a
// balloon. One connection per process, made again when the bus closed it.
#include "win32/user/user.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

namespace w32u {
namespace {

const char kService[] = "org.freedesktop.Notifications";

std::mutex g_busMutex;
GDBusConnection* g_bus = nullptr;

std::string SessionBusAddress()
{
    if (const char* address = getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return address;
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (runtime && *runtime && stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        return "unix:path=" + std::string(runtime) + "/bus";
    return std::string();
}

// The session bus, connected on first use; nullptr without one. Under g_busMutex.
GDBusConnection* Bus()
{
    if (g_bus && g_dbus_connection_is_closed(g_bus)) {
        g_object_unref(g_bus);
        g_bus = nullptr;
    }
    if (g_bus)
        return g_bus;
    const std::string address = SessionBusAddress();
    if (address.empty())
        return nullptr;
    GError* error = nullptr;
    g_bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!g_bus) {
        Trace("no session bus at %s: %s", address.c_str(), error ? error->message : "");
        g_clear_error(&error);
    }
    return g_bus;
}

bool ServiceRuns(GDBusConnection* bus)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", kService), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
    g_clear_error(&error);
    if (!reply)
        return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

// Text in the windows' code page as the bus wants it (UTF-8).
std::string Utf8(const std::string& text)
{
    const UINT page = W32GetWindowTextCodePage();
    if (page == CP_UTF8 || text.empty())
        return g_utf8_validate(text.data(), gssize(text.size()), nullptr) ? text : std::string();
    const int n = MultiByteToWideChar(page, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(size_t(std::max(n, 0)), L'\0');
    MultiByteToWideChar(page, 0, text.data(), int(text.size()), wide.data(), n);
    const int m = WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
    std::string out(size_t(std::max(m, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, out.data(), m, nullptr, nullptr);
    return out;
}

}  // namespace

uint32_t NotifyDesktop(const DesktopNotice& notice)
{
    std::lock_guard<std::mutex> lock(g_busMutex);
    GDBusConnection* bus = Bus();
    if (!bus || !ServiceRuns(bus))
        return 0;
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (notice.iconSide > 0 && notice.icon.size() == size_t(notice.iconSide) * size_t(notice.iconSide)) {
        // The program's icon as pixels: rows of RGBA bytes.
        std::vector<guint8> rgba;
        rgba.reserve(notice.icon.size() * 4);
        for (uint32_t argb : notice.icon)
            for (int shift : {16, 8, 0, 24})
                rgba.push_back(guint8(argb >> shift));
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, rgba.data(), rgba.size(), 1);
        g_variant_builder_add(&hints, "{sv}", "image-data",
                              g_variant_new("(iiibii@ay)", notice.iconSide, notice.iconSide, notice.iconSide * 4,
                                            TRUE, 8, 4, bytes));
    }
    // 0 would mean "never expires" to the service; Windows takes it as its shortest time.
    const gint32 timeout = notice.timeoutMs > 0 ? gint32(notice.timeoutMs) : -1;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kService, "/org/freedesktop/Notifications", kService, "Notify",
        g_variant_new("(susssasa{sv}i)", Utf8(notice.application).c_str(), notice.replaces, "",
                      Utf8(notice.title).c_str(), Utf8(notice.text).c_str(), nullptr, &hints, timeout),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &error);
    if (!reply) {
        Trace("the notification service refused a balloon: %s", error ? error->message : "");
        g_clear_error(&error);
        return 0;
    }
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    return id;
}

}  // namespace w32u

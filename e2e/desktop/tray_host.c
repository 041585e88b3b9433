/* A StatusNotifier host for the tray test: owns org.kde.StatusNotifierWatcher on
 * the session bus, answers RegisterStatusNotifierItem, and prints a line for
 * each registration ("registered SENDER PATH"), so the test sees the program's
 * tray icon arrive. It says "ready" once it owns the name.
 *
 *   tray_host      runs until killed
 *
 * Built by the test that uses it: cc -o tray_host tray_host.c $(pkg-config --cflags --libs gio-2.0) */
#include <gio/gio.h>
#include <stdio.h>

static const char* introspection =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "</interface></node>";

static void on_call(GDBusConnection* c, const char* sender, const char* path, const char* iface, const char* method,
                    GVariant* params, GDBusMethodInvocation* call, gpointer data) {
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const char* item = NULL;
    g_variant_get(params, "(&s)", &item);
    printf("registered %s %s\n", sender, item);
    fflush(stdout);
  }
  g_dbus_method_invocation_return_value(call, NULL);
}

static GVariant* on_property(GDBusConnection* c, const char* sender, const char* path, const char* iface,
                             const char* name, GError** error, gpointer data) {
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  return g_variant_new_strv(NULL, 0);
}

static const GDBusInterfaceVTable vtable = {on_call, on_property, NULL};

static void on_bus(GDBusConnection* c, const char* name, gpointer data) {
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, NULL);
  g_dbus_connection_register_object(c, "/StatusNotifierWatcher", info->interfaces[0], &vtable, NULL, NULL, NULL);
  g_dbus_node_info_unref(info);
}

static void on_name(GDBusConnection* c, const char* name, gpointer data) {
  puts("ready");
  fflush(stdout);
}

int main(void) {
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                 NULL, NULL, NULL);
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}

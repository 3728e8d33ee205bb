/* A stand-in for the desktop's file manager on the session bus: owns
 * org.freedesktop.FileManager1 and prints every call it receives as one line,
 * the method name followed by its URIs, tab-separated. Prints "ready" once the
 * name is owned. */
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>

/* Declares three methods that all take the same arguments, a list of URIs and a startup id, and
   return nothing; on_call unpacks every call as "(as&s)", so a method added here must keep that
   shape. */
static const gchar introspection[] =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowFolders'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method>"
    "<method name='ShowItemProperties'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method>"
    "</interface></node>";

/* Parsed once in main before the name is requested and never freed; on_bus exports its first
   interface. */
static GDBusNodeInfo* node_info;

static void on_call(GDBusConnection* connection, const gchar* sender, const gchar* path, const gchar* interface,
                    const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    (void)connection, (void)sender, (void)path, (void)interface, (void)data;
    /* g_variant_get allocates the iterator, so it is freed below; the "&s" strings are borrowed
       from `parameters` and need no freeing. */
    GVariantIter* uris = NULL;
    const gchar* startup = NULL;
    const gchar* uri = NULL;
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    /* One line per call: a ShowItems call with two URIs prints "ShowItems", a tab, the first URI,
       a tab, the second URI. */
    printf("%s", method);
    while (g_variant_iter_loop(uris, "&s", &uri)) printf("\t%s", uri);
    printf("\n");
    /* stdout to a pipe is block-buffered, so without the flush a test reading the lines would not
       see a call until the process ends. */
    fflush(stdout);
    g_variant_iter_free(uris);
    /* Replying with an empty value completes the call, so a caller waiting on the reply gets one. */
    g_dbus_method_invocation_return_value(invocation, NULL);
}

/* Only method calls are handled; the interface has no properties to get or set. */
static const GDBusInterfaceVTable vtable = {on_call, NULL, NULL, {0}};

/* GIO runs this handler before the name-acquired one, so the object is exported before "ready" is
   printed. */
static void on_bus(GDBusConnection* connection, const gchar* name, gpointer data) {
    (void)name, (void)data;
    g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1", node_info->interfaces[0], &vtable,
                                      NULL, NULL, NULL);
}

static void on_name(GDBusConnection* connection, const gchar* name, gpointer data) {
    (void)connection, (void)name, (void)data;
    /* Printed only once the name is owned, so a test that waits for it knows calls to the name
       will arrive here. */
    printf("ready\n");
    fflush(stdout);
}

static void on_lost(GDBusConnection* connection, const gchar* name, gpointer data) {
    (void)connection, (void)data;
    /* With no flags the name is not taken from a current owner, so another file manager on the bus
       ends up here; exiting at once lets the test fail instead of waiting for "ready". */
    fprintf(stderr, "could not own %s\n", name);
    exit(1);
}

int main(void) {
    node_info = g_dbus_node_info_new_for_xml(introspection, NULL);
    g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                   on_lost, NULL, NULL);
    /* The loop never returns; the process ends when it is killed or through on_lost. */
    g_main_loop_run(g_main_loop_new(NULL, FALSE));
    return 0;
}

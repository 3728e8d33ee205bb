/* A drag source for the end-to-end tests: a small window at the top-left
 * corner of the screen that offers the files named on its command line as
 * text/uri-list. Prints "ready" once shown and "drag-end" after each drag, so
 * a test can wait for both. */
#include <gtk/gtk.h>
#include <stdio.h>

static gchar** uris;

static void on_drag_data_get(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* data, guint info, guint time,
                             gpointer user_data) {
    (void)widget, (void)context, (void)info, (void)time, (void)user_data;
    gtk_selection_data_set_uris(data, uris);
}

static void on_drag_end(GtkWidget* widget, GdkDragContext* context, gpointer user_data) {
    (void)widget, (void)context, (void)user_data;
    printf("drag-end\n");
    fflush(stdout);
}

static gboolean on_map(GtkWidget* widget, GdkEvent* event, gpointer user_data) {
    (void)widget, (void)event, (void)user_data;
    printf("ready\n");
    fflush(stdout);
    return FALSE;
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    uris = g_new0(gchar*, argc);
    for (int i = 1; i < argc; ++i) {
        GFile* file = g_file_new_for_commandline_arg(argv[i]);
        uris[i - 1] = g_file_get_uri(file);
        g_object_unref(file);
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drag-source");
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));

    static const GtkTargetEntry targets[] = {{"text/uri-list", 0, 0}};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_drag_data_get), NULL);
    g_signal_connect(box, "drag-end", G_CALLBACK(on_drag_end), NULL);
    g_signal_connect(window, "map-event", G_CALLBACK(on_map), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    gtk_widget_show_all(window);
    gtk_main();
    g_strfreev(uris);
    return 0;
}

/* The bench's baseline: a bare WebKitGTK window that shows the same front end
 * (read from BARE_ROOT, a frontend/dist folder) on a custom scheme, with just
 * enough automation support for WebKitWebDriver to drive it. Nothing else: no
 * bridge, no policy, no tray. Built by bench/startup.ts.
 * It opens the web host's sign-in page (/login), the screen the program shows
 * on a first start; like the web server, it answers a route (a path whose last
 * part has no extension) with index.html. */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char *root;
static WebKitWebView *view;

static const char *mime_for(const char *path) {
  if (g_str_has_suffix(path, ".html")) return "text/html";
  if (g_str_has_suffix(path, ".js")) return "text/javascript";
  if (g_str_has_suffix(path, ".css")) return "text/css";
  if (g_str_has_suffix(path, ".svg")) return "image/svg+xml";
  if (g_str_has_suffix(path, ".png")) return "image/png";
  if (g_str_has_suffix(path, ".json")) return "application/json";
  return "application/octet-stream";
}

static void serve(WebKitURISchemeRequest *request, gpointer unused) {
  const char *path = webkit_uri_scheme_request_get_path(request);
  const char *last = path ? strrchr(path, '/') : NULL;
  if (!path || !last || !strchr(last, '.')) path = "/index.html";
  char *file = g_build_filename(root, path, NULL);
  gchar *data = NULL;
  gsize len = 0;
  GError *error = NULL;
  if (!g_file_get_contents(file, &data, &len, &error)) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  } else {
    GInputStream *stream = g_memory_input_stream_new_from_data(data, (gssize)len, g_free);
    webkit_uri_scheme_request_finish(request, stream, (gint64)len, mime_for(path));
    g_object_unref(stream);
  }
  g_free(file);
}

static WebKitWebView *create_web_view(WebKitAutomationSession *session, gpointer unused) { return view; }

static void automation_started(WebKitWebContext *context, WebKitAutomationSession *session, gpointer unused) {
  WebKitApplicationInfo *info = webkit_application_info_new();
  webkit_application_info_set_name(info, "bare-webkit");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(create_web_view), NULL);
}

static void close_window(WebKitWebView *v, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  root = g_getenv("BARE_ROOT");
  if (!root) return 2;
  WebKitWebContext *context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bare", serve, NULL, NULL);
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), NULL);
  view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation", TRUE, NULL));
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  g_signal_connect(view, "close", G_CALLBACK(close_window), window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, "bare://localhost/login");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

// The yardstick for the frame's start-up: a bare WebKitGTK 4.1 window showing the same built page,
// set up as the frame sets up its own: a web context with a persistent data folder, the page
// served from the same custom scheme with the same headers (Content-Security-Policy included),
// the same script message handler, window size and compositing setting. It runs none of the
// program's start-up and answers no page call; it reports its first page message and then idles
// until the benchmark ends it.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <string>

#include "context/app_context.h"
#include "context/asset_serving.h"
#include "first_message.h"

namespace {

// Set once in main before the scheme is registered; serve reads it on every request.
qm::context::AssetTable* page = nullptr;

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const qm::context::ServeSettings settings{std::string(qm::context::kContentSecurityPolicy),
                                            "qm://localhost"};
  const qm::context::AssetResponse answer = qm::context::serve_asset_request(*page, uri ? uri : "", settings);
  // g_bytes_new copies the body, so the response does not depend on `answer` outliving this call.
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status),
                                        answer.status == 200 ? "OK" : "Internal Server Error");
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
  for (const auto& [name, value] : answer.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Only this function's references are dropped here; the response keeps its own reference to the
  // stream, and the stream keeps its own reference to the bytes.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Called for every message to handler "qm", but report_first_page_message prints only on the first
// call.
void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  qm::bench::report_first_page_message();
}

}  // namespace

int main() {
  if (!gtk_init_check(nullptr, nullptr)) return 101;
  // FALSE leaves any value already set in the environment in place.
  g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
  // Static, so the table lives as long as the process and `page` never points at a destroyed
  // object.
  static qm::context::AssetTable assets = qm::context::embedded_page_assets();
  assets.prepare();
  page = &assets;

  // When XDG_DATA_HOME is unset or empty and the home folder is /home/u, the folder is
  // /home/u/.local/share/qm-bench-bare-webview, and the cache is its /cache subfolder.
  const char* data_home = g_getenv("XDG_DATA_HOME");
  const std::string data_folder =
      (data_home && *data_home ? std::string(data_home) : std::string(g_get_home_dir()) + "/.local/share") +
      "/qm-bench-bare-webview";
  g_mkdir_with_parents(data_folder.c_str(), 0700);
  WebKitWebsiteDataManager* data_manager =
      webkit_website_data_manager_new("base-data-directory", data_folder.c_str(), "base-cache-directory",
                                      (data_folder + "/cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  webkit_web_context_register_uri_scheme(context, "qm", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "qm");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "qm");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The "::qm" detail matches the handler name registered on the next line; messages to other
  // names do not reach on_message.
  g_signal_connect(content, "script-message-received::qm", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "qm");
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  // The view now holds its own references, so the local ones are dropped.
  g_object_unref(content);
  g_object_unref(context);
  WebKitSettings* view_settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_javascript(view_settings, TRUE);
  webkit_settings_set_enable_developer_extras(view_settings, FALSE);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "QM Agent");
  gtk_window_set_default_size(GTK_WINDOW(window), 520, 480);
  GdkGeometry geometry{};
  geometry.min_width = 440;
  geometry.min_height = 470;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "qm://localhost/");
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  // Never returns by itself; the program runs until the benchmark ends it.
  gtk_main();
  return 0;
}

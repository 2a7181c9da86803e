// A bare WebKitGTK window loading the same page from a custom scheme; ends at the
// page's first message. The yardstick for the frame's start-up time.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

#include "context/asset_table.h"

namespace qm::context {
AssetTable bench_page_assets();
}

namespace {

qm::context::AssetTable* table = nullptr;

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path == "/" || path.empty()) path = "/index.html";
  auto bytes = table->find_asset(path);
  if (!bytes) bytes = table->find_asset("/index.html");
  const bool js = path.size() > 3 && path.substr(path.size() - 3) == ".js";
  auto* data = new std::string(std::move(*bytes));
  GInputStream* stream =
      g_memory_input_stream_new_from_data(data->data(), static_cast<gssize>(data->size()), [](gpointer) {});
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(data->size()),
                                   js ? "text/javascript" : "text/html");
  g_object_unref(stream);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) { std::_Exit(0); }

}  // namespace

int main() {
  g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
  if (!gtk_init_check(nullptr, nullptr)) return 101;
  static qm::context::AssetTable assets = qm::context::bench_page_assets();
  table = &assets;
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "qm", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "qm");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "qm");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::qm", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "qm");
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 520, 480);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "qm://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

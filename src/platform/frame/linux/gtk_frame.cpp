// The frame on GTK 3 + WebKitGTK 4.1.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

#include "context/asset_serving.h"
#include "platform/environment/environment.h"
#include "platform/files/path_text.h"
#include "platform/frame/app_builder_state.h"
#include "platform/frame/bridge.h"
#include "platform/frame/frame.h"
#include "platform/frame/loop_app_handle.h"
#include "platform/frame/page_channel.h"
#include "platform/frame/start_again.h"
#include "platform/shell/shell.h"

namespace qm::platform::frame {
namespace {

class GlibMainThread : public MainThread {
 public:
  GlibMainThread() : owner_(std::this_thread::get_id()) {}

  bool post(std::function<void()> work) override {
    auto* fn = new std::function<void()>(std::move(work));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        fn, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
    return true;
  }

  bool is_current() const override { return std::this_thread::get_id() == owner_; }

 private:
  std::thread::id owner_;
};

struct Runtime;

struct WindowRecord {
  Runtime* runtime = nullptr;
  context::WindowSettings settings;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::shared_ptr<Bridge> bridge;
};

struct Runtime {
  explicit Runtime(context::AppContext ctx) : context(std::move(ctx)) {}

  context::AppContext context;
  // The program's file as it was at start: an update may replace it while it runs, and
  // a restart then starts the new file.
  std::string program;
  CommandHandler handler;
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::shared_ptr<GlibMainThread> main_thread = std::make_shared<GlibMainThread>();
  std::shared_ptr<LoopAppHandle> app;
  std::vector<std::unique_ptr<WindowRecord>> windows;
  bool cleaning = false;  // main thread only
  int exit_code = 0;      // main thread only
  int open_windows = 0;   // main thread only

  void close_windows() {
    cleaning = true;
    for (auto& w : windows) {
      if (w->bridge) w->bridge->detach();
      if (w->window) gtk_widget_destroy(w->window);
    }
  }
};

// Starts the program anew: the file it was started from, else the running image.
void spawn_self(const std::string& program) {
  if (!start_program_again(program)) (void)start_program_again("/proc/self/exe");
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* rt = static_cast<Runtime*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  context::ServeSettings settings{rt->context.config.security.csp, std::string(kOrigin)};
  context::AssetResponse answer = context::serve_asset_request(rt->context.assets, uri ? uri : "", settings);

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
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* w = static_cast<WindowRecord*>(data);
  if (!w->bridge || !w->view) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  const char* uri = webkit_web_view_get_uri(w->view);
  context::CallOrigin origin;
  origin.url = uri ? uri : "";
  origin.local = is_own_origin(origin.url);
  origin.window_label = w->settings.label;
  origin.webview_label = w->settings.label;
  w->bridge->on_message(text, origin);
  g_free(text);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<WindowRecord*>(data);
  if (event == WEBKIT_LOAD_COMMITTED && w->bridge) w->bridge->page_loaded();
}

// Keeps the window on the program's page: a navigation away from its origin (a link, a script,
// a file dropped on the web view) and every new window are refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && is_own_origin(uri)) return FALSE;  // the default: go ahead
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Files dragged onto the window are the frame's: the web view never sees them, so it neither
// opens them nor hands them to the page. Other drags (text within the page) stay the page's.
bool carries_files(GdkDragContext* context) {
  const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next)
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list) return true;
  return false;
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!carries_files(context)) return FALSE;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
  if (carries_files(context)) g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!carries_files(context)) return FALSE;
  gtk_drag_finish(context, FALSE, FALSE, time);  // taken by the frame; the page stays
  return TRUE;
}

void on_window_destroyed(GtkWidget*, gpointer data) {
  auto* w = static_cast<WindowRecord*>(data);
  Runtime* rt = w->runtime;
  if (w->bridge) w->bridge->detach();
  w->window = nullptr;
  w->view = nullptr;
  if (--rt->open_windows == 0 && !rt->cleaning) gtk_main_quit();
}

Result<void, Diagnostic> create_window(Runtime* rt, const context::WindowSettings& settings) {
  std::string data_folder;
  if (settings.data_directory) {
    data_folder = *settings.data_directory;
  } else {
    auto folder = webview_data_folder(rt->context.config.identifier);
    if (!folder) return std::move(folder).take_error();
    data_folder = std::move(folder).value();
  }
  if (g_mkdir_with_parents(data_folder.c_str(), 0700) != 0) {
    return diagnose("the web view's data folder " + data_folder +
                    " cannot be created: " + std::strerror(errno));
  }

  auto record = std::make_unique<WindowRecord>();
  WindowRecord* w = record.get();
  w->runtime = rt;
  w->settings = settings;

  WebKitWebsiteDataManager* data_manager =
      webkit_website_data_manager_new("base-data-directory", data_folder.c_str(), "base-cache-directory",
                                      (data_folder + "/cache").c_str(), nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  if (!web_context) return diagnose("the web view's context cannot be created");
  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_scheme_request, rt, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::qm", G_CALLBACK(on_script_message), w);
  if (!webkit_user_content_manager_register_script_message_handler(content, "qm")) {
    g_object_unref(content);
    g_object_unref(web_context);
    return diagnose("the page bridge cannot be registered");
  }
  GtkWidget* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                                   "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(web_context);
  if (!view_widget) return diagnose("the web view cannot be created");
  w->view = WEBKIT_WEB_VIEW(view_widget);
  WebKitSettings* view_settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_enable_javascript(view_settings, !settings.javascript_disabled);
  webkit_settings_set_enable_developer_extras(view_settings, FALSE);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) return diagnose("the native window cannot be created");
  w->window = window;
  GtkWindow* gw = GTK_WINDOW(window);
  gtk_window_set_title(gw, settings.title.c_str());
  gtk_window_set_default_size(gw, static_cast<int>(settings.width), static_cast<int>(settings.height));
  GdkGeometry geometry{};
  int hints = 0;
  if (settings.min_width || settings.min_height) {
    geometry.min_width = static_cast<int>(settings.min_width.value_or(0));
    geometry.min_height = static_cast<int>(settings.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (settings.max_width || settings.max_height) {
    geometry.max_width = static_cast<int>(settings.max_width.value_or(G_MAXINT));
    geometry.max_height = static_cast<int>(settings.max_height.value_or(G_MAXINT));
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(gw, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  if (settings.x && settings.y) {
    gtk_window_move(gw, static_cast<int>(*settings.x), static_cast<int>(*settings.y));
  } else if (settings.center) {
    gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  }
  gtk_window_set_resizable(gw, settings.resizable);
  gtk_window_set_decorated(gw, settings.decorations);
  gtk_window_set_deletable(gw, settings.closable);
  gtk_window_set_keep_above(gw, settings.always_on_top);
  gtk_window_set_keep_below(gw, settings.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(gw, settings.skip_taskbar);
  gtk_window_set_accept_focus(gw, settings.focusable);
  gtk_window_set_focus_on_map(gw, settings.focus);
  const context::WindowIcon& icon = rt->context.window_icon;
  if (icon.rgba && icon.width && icon.height) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                 static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_icon(gw, pixbuf);
    g_object_unref(pixbuf);
  }
  gtk_container_add(GTK_CONTAINER(window), view_widget);

  w->bridge = std::make_shared<Bridge>(
      rt->context.permissions, rt->handler, rt->app, rt->main_thread,
      [w](std::string_view function, const std::string& arguments) {
        if (!w->view) return;
        const std::string script = page_call_script(function, arguments);
        webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
      },
      [](const std::string& report) {
        std::fprintf(stderr, "QM Agent: %s\n", report.c_str());
        end_process(101);
      });
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  if (settings.drag_drop_enabled) {
    g_signal_connect(w->view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
    g_signal_connect(w->view, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
    g_signal_connect(w->view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  }
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), w);
  ++rt->open_windows;
  rt->windows.push_back(std::move(record));

  webkit_web_view_load_uri(w->view, start_address(settings).c_str());
  if (settings.maximized) gtk_window_maximize(gw);
  if (settings.fullscreen) gtk_window_fullscreen(gw);
  if (settings.visible) {
    gtk_widget_show_all(window);
    if (settings.focus) gtk_window_present(gw);
  } else {
    gtk_widget_realize(window);
  }
  return Ok{};
}

gboolean create_windows(gpointer data) {
  auto* rt = static_cast<Runtime*>(data);
  for (const auto& settings : rt->context.config.windows) {
    if (!settings.create) continue;
    if (auto created = create_window(rt, settings); !created) {
      std::fprintf(stderr, "Failed to setup app: %s\n", created.error().text.c_str());
      end_process(101);
    }
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

Result<std::string, Diagnostic> webview_data_folder(std::string_view identifier) {
  std::string base = environment::read_native("XDG_DATA_HOME").value_or(std::string());
  if (base.empty() || base[0] != '/') {
    const std::string home = environment::read_native("HOME").value_or(std::string());
    if (home.empty() || home[0] != '/')
      return diagnose("the user's data folder is unknown (neither XDG_DATA_HOME nor HOME is set)");
    base = home + "/.local/share";
  }
  return base + "/" + std::string(identifier);
}

Diagnostic AppBuilder::build_and_run(context::AppContext context) {
  // The window runtime and its event loop, on this (the main) thread.
  if (!gtk_init_check(nullptr, nullptr)) {
    const std::string display = environment::read_native("DISPLAY").value_or(std::string());
    return Diagnostic{
        std::string("event loop error: the window system cannot be initialised (cannot open display ") +
        (display.empty() ? std::string("<DISPLAY is not set>") : display) + ")"};
  }
  // The page is small and static. Without compositing it is drawn on every machine,
  // GPU-less sessions and virtual displays included, where the composited view stays blank.
  // An explicit setting in the environment wins.
  g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
  Runtime runtime(std::move(context));
  Runtime* rt = &runtime;
  rt->program = files::path_to_utf8(shell::current_executable().value_or(std::filesystem::path()));
  rt->handler = std::move(state_->handler);
  LoopAppHandle::Backend backend;
  backend.main_thread = rt->main_thread;
  backend.emit_to_pages = [rt](const std::string& event, const std::string& payload) {
    for (auto& w : rt->windows)
      if (w->bridge) w->bridge->emit(event, payload);
  };
  backend.quit_loop = [rt](int exit_code) {
    rt->exit_code = exit_code;
    gtk_main_quit();
  };
  backend.close_windows = [rt] { rt->close_windows(); };
  backend.start_again = [rt] { spawn_self(rt->program); };
  rt->app = std::make_shared<LoopAppHandle>(std::move(backend));
  rt->plugins = std::move(state_->plugins);
  if (auto failed = initialize_plugins(rt->plugins, rt->context)) return std::move(*failed);

  g_idle_add_full(G_PRIORITY_HIGH, create_windows, rt, nullptr);
  rt->app->loop_started();
  gtk_main();
  rt->app->loop_finished();
  rt->app->close_windows();
  end_process(rt->exit_code);
}

}  // namespace qm::platform::frame

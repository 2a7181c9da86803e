// The frame on GTK 3 + WebKitGTK 4.1.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <thread>

#include "context/asset_serving.h"
#include "platform/environment/environment.h"
#include "platform/files/path_text.h"
#include "platform/frame/app_builder_state.h"
#include "platform/frame/frame.h"
#include "platform/frame/frame_core.h"
#include "platform/frame/page_channel.h"
#include "platform/frame/start_again.h"
#include "platform/shell/shell.h"

namespace qm::platform::frame {
namespace {

// A work queue on GLib's default main context. Its owner is the thread that constructs it, which
// for GtkBackend is the thread in build_and_run that later runs gtk_main.
class GlibMainThread : public MainThread {
 public:
  GlibMainThread() : owner_(std::this_thread::get_id()) {}

  bool post(std::function<void()> work) override {
    // The work goes on the heap because the source holds it only by pointer. The destroy function
    // passed below frees it once the source is gone, whether or not it ran.
    auto* fn = new std::function<void()>(std::move(work));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          // Each posted item runs once, because returning G_SOURCE_REMOVE drops the source after
          // its first dispatch.
          return G_SOURCE_REMOVE;
        },
        fn, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, g_main_context_default());
    // Attaching gives the context its own reference, so the local one is dropped here; post
    // returns true in every case.
    g_source_unref(source);
    return true;
  }

  bool is_current() const override { return std::this_thread::get_id() == owner_; }

 private:
  std::thread::id owner_;
};

// Answers every request of the page's scheme from the context's asset table. Status, content type
// and headers come from serve_asset_request, given the CSP and this frame's origin; a null URI is
// passed on as empty text.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* context = static_cast<const context::AppContext*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  context::ServeSettings settings{context->config.security.csp, std::string(kOrigin)};
  context::AssetResponse answer = context::serve_asset_request(context->assets, uri ? uri : "", settings);

  // g_bytes_new copies the body, so `answer` may go out of scope when this returns.
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  // Any status other than 200 gets the reason phrase "Internal Server Error", whatever its number.
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status),
                                        answer.status == 200 ? "OK" : "Internal Server Error");
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Content-Type is written into the header list as well, ahead of the asset's own headers.
  soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
  for (const auto& [name, value] : answer.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The response keeps the stream and the stream keeps the bytes, so all local references are
  // dropped once the request is finished.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Keeps the window on the program's page: a navigation away from its origin (a link, a script,
// a file dropped on the web view) and every new window are refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Requests to open new windows are refused outright.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Other decision types, such as responses, keep WebKit's default.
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
  // A drag carries files when one of the targets it offers is a URI list.
  const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next)
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list) return true;
  return false;
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!carries_files(context)) return FALSE;
  // Returning TRUE ends the signal before the web view handles it, and the copy status keeps the
  // drop offered to this window.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
  // The web view's own drag-leave is stopped as well, so it never handles the end of a file drag
  // whose motion it never saw.
  if (carries_files(context)) g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!carries_files(context)) return FALSE;
  // The drop is reported as failed with nothing deleted at the source, and returning TRUE keeps
  // the files from the web view.
  gtk_drag_finish(context, FALSE, FALSE, time);  // taken by the frame; the page stays
  return TRUE;
}

Result<void, Diagnostic> make_folder(const std::string& folder) {
  // Mode 0700 keeps the folder private to the user. A folder that already exists counts as
  // success, so every start can call this.
  if (g_mkdir_with_parents(folder.c_str(), 0700) == 0) return Ok{};
  return diagnose("the web view's data folder " + folder + " cannot be created: " + std::strerror(errno));
}

// The web view's context: its data in `data_folder`, the program's origin answered from the
// asset table of `context`.
WebKitWebContext* new_web_context(const std::string& data_folder, const context::AppContext& context) {
  // Data goes in the folder itself and the cache in its "cache" subfolder, e.g.
  // /home/u/.local/share/app and /home/u/.local/share/app/cache.
  WebKitWebsiteDataManager* data_manager =
      webkit_website_data_manager_new("base-data-directory", data_folder.c_str(), "base-cache-directory",
                                      (data_folder + "/cache").c_str(), nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data_manager);
  // The web context keeps its own reference to the data manager, so the local one is dropped
  // whether or not creation worked.
  g_object_unref(data_manager);
  if (!web_context) return nullptr;
  const std::string scheme(kScheme);
  // The AppContext is the scheme callback's data with no destroy function, so it must outlive the
  // web context; WindowSetup requires that it outlive the window.
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_scheme_request,
                                         const_cast<context::AppContext*>(&context), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Both registrations make the custom scheme count as a secure context and let requests to it
  // take part in CORS.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return web_context;
}

// The native window of `settings`: title, size and its limits, place, decorations and icon.
GtkWidget* new_native_window(const context::WindowSettings& settings, const context::WindowIcon& icon) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) return nullptr;
  GtkWindow* gw = GTK_WINDOW(window);
  gtk_window_set_title(gw, settings.title.c_str());
  gtk_window_set_default_size(gw, static_cast<int>(settings.width), static_cast<int>(settings.height));
  GdkGeometry geometry{};
  int hints = 0;
  // A limit given on one side only leaves the other at 0 for a minimum and at G_MAXINT for a
  // maximum. For example, min_width 400 alone gives a minimum of 400 x 0.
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
  // Placing the window needs both coordinates. With one or none, the window is centred when asked,
  // else placed by the window manager.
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
  if (icon.rgba && icon.width && icon.height) {
    // The pixbuf reads the icon's RGBA bytes in place (4 bytes a pixel, rows of width * 4) with no
    // destroy function, so those bytes must stay valid while the window holds the icon.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                 static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_icon(gw, pixbuf);
    g_object_unref(pixbuf);
  }
  return window;
}

// One window with its WebKit web view.
class WebKitWindow : public NativeWindow {
 public:
  explicit WebKitWindow(WindowSetup setup) : setup_(std::move(setup)) {}

  // The order matters: the folder must exist before the web context is given it, and connect_page
  // needs both view_ and window_.
  Result<void, Diagnostic> build() {
    QM_TRY(make_folder(setup_.data_folder));
    WebKitWebContext* web_context = new_web_context(setup_.data_folder, *setup_.context);
    if (!web_context) return diagnose("the web view's context cannot be created");
    QM_TRY_ASSIGN(GtkWidget* view, new_web_view(web_context));
    window_ = new_native_window(setup_.settings, setup_.context->window_icon);
    if (!window_) return diagnose("the native window cannot be created");
    gtk_container_add(GTK_CONTAINER(window_), view);
    connect_page();
    return Ok{};
  }

  Result<void, Diagnostic> load_page() override {
    // Loading starts before the window is shown. A hidden window is only realised, so it gets its
    // native resources without appearing.
    webkit_web_view_load_uri(view_, start_address(setup_.settings).c_str());
    GtkWindow* gw = GTK_WINDOW(window_);
    if (setup_.settings.maximized) gtk_window_maximize(gw);
    if (setup_.settings.fullscreen) gtk_window_fullscreen(gw);
    if (setup_.settings.visible) {
      gtk_widget_show_all(window_);
      if (setup_.settings.focus) gtk_window_present(gw);
    } else {
      gtk_widget_realize(window_);
    }
    return Ok{};
  }

  Bridge* bridge() const override { return bridge_.get(); }

  void close() override {
    // The bridge is detached before the widget goes. gtk_widget_destroy then sets off
    // on_destroyed, which clears the pointers and tells the frame.
    if (bridge_) bridge_->detach();
    if (window_) gtk_widget_destroy(window_);
  }

 private:
  // The web view in `web_context`, with the page's message handler; takes the context.
  Result<GtkWidget*, Diagnostic> new_web_view(WebKitWebContext* web_context) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Messages the page posts to the "qm" handler arrive in on_script_message, with this window as
    // the data.
    g_signal_connect(content, "script-message-received::qm", G_CALLBACK(on_script_message), this);
    if (!webkit_user_content_manager_register_script_message_handler(content, "qm")) {
      g_object_unref(content);
      // On failure this method still owns the web context it was given, so both references are
      // dropped here.
      g_object_unref(web_context);
      return diagnose("the page bridge cannot be registered");
    }
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                              "user-content-manager", content, nullptr));
    // The web view holds its own references to the content manager and the context, so the local
    // ones go.
    g_object_unref(content);
    g_object_unref(web_context);
    if (!view) return diagnose("the web view cannot be created");
    view_ = WEBKIT_WEB_VIEW(view);
    WebKitSettings* view_settings = webkit_web_view_get_settings(view_);
    // The page's JavaScript is on unless the settings disable it; developer tools are always off.
    webkit_settings_set_enable_javascript(view_settings, !setup_.settings.javascript_disabled);
    webkit_settings_set_enable_developer_extras(view_settings, FALSE);
    return view;
  }

  // The page's bridge and the signals that keep the window on its page.
  void connect_page() {
    // The page-call closure evaluates the script in this view and ignores any result. Once the
    // view is destroyed view_ is null, so later calls are dropped.
    bridge_ = std::make_shared<Bridge>(
        setup_.context->permissions, setup_.handler, setup_.app, setup_.main_thread,
        [this](std::string_view function, const std::string& arguments) {
          if (!view_) return;
          const std::string script = page_call_script(function, arguments);
          webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                              nullptr);
        },
        setup_.abnormal_end);
    // A committed load resets the bridge, so answers and listeners of the old page never reach the
    // new one.
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    if (setup_.settings.drag_drop_enabled) {
      g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
      g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
      g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
    }
    // Destruction is watched on the native window, which takes the view with it, whether the user
    // or close() ends it.
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroyed), this);
  }

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* w = static_cast<WebKitWindow*>(data);
    // Messages that come before the bridge exists or after the view is destroyed are dropped, and
    // so are values that are not strings.
    if (!w->bridge_ || !w->view_) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    // The origin comes from the view's current address, so a page outside the frame's origin is
    // marked as not local.
    const char* uri = webkit_web_view_get_uri(w->view_);
    context::CallOrigin origin;
    origin.url = uri ? uri : "";
    origin.local = is_own_origin(origin.url);
    origin.window_label = w->setup_.settings.label;
    // Each window holds one web view, so both labels are the window's label.
    origin.webview_label = w->setup_.settings.label;
    w->bridge_->on_message(text, origin);
    g_free(text);
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<WebKitWindow*>(data);
    if (event == WEBKIT_LOAD_COMMITTED && w->bridge_) w->bridge_->page_loaded();
  }

  // Runs when GTK destroys the window. Clearing the pointers keeps later page calls and close()
  // from touching destroyed widgets, and the frame's counter is told last.
  static void on_destroyed(GtkWidget*, gpointer data) {
    auto* w = static_cast<WebKitWindow*>(data);
    if (w->bridge_) w->bridge_->detach();
    w->window_ = nullptr;
    w->view_ = nullptr;
    w->setup_.destroyed();
  }

  WindowSetup setup_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::shared_ptr<Bridge> bridge_;
};

class GtkBackend : public FrameBackend {
 public:
  std::shared_ptr<MainThread> main_thread() const override { return main_thread_; }

  Result<std::unique_ptr<NativeWindow>, Diagnostic> create_window(WindowSetup setup) override {
    auto window = std::make_unique<WebKitWindow>(std::move(setup));
    QM_TRY(window->build());
    return std::unique_ptr<NativeWindow>(std::move(window));
  }

  int run_loop() override {
    gtk_main();
    // The code stored by the last quit_loop, which is 0 if none was given.
    return exit_code_;
  }

  void quit_loop(int exit_code) override {
    exit_code_ = exit_code;
    gtk_main_quit();
  }

  std::string program_file() const override {
    // If the executable cannot be found, this is the text of an empty path.
    return files::path_to_utf8(shell::current_executable().value_or(std::filesystem::path()));
  }

  // The file it was started from, else the running image.
  void start_again(const std::string& program) override {
    if (!start_program_again(program)) (void)start_program_again("/proc/self/exe");
  }

 private:
  // Made along with the backend, so its owner is the thread in build_and_run that runs gtk_main.
  std::shared_ptr<GlibMainThread> main_thread_ = std::make_shared<GlibMainThread>();
  int exit_code_ = 0;  // main thread only
};

}  // namespace

Result<std::string, Diagnostic> webview_data_folder(std::string_view identifier) {
  std::string base = environment::read_native("XDG_DATA_HOME").value_or(std::string());
  // Only an absolute XDG_DATA_HOME counts; an empty or relative one falls back to HOME. For
  // example, HOME=/home/u with the identifier app.one gives /home/u/.local/share/app.one.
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
    // gtk_init_check fails when no display can be opened; the message names DISPLAY's value or
    // says it is not set.
    const std::string display = environment::read_native("DISPLAY").value_or(std::string());
    return Diagnostic{
        std::string("event loop error: the window system cannot be initialised (cannot open display ") +
        (display.empty() ? std::string("<DISPLAY is not set>") : display) + ")"};
  }
  // The toolkit has set the user's locale; numbers of JSON and TOML texts read and write the same
  // in every locale only with the C one's decimal point (the JSON library takes the current one).
  std::setlocale(LC_NUMERIC, "C");
  // The page is small and static. Without compositing it is drawn on every machine,
  // GPU-less sessions and virtual displays included, where the composited view stays blank.
  // An explicit setting in the environment wins.
  g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
  // The backend lives in this stack frame, which run_frame leaves only when a plug-in fails,
  // before any window is made.
  GtkBackend backend;
  return run_frame(backend, std::move(context), std::move(state_->plugins), std::move(state_->handler));
}

}  // namespace qm::platform::frame

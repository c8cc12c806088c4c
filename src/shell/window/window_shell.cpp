// The window shell: a frameless, fixed-size GTK window around one WebKit web
// view. The page's calls arrive on the GTK thread through a script message
// handler, run on threads of their own, and are answered (like events) by
// evaluating a script in the page, again on the GTK thread.
#include "shell/window/window_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <iostream>

#include "base/version.h"
#include "core/app.h"
#include "core/bridge.h"
#include "core/paths.h"
#include "platform/platform.h"
#include "shell/dialogs.h"
#include "shell/window/gtk_dialogs.h"
#include "shell/window/task_threads.h"
#include "shell/window/ui_thread.h"
#include "shell/window/web_context.h"
#include "shell/window/window_host_script.h"
#include "shell/window/window_icon.h"
#include "shell/window/window_present.h"

namespace dalvo {
namespace {

using OJson = nlohmann::ordered_json;
namespace ws = window_script;

constexpr GdkRGBA kBackground = {6 / 255.0, 9 / 255.0, 15 / 255.0, 1.0};
constexpr char kBackgroundCss[] = "window { background-color: #06090F; }";

// The GTK objects, touched on the GTK thread only. Closures posted there hold
// it shared, so one that runs after the window is gone finds null pointers.
struct Ui {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;

  void evaluate(const std::string& script) const {
    if (!view) return;
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  void close() const {
    if (window) gtk_widget_destroy(GTK_WIDGET(window));
  }

  void present() const {
    if (window) presentWindow(window);
  }

  // Moves the window with the pointer while button 1 stays down.
  void beginMoveDrag() const {
    if (!window) return;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk) return;
    GdkDevice* pointer =
        gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gdk)));
    GdkModifierType buttons{};
    gdk_device_get_state(pointer, gdk, nullptr, &buttons);
    // The page asks on mousedown; a click already released must not leave the
    // window glued to the pointer.
    if (!(buttons & GDK_BUTTON1_MASK)) return;
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
  }
};

// Fixes the window's size. Not through gtk_window_set_resizable(FALSE): GTK
// then sizes the window by its child's natural size, and WebKit reports the
// page's content height as that, so the window could never be made shorter
// than the page. Equal minimum and maximum sizes keep it fixed for the window
// manager just the same.
void pinSize(GtkWindow* window, int width, int height) {
  GdkGeometry hints{};
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &hints,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_resize(window, width, height);
}

// The web view's settings: drawn in software without a compositor, and
// without the web platform's features the page never uses. Compositing would
// repaint and copy the whole window for every frame of the smallest pulse;
// without it WebKit repaints just the damaged area, and a page at rest costs
// nothing.
WebKitSettings* viewSettings() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_enable_webrtc(settings, FALSE);
  webkit_settings_set_enable_html5_database(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  return settings;
}

bool fromPage(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && g_str_has_prefix(uri, kPageOrigin);
}

class WindowShell final : public Shell, public Host {
 public:
  explicit WindowShell(AssetSource assets)
      : assets_(std::move(assets)), ui_(std::make_shared<Ui>()) {
    scripted_ = makeScriptedDialogs();
  }

  Status run(App& app, const Bridge& bridge) override {
    // Keep the C locale: text rules and number formats must not follow the
    // user's locale (Turkish letter case, decimal commas).
    gtk_disable_setlocale();
    if (!gtk_init_check(nullptr, nullptr)) return fail("window shell: cannot open the display");
    bridge_ = &bridge;
    GtkDialogs gtkDialogs([ui = ui_] { return ui->window; });
    dialogs_ = scripted_ ? scripted_.get() : &gtkDialogs;

    WebKitWebContext* context = makeWebContext(assets_, dataDir({"webview"}));
    build(context, ws::hostScript(bridge.names()));
    platform::setPresentHandler([ui = ui_] { postToUi([ui] { ui->present(); }); });
    webkit_web_view_load_uri(ui_->view, kPageOrigin);
    app.startup(*this);
    gtk_main();

    platform::setPresentHandler(nullptr);
    // Workers waiting for a chooser get their answer before anything else
    // ends, so none holds the application up while it shuts down.
    gtkDialogs.close();
    app.shutdown();
    ui_->close();
    calls_.drain();
    // The application's background tasks emit through this shell; they must
    // end before it does.
    app.endContext();
    dialogs_ = nullptr;
    // Let WebKit finish tearing the view down and free queued closures.
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    g_object_unref(context);
    return Status::OK();
  }

  void requestQuit() override { quit(); }

  // ---- Host ----
  void emit(const std::string& event, const OJson& payload) override {
    postToUi([ui = ui_, script = ws::deliverScript(event, payload)] { ui->evaluate(script); });
  }
  void minimise() override {
    postToUi([ui = ui_] {
      if (ui->window) gtk_window_iconify(ui->window);
    });
  }
  void quit() override {
    postToUi([ui = ui_] { ui->close(); });
  }
  void setSize(int width, int height) override {
    if (width < 1 || height < 1) return;
    postToUi([ui = ui_, width, height] {
      if (!ui->window) return;
      pinSize(ui->window, width, height);
    });
  }
  Dialogs& dialogs() override { return *dialogs_; }

 private:
  // GTK thread: the window, its web view and the page's channel.
  void build(WebKitWebContext* context, const std::string& hostScript) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string signal = std::string("script-message-received::") + ws::kHandler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(onMessage), this);
    webkit_user_content_manager_register_script_message_handler(content, ws::kHandler);
    const std::string pattern = std::string(kPageOrigin) + "*";
    const gchar* allow[] = {pattern.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(hostScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    WebKitSettings* settings = viewSettings();
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, "settings", settings,
                                              nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    webkit_web_view_set_background_color(view, &kBackground);
    g_signal_connect(view, "decide-policy", G_CALLBACK(onPolicy), nullptr);

    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, kWindowTitle);
    gtk_window_set_decorated(window, FALSE);
    pinSize(window, kWindowWidth, kWindowHeight);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (GdkPixbuf* icon = makeWindowIcon(assets_)) {
      gtk_window_set_icon(window, icon);
      g_object_unref(icon);
    }
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kBackgroundCss, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                   GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(onDestroy), ui_.get());

    ui_->window = window;
    ui_->view = view;
    gtk_widget_show_all(GTK_WIDGET(window));
  }

  static void onDestroy(GtkWidget*, gpointer data) {
    auto* ui = static_cast<Ui*>(data);
    ui->window = nullptr;
    ui->view = nullptr;
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  // Only the app's own pages load in the window: they alone get the host
  // object. A link to another https address that the user followed opens in
  // the system browser instead.
  static gboolean onPolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                           WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
        g_str_has_prefix(uri, kPageOrigin))
      return FALSE;
    if (uri && g_str_has_prefix(uri, "https://") &&
        webkit_navigation_action_is_user_gesture(action))
      (void)platform::openWithDefault(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<WindowShell*>(data);
    if (!self->ui_->view || !fromPage(self->ui_->view)) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    Result<ws::Message> message = ws::parseMessage(text);
    g_free(text);
    if (!message) return;
    switch (message->kind) {
      case ws::Message::Kind::kPageReady:
        std::cout << "DALVO_WINDOW_READY" << std::endl;
        return;
      case ws::Message::Kind::kBeginDrag:
        self->ui_->beginMoveDrag();
        return;
      case ws::Message::Kind::kCall:
        self->startCall(std::move(*message));
        return;
    }
  }

  void startCall(ws::Message call) {
    const auto id = call.id;
    const bool started = calls_.start([this, call = std::move(call)] {
      bool ok = false;
      OJson value;
      try {
        Bridge::Answer a = bridge_->call(call.op, call.args);
        ok = a.outcome == Bridge::Outcome::kOk;
        value = std::move(a.value);
      } catch (const std::exception& e) {
        value = std::string(call.op) + ": " + e.what();
      }
      postToUi([ui = ui_, script = ws::settleScript(call.id, ok, value)] { ui->evaluate(script); });
    });
    if (!started)
      ui_->evaluate(ws::settleScript(id, false, OJson("the launcher is out of threads")));
  }

  const AssetSource assets_;
  const std::shared_ptr<Ui> ui_;
  std::unique_ptr<Dialogs> scripted_;
  Dialogs* dialogs_ = nullptr;
  const Bridge* bridge_ = nullptr;
  TaskThreads calls_;
};

}  // namespace

std::unique_ptr<Shell> makeWindowShell(AssetSource assets) {
  return std::make_unique<WindowShell>(std::move(assets));
}

}  // namespace dalvo

#include "desktop/window/program.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/folders.hpp"
#include "desktop/app/background.hpp"
#include "desktop/app/config.hpp"
#include "desktop/app/crash_log.hpp"
#include "desktop/app/embedded.hpp"
#include "desktop/app/events.hpp"
#include "desktop/app/page_calls.hpp"
#include "desktop/app/page_internals.hpp"
#include "desktop/services/hosted_services.hpp"
#include "desktop/services/self_updater.hpp"
#include "desktop/shell/invoke.hpp"
#include "desktop/shell/shell.hpp"
#include "desktop/window/gtk_page_host.hpp"

namespace tallyhand {

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
constexpr const char* kMessageHandler = "tallyhand";

struct Program;

// Delivers events to the page of the main window: the text is handed to the main thread, which
// calls the page's event entry with evaluate_javascript.
class WindowEvents final : public EventSink {
 public:
  explicit WindowEvents(Program& program);
  std::expected<void, std::string> deliver(std::string_view name, std::string_view payload) override {
    return sink_.deliver(name, payload);
  }

 private:
  ListenerEventSink sink_;
};

struct Program {
  GtkApplication* application = nullptr;
  const AppContext* context = nullptr;
  HostedServices services;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool set_up = false;
  // Started by a WebDriver (WebKitWebDriver, with the argument --automation): the window's view
  // may then be driven by it, as the window's own tests do.
  bool automation = false;
  // Live as long as the process: detached background threads use them until it ends.
  Shell* shell = nullptr;
  BackgroundHooks hooks;
  PageListeners listeners;
  std::unique_ptr<PageHost> host;
  WindowEvents events{*this};
};

bool own_origin(std::string_view uri) {
  const std::string origin(kAppOrigin);
  return uri == origin || uri.starts_with(origin + "/");
}

// --- events --------------------------------------------------------------------------------

struct PendingEvent {
  Program* program;
  std::string script;
};

gboolean run_event(gpointer data) noexcept {
  std::unique_ptr<PendingEvent> event(static_cast<PendingEvent*>(data));
  if (event->program->view != nullptr) {
    webkit_web_view_evaluate_javascript(event->program->view, event->script.c_str(),
                                        static_cast<gssize>(event->script.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
  return G_SOURCE_REMOVE;
}

// Each delivery runs the page's callback on the main thread; the message goes in as a JSON string
// literal, so nothing in it can become code.
WindowEvents::WindowEvents(Program& program)
    : sink_(program.listeners, [&program](PageDelivery delivery) {
        g_main_context_invoke(nullptr, run_event,
                              new PendingEvent{&program, page_callback_script(delivery.handler, delivery.message)});
      }) {}

// --- the program's scheme --------------------------------------------------------------------

void serve_request(WebKitURISchemeRequest* request, gpointer data) noexcept {
  auto* program = static_cast<Program*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !own_origin(uri)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not of the program's origin");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto answer = serve_embedded(*program->context->files, path != nullptr ? path : "/", program->context->policy,
                               kAppOrigin);
  const gsize length = answer.body.size();
  GBytes* bytes = g_bytes_new(answer.body.data(), length);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// --- commands from the page --------------------------------------------------------------------

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  bool resolved;
  std::string text;
};

gboolean send_reply(gpointer data) noexcept {
  std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
  if (pending->resolved) {
    // JSON text rather than a JS object: an object passed back loses the order of its members.
    JSCValue* value = jsc_value_new_string(pending->js, pending->text.c_str());
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(pending->reply, pending->text.c_str());
  }
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->js);
  return G_SOURCE_REMOVE;
}

void answer_later(WebKitScriptMessageReply* reply, JSCContext* js, const Answer& answer) {
  g_main_context_invoke(nullptr, send_reply,
                        new PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(js)),
                                         answer.resolved, answer.value.dump()});
}

gboolean on_command(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) noexcept {
  auto* program = static_cast<Program*>(data);
  JSCContext* js = jsc_value_get_context(value);
  const char* uri = program->view != nullptr ? webkit_web_view_get_uri(program->view) : nullptr;
  // Only the page of the program's own origin reaches the commands; navigation elsewhere is
  // refused, so no other page can live in this view, but the check stands on its own.
  const bool local = uri != nullptr && own_origin(uri);

  std::string command;
  nlohmann::json arguments = nlohmann::json::object();
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    auto message = parse_call_text(text);
    g_free(text);
    if (!message) {
      answer_later(reply, js, message.error());
      return TRUE;
    }
    if (message->is_object() && message->contains("command") && (*message)["command"].is_string()) {
      command = (*message)["command"].get<std::string>();
      if (message->contains("args")) arguments = std::move((*message)["args"]);
    }
  }
  if (command.empty()) {
    answer_later(reply, js, Answer::reject("the message is not a command call"));
    return TRUE;
  }
  WebKitScriptMessageReply* held = webkit_script_message_reply_ref(reply);
  JSCContext* held_js = JSC_CONTEXT(g_object_ref(js));
  PageCallContext context{program->context->permissions,
                          program->shell != nullptr ? &program->shell->command_handler() : nullptr, *program->host,
                          program->listeners};
  answer_page_call(context, local, kMainWindowLabel, command, std::move(arguments), [held, held_js](Answer answer) {
    answer_later(held, held_js, answer);
    webkit_script_message_reply_unref(held);
    g_object_unref(held_js);
  });
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) noexcept {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr && own_origin(uri)) return FALSE;
  // A file dropped on the window reaches the view as a navigation to it: the page gets the drop
  // with its path instead, and the view stays where it is.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr && g_str_has_prefix(uri, "file://")) {
    if (char* path = g_filename_from_uri(uri, nullptr, nullptr)) {
      const std::vector<std::string> paths{std::string(path)};
      g_free(path);
      (void)emit_file_drop(static_cast<Program*>(data)->events, paths);
    }
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// --- automation ------------------------------------------------------------------------------

// A WebDriver's session drives the one view of the main window: every browsing context it asks
// for is that view.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) noexcept {
  return static_cast<Program*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) noexcept {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Tallyhand");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

// --- window --------------------------------------------------------------------------------

void show_main_window(Program& program) {
  if (program.window == nullptr) return;
  gtk_widget_show(program.window);
  gtk_window_deiconify(GTK_WINDOW(program.window));
  gtk_window_present(GTK_WINDOW(program.window));
}

gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) noexcept {
  // Closing the main window only hides it; the program keeps running.
  gtk_widget_hide(widget);
  return TRUE;
}

// The window's name in the system's lists follows the page's title, the configured title while
// the page has none.
void on_title(WebKitWebView* view, GParamSpec*, gpointer data) noexcept {
  auto& program = *static_cast<Program*>(data);
  const char* title = webkit_web_view_get_title(view);
  const bool empty = title == nullptr || *title == '\0';
  gtk_window_set_title(GTK_WINDOW(program.window), empty ? program.context->window.title.c_str() : title);
}

// A page loaded afresh has none of the subscriptions of the one before.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
  if (event == WEBKIT_LOAD_STARTED) static_cast<Program*>(data)->listeners.clear();
}

// The page is told of every change of the window's size.
gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) noexcept {
  auto& program = *static_cast<Program*>(data);
  static int width = 0, height = 0;
  if (event->width != width || event->height != height) {
    width = event->width;
    height = event->height;
    nlohmann::json payload{{"width", width}, {"height", height}};
    (void)program.events.deliver("tallyhand://resize", payload.dump());
  }
  return FALSE;
}

void create_main_window(Program& program) {
  const auto& config = program.context->window;
  WebKitWebContext* web = webkit_web_context_get_default();
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(web, scheme.c_str(), serve_request, &program, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  if (program.automation) {
    webkit_web_context_set_automation_allowed(web, TRUE);
    g_signal_connect(web, "automation-started", G_CALLBACK(on_automation_started), &program);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::tallyhand", G_CALLBACK(on_command), &program);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);
  // The internals object, before any script of the page runs, in pages of the program's origin only.
  const std::string internals = window_internals_script();
  const std::string own_pages = std::string(kAppOrigin) + "/*";
  const char* allowed[] = {own_pages.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(internals.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  program.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager",
                                              content, "is-controlled-by-automation", gboolean(program.automation),
                                              nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(program.view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  const GdkRGBA background{config.background[0] / 255.0, config.background[1] / 255.0,
                           config.background[2] / 255.0, 1.0};
  webkit_web_view_set_background_color(program.view, &background);
  g_signal_connect(program.view, "decide-policy", G_CALLBACK(on_decide_policy), &program);

  program.window = gtk_application_window_new(program.application);
  GtkWindow* window = GTK_WINDOW(program.window);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  gtk_widget_set_size_request(program.window, config.min_width, config.min_height);
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_decorated(window, config.decorations);
  if (config.hidden_title) {
    // A header bar without a title: the title stays the window's name in the system's lists.
    GtkWidget* bar = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar), gtk_label_new(nullptr));
    gtk_widget_show(bar);
    gtk_window_set_titlebar(window, bar);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(program.view));
  g_signal_connect(program.view, "notify::title", G_CALLBACK(on_title), &program);
  g_signal_connect(program.view, "load-changed", G_CALLBACK(on_load_changed), &program);
  g_signal_connect(program.window, "configure-event", G_CALLBACK(on_configure), &program);
  program.host = make_gtk_page_host(window);
  gtk_widget_show_all(program.window);
}

// --- set-up --------------------------------------------------------------------------------

void setup_app(Program& program) {
  // 1. Crash handler, when the log folder resolves.
  if (auto logs = base::log_folder()) install_crash_handler(std::move(*logs));
  // 2. The temporary folder, emptied; failures are ignored.
  (void)base::empty_temp_folder();
  // 3. Closing the main window hides it.
  if (program.window != nullptr) g_signal_connect(program.window, "delete-event", G_CALLBACK(on_delete), nullptr);
  // 4, 5. The application data folder and its workspace folder (not created here).
  auto data = base::app_data_folder();
  if (!data) fail_unrecoverably(data.error().message());
  ShellOptions options;
  options.workspace_folder = *data / "workspace";
  options.services = program.services;
  // The updater's manifest address and public key are the configuration's settings; without
  // both there is no updater at all.
  if (program.services.updates_set_up()) {
    const std::string endpoint = program.context->updater.endpoints.empty() ? "" : program.context->updater.endpoints[0];
    auto settings = updater::program_updater_settings(endpoint, program.context->updater.pubkey);
    settings.require_signed_version = program.context->updater.require_signed_version;
    options.make_updater = [settings] { return updater::https_self_updater(settings); };
  }
  // 6 to 10. The development-name rule, the workspace opened when there is one, the shared
  // state, and the mailbox workers of the open workspace.
  program.shell = new Shell(std::move(options));
  // The diagnostics name the web view the page runs in: the WebKitGTK library loaded, which may
  // be newer than the one the program was built against.
  program.shell->set_webview_version(fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                                                 webkit_get_micro_version()));
  program.shell->set_event_emitter([&program](std::string_view name, std::string_view payload) {
    (void)emit_event(program.events, name, payload);
  });
  program.shell->open_at_start();
  // 11. The sync thread, the notification thread and the updater task.
  program.hooks.sync_pass = sync_round_report;
  add_service_hooks(program.hooks);
  start_background_work(*program.shell, program.hooks, program.events);
}

void on_activate(GtkApplication*, gpointer data) noexcept {
  auto& program = *static_cast<Program*>(data);
  if (program.set_up) {
    show_main_window(program);
    return;
  }
  create_main_window(program);
  setup_app(program);
  program.set_up = true;
  // The page loads only now, so that no command is served before set-up has returned.
  const std::string start = std::string(kAppOrigin) + "/";
  webkit_web_view_load_uri(program.view, start.c_str());
}

void on_quit(GSimpleAction*, GVariant*, gpointer data) noexcept {
  g_application_quit(G_APPLICATION(static_cast<Program*>(data)->application));
}

gboolean on_signal(gpointer data) noexcept {
  g_application_quit(G_APPLICATION(static_cast<Program*>(data)->application));
  return G_SOURCE_CONTINUE;
}

// A window of its own telling why the program does not start; it returns once it is closed.
void show_start_failure(const std::string& reason) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                             "Tallyhand could not start");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", reason.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Tallyhand");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// --- the context thread ----------------------------------------------------------------------

struct ContextBuild {
  std::optional<AppContext> context;
};

void* build_context_thread(void* data) noexcept {
  auto* build = static_cast<ContextBuild*>(data);
  try {
    build->context.emplace(build_context(embedded_files()));
  } catch (...) {
    build->context.reset();
  }
  return nullptr;
}

}  // namespace

int program_main(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i) automation = automation || std::string_view(argv[i]) == "--automation";
  // The context is built on a thread of its own with an 8 MiB stack.
  ContextBuild build;
  pthread_attr_t attributes;
  pthread_t thread{};
  if (::pthread_attr_init(&attributes) != 0 || ::pthread_attr_setstacksize(&attributes, kContextStackBytes) != 0 ||
      ::pthread_create(&thread, &attributes, build_context_thread, &build) != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    return 101;
  }
  ::pthread_attr_destroy(&attributes);
  ::pthread_join(thread, nullptr);
  if (!build.context) {
    std::fputs("Tallyhand: the application context could not be built\n", stderr);
    return 101;
  }
  // The hosted services' configuration: a file that cannot be read, or that names an address
  // or key badly, stops the start rather than have the program reach a service nobody meant.
  auto services = load_hosted_services();
  if (services) {
    build.context->updater.endpoints = {services->update_manifest};
    build.context->updater.pubkey = services->update_public_key;
  } else {
    std::fprintf(stderr, "Tallyhand could not start: %s\n", services.error().c_str());
  }

  // The application: GTK on a display, registered under the bundle identifier so that a second
  // launch hands over to the running instance.
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("Tallyhand could not start: no display is available (run it inside a desktop session, or under "
               "xvfb-run)\n",
               stderr);
    return 1;
  }
  if (!services) {
    show_start_failure(services.error());
    return 1;
  }
  static Program program;
  program.context = &*build.context;
  program.services = std::move(*services);
  program.automation = automation;
  program.application = gtk_application_new(build.context->identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(program.application, "activate", G_CALLBACK(on_activate), &program);
  GSimpleAction* quit = g_simple_action_new("quit", nullptr);
  g_signal_connect(quit, "activate", G_CALLBACK(on_quit), &program);
  g_action_map_add_action(G_ACTION_MAP(program.application), G_ACTION(quit));
  g_object_unref(quit);
  const char* quit_keys[] = {"<Control>q", nullptr};
  gtk_application_set_accels_for_action(program.application, "app.quit", quit_keys);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(program.application), nullptr, &error)) {
    std::fprintf(stderr, "Tallyhand could not start: %s\n", error != nullptr ? error->message : "unknown error");
    if (error != nullptr) g_error_free(error);
    return 1;
  }
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) g_unix_signal_add(signal, on_signal, &program);

  // A second launch activates the running instance (which brings its window forward) and ends.
  const int status = g_application_run(G_APPLICATION(program.application), 0, nullptr);
  // At exit the temporary folder is emptied, by the instance that ran the window only.
  if (program.set_up) (void)base::empty_temp_folder();
  return status;
}

}  // namespace tallyhand

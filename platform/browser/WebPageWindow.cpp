#include "platform/browser/WebPageWindow.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include "platform/browser/BrowserError.h"
#include "platform/browser/ExtensionRegistry.h"
#include "platform/dispatch/CallbackGuard.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/URL.h"

namespace browser {

namespace {

// WebKit's script engine stops its threads with a signal of its own, SIGUSR1 unless this variable
// names another, and takes that signal over from whatever handler the program had (a crash
// recorder's, so that a later SIGUSR1 was no longer told as itself). The engine of a program that
// shows pages is given a real-time signal at the end of the range instead, which nothing else of
// the program takes (the thread suspension of our own kernel layer keeps off the last four).
constexpr const char* kEngineSignalVariable = "JSC_SIGNAL_FOR_GC";

// The engine's option parser takes every JSC_ variable of the environment for one of its options
// and names the signal's, which is none, an invalid option whatever its value, although its own
// thread code has read it: this is the start of that line, which is left out.
constexpr std::string_view kFalseOptionComplaint = "ERROR: invalid option: JSC_SIGNAL_FOR_GC=";

}  // namespace

void WebPageWindow::startEngine() {
  static bool started = false;  // main thread only
  if (started) return;
  started = true;
  // A choice of the program's environment is kept, and reaches the engine's processes too.
  if (std::getenv(kEngineSignalVariable)) return;
  const std::string signal = std::to_string(SIGRTMAX - 1);
  if (::setenv(kEngineSignalVariable, signal.c_str(), 0) != 0) return;
  // The engine reads the variable as it reads its options, once per process: reading one of them
  // now starts it. The variable goes again at once, so that no process started later inherits it:
  // the engine's web and network processes keep their own signals, and nothing of them would
  // name the variable an invalid option again.
  // The same first read prints the complaint, so the variable cannot be taken away before the
  // parser sees it: the line is left out of standard error, through the console, which holds the
  // program's own lines back meanwhile instead of letting them into the capture.
  foundation::Console::runLeavingOutErrorLines(
      [] {
        gboolean ignored = FALSE;
        (void)jsc_options_get_boolean("useJIT", &ignored);
      },
      kFalseOptionComplaint);
  ::unsetenv(kEngineSignalVariable);
}

struct WebPageWindow::State {
  std::string address;
  std::function<void()> closed;
  // The window and the web view are held by this state (a reference of its own on each): GTK
  // destroys the window with the app's window, and the objects must outlive that until this
  // state lets them go.
  GtkWidget* window = nullptr;
  bool windowDestroyed = false;
  GtkWidget* done = nullptr;
  /// Turns in the bar from the window's opening until the page's first content arrives (or its
  /// load fails): a slow page is otherwise an empty white window.
  GtkWidget* spinner = nullptr;
  WebKitWebView* webView = nullptr;
  WebKitUserContentManager* contentManager = nullptr;
  WebKitUserContentFilterStore* store = nullptr;
  // Cancels the store's loads still under way when the window goes: their callbacks then touch
  // nothing of this state.
  GCancellable* cancellable = nullptr;
  std::size_t loadsUnderWay = 0;
  std::vector<std::string> applied;
  std::vector<std::string> unapplied;
  PageState pageState = PageState::ApplyingRules;
  std::optional<foundation::Error> loadError;

  ~State() {
    if (cancellable) {
      g_cancellable_cancel(cancellable);
      g_object_unref(cancellable);
    }
    if (webView) g_signal_handlers_disconnect_by_data(webView, this);
    if (window) {
      g_signal_handlers_disconnect_by_data(window, this);
      if (!windowDestroyed) gtk_widget_destroy(window);
      g_object_unref(window);
    }
    if (webView) g_object_unref(webView);
    if (store) g_object_unref(store);
    if (contentManager) g_object_unref(contentManager);
  }
};

namespace {

using State = WebPageWindow::State;
using PageState = WebPageWindow::PageState;

foundation::Error errorFromGError(const GError* error) {
  return foundation::Error::withDescription(g_quark_to_string(error->domain), error->code,
                                            error->message ? error->message : "");
}

/// The page is asked for only once every rule list is in place: a request made earlier would
/// escape the rules that block it.
void loadPageWhenRulesAreIn(State& state) {
  if (state.loadsUnderWay > 0 || state.pageState != PageState::ApplyingRules) return;
  state.pageState = PageState::Loading;
  webkit_web_view_load_uri(state.webView, state.address.c_str());
}

/// One rule list on its way from the store, for the callback that adds it.
struct FilterLoad {
  State* state;
  std::string identifier;
};

/// Runs the body of a toolkit callback behind the shared barrier; a failure gives the toolkit
/// `failed` (an event not handled).
template <typename Body, typename Result = std::invoke_result_t<Body>>
Result guarded(const char* callback, Body&& body, Result failed) noexcept {
  return dispatch::guardCallback(callback, std::forward<Body>(body), [failed](const char*) { return failed; });
}

/// The same for callbacks that return nothing.
template <typename Body>
void guarded(const char* callback, Body&& body) noexcept {
  dispatch::guardCallback(callback, std::forward<Body>(body), [](const char*) {});
}

void filterLoaded(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  auto* load = static_cast<FilterLoad*>(data);
  GError* error = nullptr;
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_load_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
  const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (!cancelled) {
    guarded("page window rule list loaded", [&] {
      State& state = *load->state;
      state.loadsUnderWay--;
      if (filter) {
        webkit_user_content_manager_add_filter(state.contentManager, filter);
        state.applied.push_back(load->identifier);
      } else {
        state.unapplied.push_back(load->identifier + ": " + (error && error->message ? error->message : "not found"));
      }
      loadPageWhenRulesAreIn(state);
    });
  }
  if (filter) webkit_user_content_filter_unref(filter);
  if (error) g_error_free(error);
  delete load;
}

void startFilterLoad(State& state, const std::string& identifier) {
  state.loadsUnderWay++;
  webkit_user_content_filter_store_load(state.store, identifier.c_str(), state.cancellable, filterLoaded,
                                        new FilterLoad{&state, identifier});
}

void showLoading(State& state, bool loading) {
  if (!state.spinner) return;
  if (loading) {
    gtk_widget_show(state.spinner);
    gtk_spinner_start(GTK_SPINNER(state.spinner));
  } else {
    gtk_spinner_stop(GTK_SPINNER(state.spinner));
    gtk_widget_hide(state.spinner);
  }
}

void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
  guarded("page window load changed", [&] {
    auto& state = *static_cast<State*>(data);
    // From the start of a load until its first content comes, or it ends.
    showLoading(state, event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED);
    // After a failure WebKit loads its error page: that load is no page of the address.
    if (state.pageState == PageState::Failed) return;
    if (event == WEBKIT_LOAD_STARTED) {
      state.pageState = PageState::Loading;
      state.loadError.reset();
    }
    if (event == WEBKIT_LOAD_FINISHED && state.pageState == PageState::Loading) state.pageState = PageState::Loaded;
  });
}

gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) noexcept {
  auto& state = *static_cast<State*>(data);
  state.pageState = PageState::Failed;
  guarded("page window load failed", [&] {
    state.loadError = errorFromGError(error);
    showLoading(state, false);
  });
  // Not handled here: WebKit shows its own error page for it.
  return FALSE;
}

void requestClose(State& state) {
  // The handler may destroy the window, and this state with it: it runs from a copy.
  auto closed = state.closed;
  if (closed) closed();
}

void doneClicked(GtkButton*, gpointer data) noexcept {
  guarded("page window Done", [data] { requestClose(*static_cast<State*>(data)); });
}

gboolean deleteRequested(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  guarded("page window close", [data] { requestClose(*static_cast<State*>(data)); });
  // The owner decides when the window goes (it destroys this object).
  return TRUE;
}

gboolean keyPressed(GtkWidget*, GdkEventKey* event, gpointer data) noexcept {
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  guarded("page window Escape", [data] { requestClose(*static_cast<State*>(data)); });
  return TRUE;
}

/// GTK destroyed the window (with the app's window it stands above): it is not destroyed again,
/// and the widgets it held, which went with it, are not touched.
void windowDestroyed(GtkWidget*, gpointer data) noexcept {
  guarded("page window destroyed", [data] {
    auto& state = *static_cast<State*>(data);
    state.windowDestroyed = true;
    state.done = nullptr;
    state.spinner = nullptr;
  });
}

/// The web context of the page windows of one browser folder. WebKit keeps its website data
/// (cookies, local storage, databases) in "<browser folder>/website-data" and its cache in
/// "<browser folder>/website-cache", so each device root keeps its own instead of sharing the
/// user's data and cache folders with every other one. One context per folder for the process's
/// life: two over the same folders would run two network processes on the same files. Main
/// thread only.
WebKitWebContext* webContextFor(const std::string& browserFolder) {
  static auto* contexts = new std::map<std::string, WebKitWebContext*>();
  if (auto found = contexts->find(browserFolder); found != contexts->end()) return found->second;
  const std::string data = browserFolder + "/website-data";
  const std::string cache = browserFolder + "/website-cache";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  contexts->emplace(browserFolder, context);
  return context;
}

foundation::Result<std::string> checkedAddress(const std::string& address) {
  auto url = foundation::URL::parse(address);
  const std::string scheme = url ? url->scheme() : std::string();
  if (!url || (scheme != "http" && scheme != "https") || !url->host() || url->host()->empty()) {
    return makeBrowserError(BrowserErrorCode::InvalidAddress,
                            "cannot show '" + address + "': only http and https addresses are shown");
  }
  return url->absoluteString();
}

}  // namespace

WebPageWindow::WebPageWindow(std::unique_ptr<State> state) : state_(std::move(state)) {}
WebPageWindow::~WebPageWindow() = default;

foundation::Result<std::unique_ptr<WebPageWindow>> WebPageWindow::open(const std::string& address,
                                                                       const std::string& browserFolder,
                                                                       std::function<void()> closed,
                                                                       Options options) {
  auto checked = checkedAddress(address);
  if (!checked) return checked.error();
  startEngine();
  auto enabled = ExtensionRegistry(browserFolder).enabledIdentifiers();
  if (!enabled) return enabled.error();
  if (!gdk_display_get_default()) {
    return makeBrowserError(BrowserErrorCode::NoDisplay, "cannot open a page window: no display");
  }

  auto state = std::make_unique<State>();
  state->address = *checked;
  state->closed = std::move(closed);
  state->cancellable = g_cancellable_new();
  state->contentManager = webkit_user_content_manager_new();
  state->store = webkit_user_content_filter_store_new((browserFolder + "/filters").c_str());
  state->webView = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                                  webContextFor(browserFolder), "user-content-manager",
                                                                  state->contentManager, nullptr)));
  g_signal_connect(state->webView, "load-changed", G_CALLBACK(loadChanged), state.get());
  g_signal_connect(state->webView, "load-failed", G_CALLBACK(loadFailed), state.get());

  // GTK owns a toplevel window from the start; this reference is the state's own.
  state->window = GTK_WIDGET(g_object_ref_sink(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
  g_signal_connect(state->window, "destroy", G_CALLBACK(windowDestroyed), state.get());
  gtk_window_set_title(GTK_WINDOW(state->window), state->address.c_str());
  gtk_window_set_default_size(GTK_WINDOW(state->window), options.width, options.height);
  if (options.transientFor && GTK_IS_WINDOW(options.transientFor)) {
    gtk_window_set_transient_for(GTK_WINDOW(state->window), GTK_WINDOW(options.transientFor));
    gtk_window_set_position(GTK_WINDOW(state->window), GTK_WIN_POS_CENTER_ON_PARENT);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(state->window), TRUE);
  }
  g_signal_connect(state->window, "delete-event", G_CALLBACK(deleteRequested), state.get());
  g_signal_connect(state->window, "key-press-event", G_CALLBACK(keyPressed), state.get());

  // The bar: the address the page came from, then Done, as the in-app browser shows them.
  GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(bar), 6);
  GtkWidget* addressLabel = gtk_label_new(state->address.c_str());
  gtk_label_set_ellipsize(GTK_LABEL(addressLabel), PANGO_ELLIPSIZE_END);
  gtk_label_set_xalign(GTK_LABEL(addressLabel), 0);
  gtk_box_pack_start(GTK_BOX(bar), addressLabel, TRUE, TRUE, 0);
  state->done = gtk_button_new_with_label("Done");
  g_signal_connect(state->done, "clicked", G_CALLBACK(doneClicked), state.get());
  gtk_box_pack_end(GTK_BOX(bar), state->done, FALSE, FALSE, 0);
  state->spinner = gtk_spinner_new();
  gtk_widget_set_tooltip_text(state->spinner, "Loading the page");
  gtk_box_pack_end(GTK_BOX(bar), state->spinner, FALSE, FALSE, 0);

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(column), bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(state->webView), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(state->window), column);
  gtk_widget_show_all(state->window);
  // Applying the rules comes before the page is asked for: the wait starts now.
  showLoading(*state, true);

  for (const auto& identifier : *enabled) startFilterLoad(*state, identifier);
  loadPageWhenRulesAreIn(*state);
  return std::unique_ptr<WebPageWindow>(new WebPageWindow(std::move(state)));
}

WebPageWindow::PageState WebPageWindow::pageState() const { return state_->pageState; }
std::optional<foundation::Error> WebPageWindow::loadError() const { return state_->loadError; }
std::vector<std::string> WebPageWindow::appliedRuleLists() const { return state_->applied; }
std::vector<std::string> WebPageWindow::unappliedRuleLists() const { return state_->unapplied; }
bool WebPageWindow::showsLoading() const {
  return state_->spinner && gtk_widget_get_visible(state_->spinner);
}

}  // namespace browser

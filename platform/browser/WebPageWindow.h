#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Result.h"

namespace browser {

/// The browser's window for one web page, as its in-app browser shows one: a bar with the page's
/// address and a "Done" button over a WebKit web view. Like the browser's own pages, the view
/// applies the content-blocker rules the browser has applied for each enabled extension (the
/// compiled lists in "<browser folder>/filters"), and they are in place before the page is asked
/// for, so a resource they block is never requested. An enabled extension whose rules were never
/// applied has none to apply. A page that cannot load shows WebKit's error page. Done, Escape and
/// the window's close button call the `closed` handler; a spinner in the bar turns while the page
/// is on its way; the window goes when the object does. WebKit keeps the pages' website data and
/// cache under the browser folder too ("website-data" and "website-cache"), never in the user's
/// own data and cache folders.
/// Needs GTK initialised with a display; main thread only, where GTK's main loop runs.
class WebPageWindow {
 public:
  enum class PageState { ApplyingRules, Loading, Loaded, Failed };
  struct Options {
    int width = 390;
    int height = 844;
    /// The window the page window stays above (a GtkWindow*), as a sheet over its app; none for a
    /// window of its own.
    void* transientFor = nullptr;
  };

  /// Starts the page engine (WebKit's script engine) in this process, with its signal for
  /// stopping threads moved off SIGUSR1, which stays the program's own (JSC_SIGNAL_FOR_GC, when
  /// the environment sets it, is kept). The variable is set only while the engine reads it, so no
  /// process started later inherits it. Once per process; main thread; before any other thread
  /// that reads the environment runs, as setting and removing a variable races with such reads:
  /// a program that shows pages calls it at its start. `open` calls it too, for one that did not.
  static void startEngine();

  /// Opens the window for `address` (an http or https address; others give an error, as does a
  /// browser folder whose records cannot be read) and starts applying the rules, then loading.
  static foundation::Result<std::unique_ptr<WebPageWindow>> open(const std::string& address,
                                                                 const std::string& browserFolder,
                                                                 std::function<void()> closed, Options options);
  ~WebPageWindow();
  WebPageWindow(const WebPageWindow&) = delete;
  WebPageWindow& operator=(const WebPageWindow&) = delete;

  PageState pageState() const;
  /// WebKit's error for a page that failed to load.
  std::optional<foundation::Error> loadError() const;
  /// The extensions whose rules the view applies, known once the rules are in place.
  std::vector<std::string> appliedRuleLists() const;
  /// The extensions whose rules could not be read from the store, each with the reason.
  std::vector<std::string> unappliedRuleLists() const;
  /// Whether the bar shows the page is on its way: from the opening until the first content of
  /// the page arrives or its load fails.
  bool showsLoading() const;

  /// What the window and its GTK and WebKit callbacks share; defined in the source file.
  struct State;

 private:
  explicit WebPageWindow(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace browser

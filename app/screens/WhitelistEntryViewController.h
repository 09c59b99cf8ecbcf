#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/WhitelistElement.h"
#include "platform/foundation/Error.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/Switch.h"
#include "platform/uikit/TextField.h"
#include "platform/uikit/ViewController.h"

namespace uikit {
class UIAlertController;
class UITableView;
}

namespace fendrel {

/// The list screen that an entry screen saves into. The entry screen reloads that screen's table
/// itself, so the protocol asks nothing more.
class WhitelistEntryViewControllerDelegate {
 public:
  virtual ~WhitelistEntryViewControllerDelegate() = default;
  /// The table whose sections 0 and 1 show the rules.
  virtual std::shared_ptr<uikit::UITableView> whitelistTableView() = 0;
};

/// Edits one whitelist rule: its site text and its enabled switch. The one instance, from the
/// storyboard "Shared" ("WhitelistEntry"), serves every add and edit of the list screen.
/// Main thread only.
class WhitelistEntryViewController : public uikit::UIViewController {
 public:
  enum class Mode { Add, Edit };

  std::string className() const override { return "WhitelistEntryViewController"; }

  std::optional<WhitelistElement> whitelistElement;
  std::weak_ptr<uikit::UITextField> websiteTextField;
  std::weak_ptr<uikit::UISwitch> enabledSwitch;
  /// Under the field: why the text given is no site, after a Save that refused it; empty else.
  std::weak_ptr<uikit::UILabel> websiteErrorLabel;
  /// The navigation bar's Save item, made with the view.
  std::shared_ptr<uikit::UIBarButtonItem> saveBarButton;
  Mode mode = Mode::Add;
  std::weak_ptr<WhitelistEntryViewControllerDelegate> delegate;
  bool wasViewDidLoad = false;

  /// Fills the screen from `whitelistElement` (Edit) or empty with the switch on (Add); does
  /// nothing before the view has loaded.
  void configure();
  void viewDidLoad() override;
  /// Adding or editing a rule starts in the site field, so that typing goes there at once.
  void viewWillAppear(bool animated) override;
  /// Enables Save only for text that is not blank, and clears a refusal shown for earlier text.
  /// The text stays as typed: the whitelist's rule reads it when it is saved.
  void websiteTextChanged();
  /// The return key saves, as Save does; with nothing to save it ends editing.
  void websiteEnterPressed();
  void saveTap() { save(); }
  /// While the list screen exists, turns the text into a site by the whitelist's rule
  /// (parseWhitelistSite), adds or updates the rule with it, reloads the list's sections and goes
  /// back to it. Text the rule refuses is not stored: the screen stays with the text as typed and
  /// says why under the field. When the rule cannot be stored, the screen stays too, and an error
  /// banner says why.
  void save();
  /// Whether leaving now would lose something: a site typed for a new rule, or a rule's site or
  /// switch changed from what is stored.
  bool hasUnsavedChanges() const;
  /// Escape: an entry without changes goes back to the list. One with changes is not dropped by a
  /// key press: an alert asks whether to discard them, and Escape there (or "Keep Editing")
  /// goes back to the field with the text as it was.
  bool accessibilityPerformEscape() override;
  /// The window is being closed. True when closing loses nothing. An entry with changes asks as
  /// Escape does and returns false: "Discard" then calls `close`, "Keep Editing" (or Escape) goes
  /// back to the field and the window stays. A question already up (asked by Escape) is not asked
  /// twice: its "Discard" calls `close` from then on.
  bool windowShouldClose(std::function<void()> close);

 private:
  /// Asks whether to discard the changes, with the field's editing ended while it is up;
  /// "Discard" runs `discard`. False when it cannot ask: another controller is presented over the
  /// entry.
  bool askToDiscard(std::function<void()> discard);
  void fill();
  /// Shows `sentence` under the field; the empty text hides it.
  void showRefusal(const std::string& sentence);

  /// The question askToDiscard() presented last, and what its "Discard" does.
  std::weak_ptr<uikit::UIAlertController> question_;
  std::shared_ptr<std::function<void()>> discard_;
};

/// Asked when the user closes the app's window: true when nothing is lost by closing now. An
/// entry screen with unsaved changes asks first (WhitelistEntryViewController::windowShouldClose)
/// and returns false; `close` closes the window if the answer is to discard. Main thread.
bool whitelistEntryLetsTheWindowClose(std::function<void()> close);

void registerWhitelistEntryArchiveClasses();

/// Says with an error banner titled `title` that a whitelist change failed, what failed and what
/// to do, in the app's words; the reason with its file names goes to the log.
void showWhitelistChangeFailed(const std::string& title, const foundation::Error& error);

}  // namespace fendrel

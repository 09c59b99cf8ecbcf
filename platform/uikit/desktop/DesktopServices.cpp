#include "platform/uikit/desktop/DesktopServices.h"

#include <gtk/gtk.h>

#include <string>

#include "platform/foundation/NeverDestroyed.h"
#include "platform/uikit/SystemSheets.h"
#include "platform/uikit/UIKitError.h"

namespace uikit {
namespace {

/// The text the clipboard holds while this process owns it; GTK asks for it on every paste.
std::string& clipboardText() {
  static foundation::NeverDestroyed<std::string> text;
  return *text;
}

void provideText(GtkClipboard*, GtkSelectionData* selection, guint, gpointer) {
  const std::string& text = clipboardText();
  gtk_selection_data_set_text(selection, text.data(), static_cast<gint>(text.size()));
}

void copyToClipboard(const std::string& text, const UIActivityService::Done& done) {
  GdkDisplay* display = gdk_display_get_default();
  GtkClipboard* clipboard = display ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
  if (!clipboard) {
    done(makeUIKitError(UIKitError::ShareFailed, "no clipboard: the program has no display"));
    return;
  }
  clipboardText() = text;
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  const bool owned = gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), provideText,
                                                 nullptr, nullptr) == TRUE;
  if (owned) {
    // A clipboard manager, where one runs, keeps the text once this program has ended.
    gtk_clipboard_set_can_store(clipboard, targets, count);
    gtk_clipboard_store(clipboard);
  }
  gtk_target_table_free(targets, count);
  if (!owned) {
    done(makeUIKitError(UIKitError::ShareFailed, "the desktop did not give the clipboard to the program"));
    return;
  }
  done(std::nullopt);
}

}  // namespace

void useDesktopShareServices() {
  // Copy comes first, as share sheets list it; the services already there stay after it.
  std::vector<UIActivityService> services{{UIActivityTypeCopyToPasteboard, "Copy", copyToClipboard}};
  for (auto& service : UIActivityViewController::services())
    if (service.activityType != UIActivityTypeCopyToPasteboard) services.push_back(std::move(service));
  UIActivityViewController::setServices(std::move(services));
}

}  // namespace uikit

/*
 * Turns a view controller into a span name. The object is first written as <ClassName: address>,
 * then the words after each '<' or '.' are joined with dots. For <Shop.CartController: 0x1f> the
 * matches are Shop and CartController, giving Shop.CartController; text with no such word is
 * returned unchanged.
 */
#include "dozidi-cocoa/Sources/Dozidi/Performance/UIKit/DozidiUIViewControllerSanitizer.h"

#include <cstdio>
#include <regex>

#include "platform/foundation/NeverDestroyed.h"
#include "platform/uikit/Object.h"

std::string DozidiUIViewControllerSanitizer::description(const uikit::NSObject& object) {
  char address[32];
  // The address follows ': ', never '<' or '.', so the sanitized name never contains it.
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(&object));
  return std::string("<") + runtime::object_getClassName(&object) + ": " + address + ">";
}

std::string DozidiUIViewControllerSanitizer::sanitizeViewControllerName(const uikit::NSObject& object) {
  return sanitizeViewControllerName(description(object));
}

std::string DozidiUIViewControllerSanitizer::sanitizeViewControllerName(const std::string& textForm) {
  // Never destroyed: the UI thread may name a controller while the process exits.
  static const foundation::NeverDestroyed<std::regex> compiled(R"([<.](\w+))");
  const std::regex& pattern = *compiled;
  std::string joined;
  for (std::sregex_iterator match(textForm.begin(), textForm.end(), pattern), end; match != end; ++match) {
    if (!joined.empty()) joined += '.';
    joined += (*match)[1].str();
  }
  return joined.empty() ? textForm : joined;
}

/*
 * Turns interface archives (JSON nibs, storyboards and strings tables in a bundle) into live
 * objects. A name-keyed class registry, filled with the toolkit's classes the first time it is
 * used, holds for each class its superclass, a factory and the setters for its attributes and
 * outlets; lookups walk up the superclass chain. A Loader builds objects in three passes: making
 * each object with its attributes and children, connecting outlets by id, then calling
 * awakeFromNib. Nibs run those passes over their top-level objects; a storyboard keeps its parsed
 * archive and builds one scene per request, registering cell prototypes and following
 * root-controller chains. validateArchives loads every archive under a folder and reports the
 * first error.
 */
#include "platform/uikit/Archive.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/uikit/ActivityIndicatorView.h"
#include "platform/uikit/Button.h"
#include "platform/uikit/CollectionView.h"
#include "platform/uikit/NavigationController.h"
#include "platform/uikit/PageControl.h"
#include "platform/uikit/ScrollView.h"
#include "platform/uikit/StackView.h"
#include "platform/uikit/Switch.h"
#include "platform/uikit/TabBarController.h"
#include "platform/uikit/TableView.h"
#include "platform/uikit/TextField.h"
#include "platform/uikit/UIKitError.h"
#include "platform/uikit/ViewController.h"
#include "platform/uikit/VisualEffectView.h"

namespace uikit {

using foundation::Dictionary;
using foundation::Error;
using foundation::Result;
using foundation::Value;

namespace {

// One registry entry: the superclass name (empty at the root), the factory (null for a class that
// cannot be made) and the setters keyed by attribute or outlet name.
struct ClassInfo {
  std::string superclass;
  ClassRegistry::Factory factory;
  std::map<std::string, PropertySetter> properties;
};

// Declared ahead because classes() fills the table through it, and it in turn reaches the table
// through the registry's functions.
void registerBuiltins();

std::map<std::string, ClassInfo>& classes() {
  static foundation::NeverDestroyed<std::map<std::string, ClassInfo>> table;
  // The flag is set before registerBuiltins runs, so the nested classes() calls made by each
  // registration see the table already constructed and return it instead of registering again.
  static bool builtins = false;
  if (!builtins) {
    builtins = true;
    registerBuiltins();
  }
  return *table;
}

// A factory that makes a fresh default T and hands it out as an NSObject.
template <class T>
ClassRegistry::Factory makeShared() {
  return [] { return std::static_pointer_cast<NSObject>(std::make_shared<T>()); };
}

// Classes are registered before the setters that hang off them; a subclass gets every setter of
// its ancestors through the walk in ClassRegistry::property, so e.g. "enabled" on UIControl serves
// UIButton and UISwitch.
void registerBuiltins() {
  using R = ClassRegistry;
  // The root of every chain, registered without a factory, so an archive object of class
  // "NSObject" is reported as an unknown class.
  R::registerClass("NSObject", "", nullptr);
  R::registerClass("UIView", "NSObject", makeShared<UIView>());
  R::registerClass("UIControl", "UIView", makeShared<UIControl>());
  R::registerClass("UILabel", "UIView", makeShared<UILabel>());
  R::registerClass("UIImageView", "UIView", makeShared<UIImageView>());
  R::registerClass("UIButton", "UIControl", makeShared<UIButton>());
  R::registerClass("UISwitch", "UIControl", makeShared<UISwitch>());
  R::registerClass("UIPageControl", "UIControl", makeShared<UIPageControl>());
  R::registerClass("UITextField", "UIControl", makeShared<UITextField>());
  R::registerClass("UIScrollView", "UIView", makeShared<UIScrollView>());
  R::registerClass("UITableView", "UIScrollView", makeShared<UITableView>());
  R::registerClass("UITableViewCell", "UIView", makeShared<UITableViewCell>());
  R::registerClass("UICollectionView", "UIScrollView", makeShared<UICollectionView>());
  R::registerClass("UICollectionViewCell", "UIView", makeShared<UICollectionViewCell>());
  R::registerClass("UIStackView", "UIView", makeShared<UIStackView>());
  R::registerClass("UIActivityIndicatorView", "UIView", makeShared<UIActivityIndicatorView>());
  R::registerClass("UIVisualEffectView", "UIView", makeShared<UIVisualEffectView>());
  R::registerClass("UIViewController", "NSObject", makeShared<UIViewController>());
  R::registerClass("UINavigationController", "UIViewController", makeShared<UINavigationController>());
  R::registerClass("UITabBarController", "UIViewController", makeShared<UITabBarController>());
  R::registerClass("UIBarButtonItem", "NSObject", makeShared<UIBarButtonItem>());

  // Shared converters from an archive value to a typed value; each yields none for a value of the
  // wrong kind.
  auto number = std::function<std::optional<double>(const Value&)>(numberFromArchive);
  auto flag = std::function<std::optional<bool>(const Value&)>(boolFromArchive);
  auto text = std::function<std::optional<std::string>(const Value&)>(stringFromArchive);
  auto color = std::function<std::optional<UIColor>(const Value&)>(colorFromArchive);
  auto rect = std::function<std::optional<CGRect>(const Value&)>(rectFromArchive);

  R::registerTyped<UIView, CGRect>("UIView", "frame", rect, [](UIView& v, const CGRect& r) { v.setFrame(r); });
  R::registerTyped<UIView, UIColor>("UIView", "backgroundColor", color,
                                    [](UIView& v, const UIColor& c) { v.setBackgroundColor(c); });
  R::registerTyped<UIView, UIColor>("UIView", "tintColor", color, [](UIView& v, const UIColor& c) { v.setTintColor(c); });
  R::registerTyped<UIView, double>("UIView", "alpha", number, [](UIView& v, const double& a) { v.setAlpha(a); });
  // A fractional tag is truncated toward zero: 2.9 becomes 2, -1.5 becomes -1.
  R::registerTyped<UIView, double>("UIView", "tag", number, [](UIView& v, const double& t) { v.tag = static_cast<int>(t); });
  // Only the six autoresizing bits: anything else is a bad value, not a cast of it.
  auto mask = std::function<std::optional<double>(const Value&)>([](const Value& v) -> std::optional<double> {
    auto n = numberFromArchive(v);
    // 63 is the largest value of six bits; 64, -1 and 1.5 are all refused.
    if (!n || *n < 0 || *n > 63 || *n != std::floor(*n)) return std::nullopt;
    return n;
  });
  R::registerTyped<UIView, double>("UIView", "autoresizingMask", mask,
                                   [](UIView& v, const double& m) { v.autoresizingMask = static_cast<unsigned>(m); });
  R::registerTyped<UIView, bool>("UIView", "hidden", flag, [](UIView& v, const bool& h) { v.setHidden(h); });
  R::registerTyped<UIView, bool>("UIView", "clipsToBounds", flag, [](UIView& v, const bool& c) { v.setClipsToBounds(c); });
  R::registerTyped<UIView, bool>("UIView", "userInteractionEnabled", flag,
                                 [](UIView& v, const bool& e) { v.setUserInteractionEnabled(e); });
  // The dotted name is a single flat key in the setter map, not a path: the setter reaches the
  // layer itself.
  R::registerTyped<UIView, double>("UIView", "layer.cornerRadius", number,
                                   [](UIView& v, const double& r) { v.layer()->setCornerRadius(r); });
  R::registerTyped<UIView, double>("UIView", "layer.borderWidth", number,
                                   [](UIView& v, const double& w) { v.layer()->setBorderWidth(w); });
  R::registerTyped<UIView, bool>("UIView", "isAccessibilityElement", flag,
                                 [](UIView& v, const bool& e) { v.isAccessibilityElement = e; });
  R::registerTyped<UIView, std::string>("UIView", "accessibilityLabel", text,
                                        [](UIView& v, const std::string& s) { v.accessibilityLabel = s; });
  R::registerTyped<UIView, std::string>("UIView", "accessibilityIdentifier", text,
                                        [](UIView& v, const std::string& s) { v.accessibilityIdentifier = s; });
  // A spinner set to animate in the archive turns from the moment it is made, as one that shows a
  // load under way from the first showing of its view.
  R::registerTyped<UIActivityIndicatorView, bool>("UIActivityIndicatorView", "animating", flag,
                                                  [](UIActivityIndicatorView& s, const bool& on) {
                                                    // Both branches matter: "animating": false stops a
                                                    // spinner rather than leaving it as made.
                                                    if (on) s.startAnimating();
                                                    else s.stopAnimating();
                                                  });
  R::registerTyped<UIActivityIndicatorView, bool>("UIActivityIndicatorView", "hidesWhenStopped", flag,
                                                  [](UIActivityIndicatorView& s, const bool& h) { s.hidesWhenStopped = h; });
  R::registerTyped<UILabel, std::string>("UILabel", "text", text, [](UILabel& l, const std::string& s) { l.setText(s); });
  R::registerTyped<UILabel, double>("UILabel", "numberOfLines", number,
                                    [](UILabel& l, const double& n) { l.setNumberOfLines(static_cast<int>(n)); });
  R::registerTyped<UILabel, UIColor>("UILabel", "textColor", color, [](UILabel& l, const UIColor& c) { l.textColor = c; });
  // An alignment by the platform's number or by name; anything else is refused.
  auto alignment = std::function<std::optional<NSTextAlignment>(const Value&)>(
      [](const Value& v) -> std::optional<NSTextAlignment> {
        // A name's index is the alignment's number, so "center" gives 1 and "natural" gives 4;
        // this needs NSTextAlignment's values to run 0 to 4 in this order.
        static const char* const names[] = {"left", "center", "right", "justified", "natural"};
        if (auto s = stringFromArchive(v)) {
          for (int i = 0; i < 5; ++i)
            if (*s == names[i]) return static_cast<NSTextAlignment>(i);
          return std::nullopt;
        }
        // The number form takes only whole values 0 to 4: 2 gives the same as "right", while 2.5
        // or 5 is refused.
        auto n = numberFromArchive(v);
        if (!n || *n < 0 || *n > 4 || *n != std::floor(*n)) return std::nullopt;
        return static_cast<NSTextAlignment>(static_cast<int>(*n));
      });
  R::registerTyped<UILabel, NSTextAlignment>("UILabel", "textAlignment", alignment,
                                             [](UILabel& l, const NSTextAlignment& a) { l.textAlignment = a; });
  // The size replaces the label's whole font with a system font of that size.
  R::registerTyped<UILabel, double>("UILabel", "fontSize", number,
                                    [](UILabel& l, const double& s) { l.setFont(UIFont::systemFont(s)); });
  // Registered without a typed converter because the image needs the context's bundle; it fails on
  // an object that is not an image view and on a name that yields no image.
  R::registerProperty("UIImageView", "image", [](NSObject& o, const Value& v, const ArchiveContext& c) {
    auto* view = dynamic_cast<UIImageView*>(&o);
    auto image = imageFromArchive(v, c);
    if (!view || !image) return false;
    view->setImage(image);
    return true;
  });
  // The modes by number, 0 (scale to fill) to 12 (bottom right); anything else is a bad value.
  auto contentMode = std::function<std::optional<UIViewContentMode>(const Value&)>(
      [](const Value& v) -> std::optional<UIViewContentMode> {
        auto n = numberFromArchive(v);
        // Whole numbers 0 to 12 only: 7 is taken, 13 or 3.5 is refused.
        if (!n || *n < 0 || *n > 12 || *n != std::floor(*n)) return std::nullopt;
        return static_cast<UIViewContentMode>(static_cast<int>(*n));
      });
  R::registerTyped<UIImageView, UIViewContentMode>("UIImageView", "contentMode", contentMode,
                                                   [](UIImageView& i, const UIViewContentMode& m) { i.contentMode = m; });
  // Sets the title for the normal state only.
  R::registerTyped<UIButton, std::string>("UIButton", "title", text,
                                          [](UIButton& b, const std::string& s) { b.setTitle(s, UIControlStateNormal); });
  R::registerTyped<UISwitch, bool>("UISwitch", "on", flag, [](UISwitch& s, const bool& on) { s.setOn(on); });
  R::registerTyped<UIControl, bool>("UIControl", "enabled", flag, [](UIControl& c, const bool& e) { c.setEnabled(e); });
  R::registerTyped<UITextField, std::string>("UITextField", "placeholder", text,
                                             [](UITextField& f, const std::string& s) { f.placeholder = s; });
  // A border by name; anything else is refused.
  auto border = std::function<std::optional<UITextBorderStyle>(const Value&)>(
      [](const Value& v) -> std::optional<UITextBorderStyle> {
        // Names only: unlike the alignment, a number is always refused here.
        static const char* const names[] = {"none", "line", "bezel", "roundedRect"};
        if (auto s = stringFromArchive(v))
          for (int i = 0; i < 4; ++i)
            if (*s == names[i]) return static_cast<UITextBorderStyle>(i);
        return std::nullopt;
      });
  R::registerTyped<UITextField, UITextBorderStyle>("UITextField", "borderStyle", border,
                                                   [](UITextField& f, const UITextBorderStyle& b) { f.borderStyle = b; });
  R::registerTyped<UITableView, double>("UITableView", "rowHeight", number,
                                        [](UITableView& t, const double& h) { t.rowHeight = h; });
  R::registerTyped<UITableViewCell, std::string>("UITableViewCell", "reuseIdentifier", text,
                                                 [](UITableViewCell& c, const std::string& s) { c.setReuseIdentifier(s); });
  R::registerTyped<UIViewController, std::string>("UIViewController", "title", text,
                                                  [](UIViewController& c, const std::string& s) { c.title = s; });
  // Outlets are set in the connect pass: the archive's value is an object id, resolved through the
  // context.
  R::registerOutlet<UIViewController, UIView>("UIViewController", "view",
                                              [](UIViewController& c, std::shared_ptr<UIView> v) { c.setView(v); });
  R::registerOutlet<UITableView, NSObject>("UITableView", "dataSource", [](UITableView& t, std::shared_ptr<NSObject> o) {
    // An object that is not a data source leaves the table's data source as it was in this setter.
    if (auto ds = std::dynamic_pointer_cast<UITableViewDataSource>(o)) t.dataSource = ds;
  });
  R::registerOutlet<UITableView, NSObject>("UITableView", "delegate", [](UITableView& t, std::shared_ptr<NSObject> o) {
    // The table's delegate is its scroll view's delegate too: it hears of drags and scrolling.
    if (auto d = std::dynamic_pointer_cast<UITableViewDelegate>(o)) {
      // Both fields get the same object.
      t.tableDelegate = d;
      t.delegate = d;
    }
  });
  R::registerTyped<UIBarButtonItem, std::string>("UIBarButtonItem", "title", text,
                                                 [](UIBarButtonItem& i, const std::string& s) { i.title = s; });
}

// Every archive failure is a toolkit error with a code and a detail naming the archive and the
// object.
Error archiveError(UIKitError code, const std::string& detail) { return makeUIKitError(code, detail); }

// The largest archive read: a screen's nib or storyboard takes tens of kilobytes.
constexpr std::uint64_t kMaxArchiveLength = 16 * 1024 * 1024;

/// The text of the archive at `path`, a file of a bundle, read by the rule for files at fixed
/// names: never through a link, never from a FIFO, at most kMaxArchiveLength bytes.
Result<foundation::Data> readArchiveText(const std::string& path) {
  // Any read failure, a missing file, a refused kind of file or one over the limit, comes back as
  // ArchiveNotFound with the file manager's description.
  auto data = foundation::FileManager::defaultManager().readRegularFile(path, kMaxArchiveLength);
  if (!data) return archiveError(UIKitError::ArchiveNotFound, data.error().localizedDescription());
  return data;
}

// The parsed text must be a JSON object at the top; a list or a bare value is malformed.
Result<Dictionary> readArchive(const std::string& path) {
  auto text = readArchiveText(path);
  if (!text) return text.error();
  auto parsed = foundation::JSONSerialization::JSONObjectWithData(text->view());
  if (!parsed) return archiveError(UIKitError::ArchiveMalformed, path + ": not JSON");
  const auto* dict = parsed->dictionary();
  if (!dict) return archiveError(UIKitError::ArchiveMalformed, path + ": not a JSON object");
  return *dict;
}

// Builds the objects of an archive in three passes: every object with its attributes and
// subviews, then every outlet, then awakeFromNib in the order the objects were made.
class Loader {
 public:
  // The bundle rides in the context so that setters such as an image view's can find files next to
  // the archive.
  explicit Loader(std::shared_ptr<const foundation::Bundle> bundle) { context.bundle = std::move(bundle); }

  // Builds one object and, recursively, its subviews and a controller's view; `where` is the
  // archive's name and stays the same at every depth, so errors name the file, not the nesting.
  Result<std::shared_ptr<NSObject>> build(const Value& json, const std::string& where) {
    const auto* dict = json.dictionary();
    if (!dict) return archiveError(UIKitError::ArchiveMalformed, where + ": an object is not a JSON object");
    auto cls = (*dict)["class"].asString();
    if (!cls) return archiveError(UIKitError::ArchiveMalformed, where + ": an object has no class");
    auto object = ClassRegistry::make(*cls);
    if (!object) return archiveError(UIKitError::ArchiveUnknownClass, where + ": unknown class " + *cls);
    // Shapes are checked before any object is registered or any setter runs, so a list where an
    // object belongs fails at once.
    for (const char* key : {"properties", "outlets"})
      if (dict->contains(key) && !(*dict)[key].dictionary())
        return archiveError(UIKitError::ArchiveMalformed, where + ": " + key + " of " + *cls + " is not an object");
    if (dict->contains("subviews") && !(*dict)["subviews"].array())
      return archiveError(UIKitError::ArchiveMalformed, where + ": subviews of " + *cls + " is not a list");
    // Ids are optional, but only an object with one can be the target of an outlet; a repeated id
    // anywhere in one Loader fails.
    if (auto id = (*dict)["id"].asString()) {
      if (context.objects.count(*id)) return archiveError(UIKitError::ArchiveMalformed, where + ": duplicate id " + *id);
      context.objects[*id] = object;
    }
    // Recorded before its children are built, so `made` is in pre-order: a parent before its
    // subviews, and awake follows that order. The dictionary is kept by value for the connect
    // pass.
    made.push_back({object, *cls, *dict});
    if (const auto* props = (*dict)["properties"].dictionary()) {
      for (const auto& [key, value] : *props) {
        // An attribute no class in the chain knows is an error, not ignored; a setter that returns
        // false is a bad value.
        const auto* setter = ClassRegistry::property(*cls, key);
        if (!setter)
          return archiveError(UIKitError::ArchiveUnknownProperty, where + ": " + *cls + " has no attribute " + key);
        if (!(*setter)(*object, value, context))
          return archiveError(UIKitError::ArchiveBadValue, where + ": bad value for " + *cls + "." + key);
      }
    }
    // Only a view may list subviews; a table cell's go into its content view, any other view's
    // straight under it.
    if (const auto* subviews = (*dict)["subviews"].array()) {
      auto view = std::dynamic_pointer_cast<UIView>(object);
      if (!view) return archiveError(UIKitError::ArchiveMalformed, where + ": " + *cls + " is not a view");
      for (const auto& sub : *subviews) {
        auto child = build(sub, where);
        if (!child) return child.error();
        auto childView = std::dynamic_pointer_cast<UIView>(*child);
        if (!childView) return archiveError(UIKitError::ArchiveMalformed, where + ": a subview is not a view");
        if (auto* cell = dynamic_cast<UITableViewCell*>(view.get()))
          cell->contentView()->addSubview(childView);
        else
          view->addSubview(childView);
      }
    }
    // A controller's view is built as a whole object here, after the controller's attributes, not
    // connected as an outlet.
    if ((*dict).contains("view")) {
      auto controller = std::dynamic_pointer_cast<UIViewController>(object);
      if (!controller) return archiveError(UIKitError::ArchiveMalformed, where + ": " + *cls + " is not a controller");
      auto view = build((*dict)["view"], where);
      if (!view) return view.error();
      auto asView = std::dynamic_pointer_cast<UIView>(*view);
      if (!asView) return archiveError(UIKitError::ArchiveMalformed, where + ": a controller's view is not a view");
      controller->setViewFromArchive(asView);
    }
    return object;
  }

  // A second pass, after every object exists, so an outlet may name an object archived later or
  // deeper; it stops at the first outlet that fails.
  Result<void> connect(const std::string& where) {
    for (auto& m : made) {
      const auto* outlets = m.json["outlets"].dictionary();
      if (!outlets) continue;
      for (const auto& [key, value] : *outlets) {
        auto status = connectOne(*m.object, m.cls, key, value, where);
        if (!status) return status;
      }
    }
    return {};
  }

  // The id must name an object of this Loader before the setter is looked up; the setter gets the
  // id itself and the context to resolve it. Also used for the owner's outlets, with the owner's
  // class name.
  Result<void> connectOne(NSObject& object, const std::string& cls, const std::string& key, const Value& value,
                          const std::string& where) {
    auto id = value.asString();
    if (!id || !context.object(*id))
      return archiveError(UIKitError::ArchiveUnknownObject, where + ": outlet " + key + " names no object");
    const auto* setter = ClassRegistry::property(cls, key);
    if (!setter) return archiveError(UIKitError::ArchiveUnknownProperty, where + ": " + cls + " has no outlet " + key);
    if (!(*setter)(object, value, context))
      return archiveError(UIKitError::ArchiveBadValue, where + ": outlet " + key + " of " + cls + " has the wrong type");
    return {};
  }

  // Every made object, the nested ones included, in the order they were made.
  void awake() {
    for (auto& m : made) m.object->awakeFromNib();
  }

  struct Made {
    std::shared_ptr<NSObject> object;
    std::string cls;
    Dictionary json;
  };
  // The bundle and the id-to-object map shared by all three passes of one Loader.
  ArchiveContext context;
  std::vector<Made> made;
};

}  // namespace

// Registry.

void ClassRegistry::registerClass(const std::string& name, const std::string& superclass, Factory factory) {
  // Registering a name again replaces its superclass and factory but keeps the setters already
  // registered for it.
  auto& info = classes()[name];
  info.superclass = superclass;
  info.factory = std::move(factory);
}

bool ClassRegistry::isRegistered(const std::string& name) { return classes().count(name) != 0; }

// Null for an unknown name and for a registered one without a factory.
std::shared_ptr<NSObject> ClassRegistry::make(const std::string& name) {
  auto it = classes().find(name);
  return it != classes().end() && it->second.factory ? it->second.factory() : nullptr;
}

// Walks up from `name`: true when `ancestor` is met, false when a name in the chain is not
// registered or the root's empty superclass ends the walk. E.g. "UITableView" is a kind of
// "UIView" via "UIScrollView".
bool ClassRegistry::isKindOf(const std::string& name, const std::string& ancestor) {
  for (std::string c = name; !c.empty();) {
    if (c == ancestor) return true;
    auto it = classes().find(c);
    if (it == classes().end()) return false;
    c = it->second.superclass;
  }
  return false;
}

// A class name not registered yet gets an entry with no factory and no superclass: it holds
// setters but cannot be made.
void ClassRegistry::registerProperty(const std::string& className, const std::string& property, PropertySetter setter) {
  classes()[className].properties[property] = std::move(setter);
}

// The nearest class wins: for "UITableView" and "frame" the lookup tries UITableView, then
// UIScrollView, then UIView, where the setter is found.
const PropertySetter* ClassRegistry::property(const std::string& className, const std::string& property) {
  for (std::string c = className; !c.empty();) {
    auto it = classes().find(c);
    if (it == classes().end()) return nullptr;
    if (auto p = it->second.properties.find(property); p != it->second.properties.end()) return &p->second;
    c = it->second.superclass;
  }
  return nullptr;
}

// Values.

std::optional<double> numberFromArchive(const Value& value) { return value.asDouble(); }
std::optional<bool> boolFromArchive(const Value& value) { return value.asBool(); }
std::optional<std::string> stringFromArchive(const Value& value) { return value.asString(); }

// Two forms: "#RRGGBB" or "#RRGGBBAA" in hex, alpha 255 when left out; or a list of four numbers
// each from 0 to 1.
std::optional<UIColor> colorFromArchive(const Value& value) {
  if (auto s = value.asString()) {
    if ((s->size() != 7 && s->size() != 9) || (*s)[0] != '#') return std::nullopt;
    unsigned channels[4] = {0, 0, 0, 255};
    // Each step reads the two characters after position i into channel i/2: a 7-character string
    // gives three channels, a 9-character one four. E.g. "#FF8000" gives 255, 128, 0, alpha 255,
    // so 1.0, about 0.502, 0 and 1.0.
    for (std::size_t i = 0; i + 1 < s->size(); i += 2) {
      unsigned v = 0;
      for (char ch : s->substr(i + 1, 2)) {
        // Digits and letters a to f of either case; any other character refuses the whole color.
        int d = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0'
                : (ch >= 'a' && ch <= 'f')                   ? ch - 'a' + 10
                : (ch >= 'A' && ch <= 'F')                   ? ch - 'A' + 10
                                                             : -1;
        if (d < 0) return std::nullopt;
        v = v * 16 + static_cast<unsigned>(d);
      }
      channels[i / 2] = v;
    }
    return UIColor{channels[0] / 255.0, channels[1] / 255.0, channels[2] / 255.0, channels[3] / 255.0};
  }
  if (const auto* a = value.array(); a && a->size() == 4) {
    double c[4];
    for (std::size_t i = 0; i < 4; ++i) {
      auto d = (*a)[i].asDouble();
      if (!d || *d < 0 || *d > 1) return std::nullopt;
      c[i] = *d;
    }
    return UIColor{c[0], c[1], c[2], c[3]};
  }
  return std::nullopt;
}

// Four numbers, x, y, width and height: the origin may be negative, but a negative size is
// refused, so [0, 0, -1, 10] gives none.
std::optional<CGRect> rectFromArchive(const Value& value) {
  const auto* a = value.array();
  if (!a || a->size() != 4) return std::nullopt;
  double c[4];
  for (std::size_t i = 0; i < 4; ++i) {
    auto d = (*a)[i].asDouble();
    if (!d) return std::nullopt;
    c[i] = *d;
  }
  if (c[2] < 0 || c[3] < 0) return std::nullopt;
  return CGRect{c[0], c[1], c[2], c[3]};
}

namespace {
// Empty until one is set; while empty, images are found in the archive's bundle.
ArchiveImageLoader& imageLoader() {
  static foundation::NeverDestroyed<ArchiveImageLoader> loader;
  return *loader;
}
}  // namespace

// Setting an empty loader puts back the lookup in the bundle.
void setArchiveImageLoader(ArchiveImageLoader loader) { imageLoader() = std::move(loader); }

// An installed loader takes every name, even with no bundle. Otherwise a "name@2x" png wins at
// scale 2, then a plain "name" png at scale 1; an empty name, no bundle or no file gives null,
// which fails the image setter.
std::shared_ptr<UIImage> imageFromArchive(const Value& value, const ArchiveContext& context) {
  auto name = value.asString();
  if (!name || name->empty()) return nullptr;
  if (imageLoader()) return imageLoader()(*name, context.bundle);
  if (!context.bundle) return nullptr;
  if (context.bundle->path(*name + "@2x", "png")) return UIImage::create({0, 0}, 2.0, *name);
  if (!context.bundle->path(*name, "png")) return nullptr;
  return UIImage::create({0, 0}, 1.0, *name);
}

// Nibs.

namespace {
// Builds each entry of "objects" as a top-level object (subviews are not in the result), connects
// outlets, then the owner's outlets, then wakes everything.
Result<std::vector<std::shared_ptr<NSObject>>> loadNibArchive(const Dictionary& archive, const std::string& where,
                                                             const std::shared_ptr<NSObject>& owner,
                                                             std::shared_ptr<const foundation::Bundle> bundle,
                                                             bool ownerOptional = false) {
  const auto* objects = archive["objects"].array();
  if (!objects) return archiveError(UIKitError::ArchiveMalformed, where + ": no objects");
  Loader loader(std::move(bundle));
  std::vector<std::shared_ptr<NSObject>> top;
  for (const auto& json : *objects) {
    auto object = loader.build(json, where);
    if (!object) return object.error();
    top.push_back(*object);
  }
  auto connected = loader.connect(where);
  if (!connected) return connected.error();
  // With `ownerOptional` and no owner, the owner's outlets are skipped entirely; without it, an
  // empty table of them is still fine but a non-empty one fails.
  if (const auto* ownerOutlets = archive["ownerOutlets"].dictionary(); ownerOutlets && (owner || !ownerOptional)) {
    if (!owner && !ownerOutlets->empty())
      return archiveError(UIKitError::ArchiveUnknownObject, where + ": owner outlets but no owner");
    for (const auto& [key, value] : *ownerOutlets) {
      auto status = loader.connectOne(*owner, owner->className(), key, value, where);
      if (!status) return status.error();
    }
  }
  // Wakes only after every outlet, the owner's included, is set, so awakeFromNib sees its
  // connections; the owner is not in `made` and is not woken.
  loader.awake();
  return top;
}
}  // namespace

// The main bundle is tried first, then `libraryBundle`; the bundle the nib came from is the one
// its images are looked up in.
Result<std::vector<std::shared_ptr<NSObject>>> loadNibNamed(const std::string& name,
                                                            const std::shared_ptr<NSObject>& owner,
                                                            const std::shared_ptr<const foundation::Bundle>& libraryBundle) {
  std::shared_ptr<const foundation::Bundle> bundle;
  std::optional<std::string> path;
  if (auto main = foundation::Bundle::main(); main && (path = main->path(name, "nib"))) {
    bundle = main;
  } else if (libraryBundle && (path = libraryBundle->path(name, "nib"))) {
    bundle = libraryBundle;
  }
  if (!path) return archiveError(UIKitError::ArchiveNotFound, "no nib named " + name);
  auto archive = readArchive(*path);
  if (!archive) return archive.error();
  return loadNibArchive(*archive, *path, owner, bundle);
}

// Only `bundle` is searched; a null bundle means no nib is found.
Result<std::vector<std::shared_ptr<NSObject>>> loadNibNamedInBundle(const std::string& name,
                                                                    const std::shared_ptr<NSObject>& owner,
                                                                    const std::shared_ptr<const foundation::Bundle>& bundle) {
  auto path = bundle ? bundle->path(name, "nib") : std::nullopt;
  if (!path) return archiveError(UIKitError::ArchiveNotFound, "no nib named " + name);
  auto archive = readArchive(*path);
  if (!archive) return archive.error();
  return loadNibArchive(*archive, *path, owner, bundle);
}

// Storyboards.

Result<std::shared_ptr<UIStoryboard>> UIStoryboard::storyboardWithName(const std::string& name,
                                                                      std::shared_ptr<const foundation::Bundle> bundle) {
  // A null bundle falls back to the main bundle; when there is none either, the storyboard is not
  // found.
  if (!bundle) bundle = foundation::Bundle::main();
  auto path = bundle ? bundle->path(name, "storyboard") : std::nullopt;
  if (!path) return archiveError(UIKitError::ArchiveNotFound, "no storyboard named " + name);
  auto text = readArchiveText(*path);
  if (!text) return text.error();
  return fromJSON(name, text->view(), bundle);
}

// Checks only that the text is an object with a "scenes" list; each scene is checked when it is
// built, so a broken scene fails at instantiation, not here.
Result<std::shared_ptr<UIStoryboard>> UIStoryboard::fromJSON(const std::string& name, std::string_view json,
                                                            std::shared_ptr<const foundation::Bundle> bundle) {
  auto parsed = foundation::JSONSerialization::JSONObjectWithData(json);
  if (!parsed || !parsed->dictionary())
    return archiveError(UIKitError::ArchiveMalformed, "storyboard " + name + ": not a JSON object");
  if (!(*parsed->dictionary())["scenes"].array())
    return archiveError(UIKitError::ArchiveMalformed, "storyboard " + name + ": no scenes");
  auto board = std::make_shared<UIStoryboard>();
  board->name_ = name;
  board->archive_ = *parsed->dictionary();
  board->bundle_ = std::move(bundle);
  return board;
}

// Dereferences the scenes list without a check, relying on fromJSON having required it. Scenes
// without a string identifier are skipped.
std::vector<std::string> UIStoryboard::sceneIdentifiers() const {
  std::vector<std::string> out;
  for (const auto& scene : *archive_["scenes"].array())
    if (const auto* d = scene.dictionary())
      if (auto id = (*d)["identifier"].asString()) out.push_back(*id);
  return out;
}

namespace {
// Depth-first, the view before its subviews: the first table met wins.
std::shared_ptr<UITableView> findTable(UIView& view) {
  if (auto* table = dynamic_cast<UITableView*>(&view)) return std::static_pointer_cast<UITableView>(table->shared_from_this());
  for (auto& sub : view.subviews())
    if (auto t = findTable(*sub)) return t;
  return nullptr;
}
}  // namespace

// Builds a fresh copy of the scene each call. When identifiers repeat, the loop keeps the last
// matching scene.
Result<std::shared_ptr<UIViewController>> UIStoryboard::instantiateViewControllerWithIdentifier(
    const std::string& identifier) {
  const Dictionary* scene = nullptr;
  for (const auto& s : *archive_["scenes"].array())
    if (const auto* d = s.dictionary(); d && (*d)["identifier"].asString() == identifier) scene = d;
  std::string where = "storyboard " + name_ + ", scene " + identifier;
  if (!scene)
    return archiveError(UIKitError::StoryboardUnknownIdentifier,
                        "storyboard " + name_ + " has no scene with identifier " + identifier);
  // `making_` holds the scenes being built along the root-controller chain: A whose root is B
  // whose root is A fails here rather than recursing without end.
  if (std::find(making_.begin(), making_.end(), identifier) != making_.end())
    return archiveError(UIKitError::ArchiveMalformed, where + ": the root-controller chain leads back to this scene");
  making_.push_back(identifier);
  // Pops the identifier on every return, errors included, so a failed build does not leave the
  // scene marked as in progress.
  struct Done {
    std::vector<std::string>& list;
    ~Done() { list.pop_back(); }
  } done{making_};
  // A Loader per scene: ids are looked up only within this scene, and every call makes new
  // objects.
  Loader loader(bundle_);
  auto object = loader.build((*scene)["controller"], where);
  if (!object) return object.error();
  auto controller = std::dynamic_pointer_cast<UIViewController>(*object);
  if (!controller) return archiveError(UIKitError::ArchiveMalformed, where + ": the scene is not a controller");
  auto connected = loader.connect(where);
  if (!connected) return connected.error();
  // Set after outlets and before the root controller is built.
  controller->storyboard = shared_from_this();

  // Cell prototypes: each dequeue builds a fresh cell from its archive.
  if (const auto* prototypes = (*scene)["prototypes"].array()) {
    auto archived = controller->viewIfArchivedOrLoaded();
    auto table = archived ? findTable(*archived) : nullptr;
    if (!table) return archiveError(UIKitError::ArchiveMalformed, where + ": prototypes without a table view");
    for (const auto& proto : *prototypes) {
      const auto* d = proto.dictionary();
      std::optional<std::string> reuse;
      if (d) reuse = (*d)["reuseIdentifier"].asString();
      if (d && !reuse)
        if (const auto* props = (*d)["properties"].dictionary()) reuse = (*props)["reuseIdentifier"].asString();
      if (!reuse) return archiveError(UIKitError::ArchiveMalformed, where + ": a prototype has no reuseIdentifier");
      // Copied into the factory so it still works after this call returns and the scene dictionary
      // is gone.
      auto bundle = bundle_;
      auto protoJSON = proto;
      // Each call runs all three passes on a new Loader, so each dequeued cell is a new object;
      // awake runs only once the cell has built and connected.
      auto makeCell = [bundle, protoJSON, where]() -> Result<std::shared_ptr<UITableViewCell>> {
        Loader cellLoader(bundle);
        auto built = cellLoader.build(protoJSON, where);
        if (!built) return built.error();
        auto connected = cellLoader.connect(where);
        if (!connected) return connected.error();
        auto cell = std::dynamic_pointer_cast<UITableViewCell>(*built);
        if (!cell) return archiveError(UIKitError::ArchiveMalformed, where + ": a prototype is not a cell");
        cellLoader.awake();
        return cell;
      };
      // A prototype that does not build is reported now rather than at the first dequeue.
      auto probe = makeCell();
      if (!probe) return probe.error();
      table->registerCell(*reuse, [makeCell] {
        auto cell = makeCell();
        return cell ? *cell : nullptr;
      });
    }
  }
  // The root controller is a separate scene, built through this same function, so the cycle check
  // above applies; only a navigation controller may name one.
  if (auto root = (*scene)["rootViewController"].asString()) {
    auto nav = std::dynamic_pointer_cast<UINavigationController>(controller);
    if (!nav) return archiveError(UIKitError::ArchiveMalformed, where + ": a root controller needs a navigation controller");
    auto rootController = instantiateViewControllerWithIdentifier(*root);
    if (!rootController) return rootController.error();
    nav->setViewControllers({*rootController}, false);
  }
  // Objects of the root scene were already woken by their own call, so they wake before this
  // scene's objects.
  loader.awake();
  return controller;
}

Result<std::shared_ptr<UIViewController>> UIStoryboard::instantiateInitialViewController() {
  // The initial scene must be named by a string; a scene without identifier cannot be the initial
  // one.
  auto initial = archive_["initialScene"].asString();
  if (!initial) return archiveError(UIKitError::StoryboardUnknownIdentifier, "storyboard " + name_ + " has no initial scene");
  return instantiateViewControllerWithIdentifier(*initial);
}

// The first segue with a matching identifier is used; its destination is built fresh each time,
// its kind defaults to "push", and the source is told before the segue runs. `source` must not be
// null.
Result<void> UIStoryboard::performSegue(const std::string& identifier, const std::shared_ptr<UIViewController>& source) {
  const auto* segues = archive_["segues"].array();
  if (segues)
    for (const auto& s : *segues) {
      const auto* d = s.dictionary();
      if (!d || (*d)["identifier"].asString() != identifier) continue;
      auto destinationId = (*d)["destination"].asString();
      if (!destinationId) return archiveError(UIKitError::ArchiveMalformed, "segue " + identifier + " has no destination");
      auto destination = instantiateViewControllerWithIdentifier(*destinationId);
      if (!destination) return destination.error();
      UIStoryboardSegue segue(identifier, source, *destination, (*d)["kind"].asString().value_or("push"));
      source->prepareForSegue(segue);
      segue.perform();
      return {};
    }
  return archiveError(UIKitError::StoryboardUnknownIdentifier, "storyboard " + name_ + " has no segue " + identifier);
}

// Strings.

std::string localizedString(const std::string& key, const std::string& table, const std::string& defaultValue,
                            std::shared_ptr<const foundation::Bundle> bundle) {
  // The table defaults to "Localizable" and is a JSON object of strings. Any failure, no bundle,
  // no file, bad JSON, no such key or a value that is not a string, gives the default, or the key
  // itself when the default is empty: "ok" with no entry and no default gives "ok".
  if (!bundle) bundle = foundation::Bundle::main();
  if (bundle)
    if (auto path = bundle->path(table.empty() ? "Localizable" : table, "strings"))
      if (auto strings = readArchive(*path))
        if (auto text = (*strings)[key].asString()) return *text;
  return defaultValue.empty() ? key : defaultValue;
}

// Validation.

Result<std::size_t> validateArchives(const std::string& folder) {
  namespace fs = std::filesystem;
  // Stops at the first error; on success the result is the count of archives checked.
  std::error_code ec;
  std::size_t count = 0;
  std::vector<fs::path> files;
  // A listing error stops the walk and is reported once the loop ends.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file() && (it->path().extension() == ".nib" || it->path().extension() == ".storyboard"))
      files.push_back(it->path());
  if (ec) return archiveError(UIKitError::ArchiveNotFound, "cannot list " + folder);
  // Sorted so that the same folder always reports the same first error.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    // Each archive's bundle is its own folder, so its images are looked up next to it.
    auto bundle = foundation::Bundle::atPath(file.parent_path().string());
    if (file.extension() == ".nib") {
      auto archive = readArchive(file.string());
      if (!archive) return archive.error();
      // No owner and `ownerOptional` set, so owner outlets are skipped instead of failing.
      auto objects = loadNibArchive(*archive, file.string(), nullptr, bundle, true);
      if (!objects) return objects.error();
    } else {
      auto text = readArchiveText(file.string());
      if (!text) return text.error();
      auto board = UIStoryboard::fromJSON(file.stem().string(), text->view(), bundle);
      if (!board) return board.error();
      // Building every scene also probes its prototypes and follows its root-controller chain.
      for (const auto& id : (*board)->sceneIdentifiers()) {
        auto scene = (*board)->instantiateViewControllerWithIdentifier(id);
        if (!scene) return scene.error();
      }
    }
    ++count;
  }
  return count;
}

}  // namespace uikit

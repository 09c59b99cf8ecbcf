/*
 * Reads, sets and removes values nested in dictionaries and arrays of foundation::Value. A value
 * is addressed by a deep key (a list of key values) or by a slash-separated key path, which is
 * split into string keys. At each step the key becomes a dictionary key (text, or a number's
 * decimal text) or an array index (a number, or a text's leading digits), depending on the current
 * container. Reads return an empty Value as soon as a step fails. Changes first resolve the parent
 * of the last key, then set or remove in that dictionary or array, and report each failure as an
 * error in a Cocoa-style exception domain.
 */
#include "dozidi-cocoa/Sources/DozidiCrash/Reporting/Filters/Tools/DozidiSanitize.h"

#include <charconv>
#include <optional>
#include <string>

#include "dozidi-cocoa/Sources/DozidiCrash/Tools/DozidiSimpleConstructor.h"

namespace {

using foundation::Value;

constexpr const char* kInconsistency = "NSInternalInconsistencyException";
constexpr const char* kInvalidArgument = "NSInvalidArgumentException";

// A dictionary key: the text itself, or a number's decimal text.
std::optional<std::string> dictionaryKey(const Value& key) {
  if (const std::string* text = key.string()) return *text;
  if (const foundation::Number* number = key.number()) return number->stringValue();
  return std::nullopt;
}

// An array index: a number's integer value, or the leading decimal digits of a text that is
// empty (index 0) or starts with a digit. Values outside 32 bits have no index.
std::optional<std::int64_t> integerKey(const Value& key) {
  if (const foundation::Number* number = key.number()) {
    const double value = number->doubleValue();
    // The negated range test also rejects NaN. Values in range are truncated toward zero, so 3.7
    // gives index 3 and 2147483648.0 gives none.
    if (!(value >= -2147483648.0 && value <= 2147483647.0)) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  const std::string* text = key.string();
  if (text == nullptr) return std::nullopt;
  if (text->empty()) return 0;
  if ((*text)[0] < '0' || (*text)[0] > '9') return std::nullopt;
  std::int32_t index = 0;
  // Parsing stops at the first non-digit and ignores the rest, so "12abc" gives 12. "99999999999"
  // overflows the 32-bit index, so from_chars reports an error and there is no index.
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), index);
  (void)end;
  if (error != std::errc()) return std::nullopt;
  return index;
}

std::optional<std::size_t> arrayIndex(const Value& key, std::size_t size) {
  const std::optional<std::int64_t> index = integerKey(key);
  // Negative and past-the-end indexes are rejected: with 3 elements, 2 resolves and 3 does not.
  if (!index || *index < 0 || static_cast<std::size_t>(*index) >= size) return std::nullopt;
  return static_cast<std::size_t>(*index);
}

DozidiDeepKey splitKeyPath(std::string_view keyPath) {
  DozidiDeepKey keys;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = keyPath.find('/', start);
    // When no slash is left, slash - start wraps and substr takes the rest of the path. So "a//b"
    // gives "a", "", "b", and an empty path gives one empty key.
    keys.emplace_back(std::string(keyPath.substr(start, slash - start)));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return keys;
}

// The container at the first `count` keys, for changing it; null when one is missing.
Value* resolveMutable(Value& root, const DozidiDeepKey& deepKey, std::size_t count) {
  Value* current = &root;
  // The loop stops once a step fails; with count 0 the root itself is returned.
  for (std::size_t i = 0; i < count && current != nullptr; ++i) {
    if (foundation::Dictionary* dictionary = current->mutableDictionary()) {
      const std::optional<std::string> key = dictionaryKey(deepKey[i]);
      current = key ? dictionary->findMutable(*key) : nullptr;
    } else if (foundation::Array* array = current->mutableArray()) {
      const std::optional<std::size_t> index = arrayIndex(deepKey[i], array->size());
      current = index ? array->mutableAt(*index) : nullptr;
    } else {
      current = nullptr;
    }
  }
  return current;
}

std::string describe(const DozidiDeepKey& keys) { return Value(foundation::Array(keys)).description(); }

std::string kindName(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Dictionary: return "NSDictionary";
    case Value::Kind::Array: return "NSArray";
    case Value::Kind::String: return "NSString";
    case Value::Kind::Number: return "NSNumber";
    case Value::Kind::Null: return "NSNull";
    case Value::Kind::Data: return "NSData";
    case Value::Kind::Date: return "NSDate";
    default: return "NSObject";
  }
}

enum class Change { Set, Remove };

// The parent of the last key, or the error that names it.
foundation::Result<Value*> findParent(Value& root, const DozidiDeepKey& deepKey) {
  // change has already checked that the deep key is not empty, so size() - 1 does not wrap.
  Value* parent = resolveMutable(root, deepKey, deepKey.size() - 1);
  if (parent != nullptr) return parent;
  const DozidiDeepKey parentKey(deepKey.begin(), deepKey.end() - 1);
  return dozidiErrorWithDomain(kInconsistency, 0,
                               "Parent " + describe(parentKey) + " does not resolve to a valid object");
}

foundation::Result<void> change(Value& root, const DozidiDeepKey& deepKey, Change kind, Value object) {
  // An empty deep key has no parent to change. Setting and removing fail here with different
  // domains.
  if (deepKey.empty()) {
    if (kind == Change::Set) {
      return dozidiErrorWithDomain(kInvalidArgument, 0,
                                   "deepKey " + describe(deepKey) + " must contain at least one key");
    }
    return dozidiErrorWithDomain("NSRangeException", 0, "cannot take the last key of an empty deep key");
  }
  auto parent = findParent(root, deepKey);
  if (!parent) return parent.error();
  const Value& lastKey = deepKey.back();
  const bool setting = kind == Change::Set;

  // A dictionary parent with a text or number key returns success once set or remove has run; set
  // adds or replaces the entry.
  if (foundation::Dictionary* dictionary = (*parent)->mutableDictionary()) {
    if (const std::optional<std::string> key = dictionaryKey(lastKey)) {
      if (setting) {
        dictionary->set(*key, std::move(object));
      } else {
        dictionary->remove(*key);
      }
      return {};
    }
  }
  const DozidiDeepKey parentKey(deepKey.begin(), deepKey.end() - 1);
  const std::string keyedName = setting ? "setObject:forKey:" : "removeObjectForKey:";
  const std::string indexedName = setting ? "replaceObjectAtIndex:withObject:" : "removeObjectAtIndex:";
  const std::string prefix = "Parent " + describe(parentKey) + " of type " + kindName(**parent);
  // The remaining cases choose the error. A key with no integer form names only the keyed method.
  // An integer key on a parent that is not an array names both methods, so a string parent with
  // key "5" gets the second message.
  if (!integerKey(lastKey)) {
    return dozidiErrorWithDomain(kInconsistency, 0, prefix + " does not respond to \"" + keyedName + "\"");
  }
  foundation::Array* array = (*parent)->mutableArray();
  if (array == nullptr) {
    return dozidiErrorWithDomain(kInconsistency, 0,
                                 prefix + " does not respond to \"" + keyedName + "\" or \"" + indexedName + "\"");
  }
  // Array elements are only replaced in place: setting index 3 of a 3-element array is a range
  // error rather than an append.
  const std::optional<std::size_t> index = arrayIndex(lastKey, array->size());
  if (!index) {
    return dozidiErrorWithDomain("NSRangeException", 0,
                                 "index " + lastKey.description() + " beyond bounds of array " + describe(parentKey));
  }
  if (setting) {
    array->set(*index, std::move(object));
  } else {
    array->erase(*index);
  }
  return {};
}

}  // namespace

// Copies the value found. An empty deep key yields a copy of the root, and any missing step yields
// an empty Value.
Value dozidi_objectForDeepKey(const Value& root, const DozidiDeepKey& deepKey) {
  const Value* current = &root;
  for (const Value& key : deepKey) {
    if (const foundation::Dictionary* dictionary = current->dictionary()) {
      const std::optional<std::string> text = dictionaryKey(key);
      current = text ? dictionary->find(*text) : nullptr;
    } else if (const foundation::Array* array = current->array()) {
      const std::optional<std::size_t> index = arrayIndex(key, array->size());
      current = index ? array->at(*index) : nullptr;
    } else {
      current = nullptr;
    }
    if (current == nullptr) return Value();
  }
  return *current;
}

// Only reading strips leading slashes. The set and remove key-path forms split the path as given,
// so "/a" gives them an empty first key.
Value dozidi_objectForKeyPath(const Value& root, std::string_view keyPath) {
  while (!keyPath.empty() && keyPath.front() == '/') keyPath.remove_prefix(1);
  return dozidi_objectForDeepKey(root, splitKeyPath(keyPath));
}

foundation::Result<void> dozidi_setObjectForDeepKey(Value& root, Value object, const DozidiDeepKey& deepKey) {
  return change(root, deepKey, Change::Set, std::move(object));
}

foundation::Result<void> dozidi_setObjectForKeyPath(Value& root, Value object, std::string_view keyPath) {
  return change(root, splitKeyPath(keyPath), Change::Set, std::move(object));
}

foundation::Result<void> dozidi_removeObjectForDeepKey(Value& root, const DozidiDeepKey& deepKey) {
  return change(root, deepKey, Change::Remove, Value());
}

foundation::Result<void> dozidi_removeObjectForKeyPath(Value& root, std::string_view keyPath) {
  return change(root, splitKeyPath(keyPath), Change::Remove, Value());
}

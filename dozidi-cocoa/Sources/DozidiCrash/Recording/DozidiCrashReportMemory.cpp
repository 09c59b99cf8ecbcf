// What the report tells of the memory an address points at: objects, zombies and C strings.
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/detail/DozidiCrashReportSections.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dozidi-cocoa/Sources/DozidiCrash/Recording/DozidiCrashReport.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Monitors/DozidiCrashMonitor_Zombie.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashLogger.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashMemory.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashObjC.h"

namespace {

// Budget shared by one description and everything it nests: each object description costs one and
// each instance variable read costs one more, so a top object with 10 of them leaves 15 - 1 - 1 -
// 10 = 3 for the objects those variables point at.
constexpr int kDefaultMemorySearchDepth = 15;
// Bytes copied from an address to decide whether it holds a C string; a string found this way is
// written from this copy.
constexpr int kStringProbeSize = 500;
constexpr int kStringContentsSize = 200;
constexpr int kMaxIvarsWritten = 10;

// Class names whose objects are described without their contents; the whole list is replaced at
// once through g_doNotIntrospect.
struct DoNotIntrospectList {
  char** names;
  int count;
};
std::atomic<DoNotIntrospectList*> g_doNotIntrospect{nullptr};
// Addresses within kStringProbeSize of the top of the address space are refused so the copy range
// cannot wrap. All 500 bytes must copy, and the check is handed 4 and the probe size.
bool isValidString(std::uint64_t address, char* buffer) {
  if (address == 0 || address > UINTPTR_MAX - kStringProbeSize) return false;
  if (!dozidicrashmem_copySafely(reinterpret_cast<const void*>(address), buffer, kStringProbeSize)) return false;
  return dozidicrashstring_isNullTerminatedUTF8String(buffer, 4, kStringProbeSize);
}

// Linear search by exact name; a null name (an address of unknown type) never matches.
bool isRestrictedClass(const char* name) {
  const DoNotIntrospectList* list = g_doNotIntrospect.load();
  if (list == nullptr || name == nullptr) return false;
  for (int i = 0; i < list->count; ++i) {
    if (std::strcmp(name, list->names[i]) == 0) return true;
  }
  return false;
}

// The same tests writeMemoryContents later makes, in the same order, so only addresses that would
// produce more than "unknown" are written. Tagged pointers that fail validation are dropped before
// any object lookup.
bool isNotableAddress(std::uint64_t address) {
  if (address == 0) return false;
  if (dozidicrashobjc_isTaggedPointer(reinterpret_cast<const void*>(address)) &&
      !dozidicrashobjc_isValidTaggedPointer(reinterpret_cast<const void*>(address))) {
    return false;
  }
  if (dozidicrashzombie_className(reinterpret_cast<const void*>(address)) != nullptr) return true;
  if (dozidicrashobjc_objectType(reinterpret_cast<const void*>(address)) != DozidiCrashObjCTypeUnknown) return true;
  char buffer[kStringProbeSize];
  return isValidString(address, buffer);
}

// Declared ahead because the object writers below call back into it for pointer-typed values.
void writeMemoryContents(const DozidiCrashReportWriter* writer, const char* key, std::uint64_t address, int* limit);

// A tagged pointer has no instance variables to read, so only its payload is written.
void writeUnknownObjectContents(const DozidiCrashReportWriter* writer, const char* key, std::uint64_t address,
                                int* limit) {
  (*limit)--;
  const void* object = reinterpret_cast<const void*>(address);
  writer->beginObject(writer, key);
  if (dozidicrashobjc_isTaggedPointer(object)) {
    writer->addUIntegerElement(writer, "tagged_payload", dozidicrashobjc_taggedPointerPayload(object));
  } else {
    DozidiCrashObjCIvar ivars[kMaxIvarsWritten];
    // At most kMaxIvarsWritten variables are read; the budget drops by however many the class
    // lists, even those whose value then cannot be read.
    const int ivarCount = dozidicrashobjc_ivarList(dozidicrashobjc_isaPointer(object), ivars, kMaxIvarsWritten);
    *limit -= ivarCount;
    for (int i = 0; i < ivarCount; ++i) {
      const DozidiCrashObjCIvar& ivar = ivars[i];
      std::uint64_t value = 0;
      if (!dozidicrashobjc_ivarValue(object, ivar.index, &value)) continue;
      // Dispatch on the first character of the Objective-C type encoding: lowercase integers
      // signed, uppercase unsigned, then float, double, bool, and object, class, selector or char
      // pointers, which are described recursively. Other encodings, such as structs, are skipped.
      switch (ivar.type[0]) {
        case 'c': case 'i': case 's': case 'l': case 'q':
          writer->addIntegerElement(writer, ivar.name, static_cast<std::int64_t>(value));
          break;
        case 'C': case 'I': case 'S': case 'L': case 'Q':
          writer->addUIntegerElement(writer, ivar.name, value);
          break;
        case 'f': {
          float floatValue;
          // A float's bits are taken from the low 32 bits of the value read.
          const auto bits = static_cast<std::uint32_t>(value);
          std::memcpy(&floatValue, &bits, sizeof(floatValue));
          writer->addFloatingPointElement(writer, ivar.name, floatValue);
          break;
        }
        case 'd': {
          double doubleValue;
          std::memcpy(&doubleValue, &value, sizeof(doubleValue));
          writer->addFloatingPointElement(writer, ivar.name, doubleValue);
          break;
        }
        case 'B': writer->addBooleanElement(writer, ivar.name, value != 0); break;
        case '@': case '#': case ':': case '*':
          writeMemoryContents(writer, ivar.name, value, limit);
          break;
        default: break;
      }
    }
  }
  writer->endContainer(writer);
}

// Strings are cut to fit the 200-byte buffer; arrays show only their first element. Every nested
// description here first needs limit >= 1, which is what ends the recursion once the budget runs
// out.
void writeObjectContents(const DozidiCrashReportWriter* writer, std::uint64_t address, int* limit) {
  const void* object = reinterpret_cast<const void*>(address);
  char buffer[kStringContentsSize];
  switch (dozidicrashobjc_objectClassType(object)) {
    case DozidiCrashObjCClassTypeString:
      if (dozidicrashobjc_copyStringContents(object, buffer, sizeof(buffer)) >= 0) {
        writer->addStringElement(writer, "value", buffer);
      }
      break;
    case DozidiCrashObjCClassTypeDate:
      writer->addFloatingPointElement(writer, "value", dozidicrashobjc_dateContents(object));
      break;
    case DozidiCrashObjCClassTypeNumber:
      writer->addFloatingPointElement(writer, "value", dozidicrashobjc_numberAsFloat(object));
      break;
    case DozidiCrashObjCClassTypeArray:
      if (*limit >= 1) {
        const void* first = nullptr;
        if (dozidicrashobjc_arrayContents(object, &first, 1) == 1) {
          writeMemoryContents(writer, "first_object", reinterpret_cast<std::uintptr_t>(first), limit);
        }
      }
      break;
    default:
      if (*limit >= 1) writeUnknownObjectContents(writer, "ivars", address, limit);
      break;
  }
}

// Charges the budget before writing, but never checks it itself: callers that nest decide whether
// there is budget left.
void writeMemoryContents(const DozidiCrashReportWriter* writer, const char* key, std::uint64_t address, int* limit) {
  (*limit)--;
  const void* object = reinterpret_cast<const void*>(address);
  writer->beginObject(writer, key);
  writer->addUIntegerElement(writer, "address", address);
  if (const char* zombieClassName = dozidicrashzombie_className(object)) {
    writer->addStringElement(writer, "last_deallocated_obj", zombieClassName);
  }
  const DozidiCrashObjCType type = dozidicrashobjc_objectType(object);
  // The class name is only asked for once the address is known to be an Objective-C block, class
  // or object.
  const char* className = type == DozidiCrashObjCTypeUnknown ? nullptr : dozidicrashobjc_objectClassName(object);
  if (type == DozidiCrashObjCTypeBlock) {
    writer->addStringElement(writer, "type", "objc_block");
    writer->addStringElement(writer, "class", className);
  } else if (type == DozidiCrashObjCTypeClass) {
    writer->addStringElement(writer, "type", "objc_class");
    writer->addStringElement(writer, "class", dozidicrashobjc_className(object));
  } else if (type == DozidiCrashObjCTypeObject && !isRestrictedClass(className)) {
    writer->addStringElement(writer, "type", "objc_object");
    writer->addStringElement(writer, "class", className);
    writeObjectContents(writer, address, limit);
  } else {
    char buffer[kStringProbeSize];
    if (address == 0) {
      writer->addStringElement(writer, "type", "null_pointer");
    } else if (isValidString(address, buffer)) {
      writer->addStringElement(writer, "type", "string");
      writer->addStringElement(writer, "value", buffer);
    } else {
      writer->addStringElement(writer, "type", "unknown");
    }
  }
  writer->endContainer(writer);
}

}  // namespace

namespace detail {

// Nothing is written for an address that is not notable; each call starts with a fresh budget of
// 15.
void writeMemoryContentsIfNotable(const DozidiCrashReportWriter* writer, const char* key, std::uint64_t address) {
  if (!isNotableAddress(address)) return;
  int limit = kDefaultMemorySearchDepth;
  writeMemoryContents(writer, key, address, &limit);
}

// The first "0x" followed by hexadecimal digits in `text`, described as "referenced_object".
void writeAddressReferencedByString(const DozidiCrashReportWriter* writer, const char* key, const char* text) {
  // The first hexadecimal value found is described even when it points at nothing notable, giving
  // "unknown" in that case.
  if (text == nullptr) return;
  std::uint64_t address = 0;
  if (dozidicrashstring_extractHexValue(text, static_cast<int>(std::strlen(text)), &address)) {
    int limit = kDefaultMemorySearchDepth;
    writeMemoryContents(writer, key, address, &limit);
  }
}

}  // namespace detail

// A null array or a length below 1 clears the list. When allocation fails the old list stays in
// place and the call logs and returns.
void dozidicrashreport_setDoNotIntrospectClasses(const char** doNotIntrospectClasses, int length) {
  DoNotIntrospectList* newList = nullptr;
  if (doNotIntrospectClasses != nullptr && length >= 1) {
    newList = static_cast<DoNotIntrospectList*>(std::malloc(sizeof(DoNotIntrospectList)));
    char** names = static_cast<char**>(std::calloc(static_cast<std::size_t>(length), sizeof(char*)));
    if (newList == nullptr || names == nullptr) {
      DOZIDICRASHLOG_ERROR("Could not allocate memory");
      std::free(newList);
      std::free(names);
      return;
    }
    // The names are copied, so the caller's strings need not outlive this call.
    for (int i = 0; i < length; ++i) names[i] = strdup(doNotIntrospectClasses[i]);
    newList->names = names;
    newList->count = length;
  }
  // exchange publishes the new list and hands back the old one in one step, so only this caller
  // frees the old list.
  if (DoNotIntrospectList* oldList = g_doNotIntrospect.exchange(newList)) {
    for (int i = 0; i < oldList->count; ++i) std::free(oldList->names[i]);
    std::free(oldList->names);
    std::free(oldList);
  }
}


/*
 * Keeps a process-wide registry of classes, each held in a ClassStorage that owns its class
 * record, metaclass, instance-variable tables and the strings they point into, stored by name and
 * also in definition order. Every instance variable is an 8-byte slot placed after the
 * superclass's slots, or after the first word for a root class, which holds the class pointer. The
 * lookup, define and make functions first call builtIns(), so the built-in classes exist before
 * any other work. Objects are zeroed heap blocks; disposing one runs the nearest dealloc found up
 * the superclass chain, and the make helpers fill slots by name.
 */
#include "platform/runtime/ObjectRuntime.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/foundation/NeverDestroyed.h"
#include "platform/runtime/detail/ClassStorage.h"

namespace runtime {

namespace detail {

// The code here takes this lock around every read or change of registry() and the registration
// order.
std::mutex& registryMutex() {
  static foundation::NeverDestroyed<std::mutex> mutex;
  return *mutex;
}

// The transparent std::less<> lets find take a string_view (see objc_getClass) without building a
// std::string.
std::map<std::string, ClassStorage*, std::less<>>& registry() {
  static foundation::NeverDestroyed<std::map<std::string, ClassStorage*, std::less<>>> classes;
  return *classes;
}

namespace {
// The map is sorted by name, so the order in which classes were defined is kept separately.
std::vector<ClassStorage*>& mutableRegistrationOrder() {
  static foundation::NeverDestroyed<std::vector<ClassStorage*>> order;
  return *order;
}
}  // namespace

const std::vector<ClassStorage*>& registrationOrder() { return mutableRegistrationOrder(); }

// dladdr1 with RTLD_DL_LINKMAP yields the link_map of the loaded object holding the address; an
// address in no loaded object gives an empty path.
std::string imagePathOf(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  if (::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) return {};
  if (map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0') return map->l_name;
  // The main program: the loader knows it by no name (dladdr would give argv[0]).
  char path[4096];
  // readlink does not add a terminator, so the string is built from the returned length; a path
  // longer than 4095 bytes is cut short.
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return info.dli_fname != nullptr ? info.dli_fname : "";
  return std::string(path, static_cast<std::size_t>(n));
}

const std::string& runtimeImagePath() {
  // The address of this static lies inside the image that holds this code, so the path names the
  // runtime's own image, worked out once.
  static const int anchor = 0;
  static const foundation::NeverDestroyed<std::string> path(imagePathOf(&anchor));
  return *path;
}

}  // namespace detail

namespace {

using detail::ClassStorage;
using detail::registry;
using detail::registryMutex;

// Root classes start their slots at this offset, leaving the first word for isa, which
// class_createInstance sets.
constexpr std::uint32_t kWordSize = 8;

void freeObject(id self) { std::free(self); }

}  // namespace

// Expects the caller to hold registryMutex and returns nullptr when the name is taken. Example:
// NSString under NSObject (size 8) gets _length at offset 8 and _bytes at 16, for an instance size
// of 24.
detail::ClassStorage* detail::defineLocked(const char* name, Class superclass,
                                           std::initializer_list<std::pair<const char*, const char*>> ivars,
                                           std::string imagePath) {
  auto& classes = registry();
  if (classes.contains(name)) return nullptr;
  auto* storage = new ClassStorage();
  storage->name = name;
  std::uint32_t size = superclass != nullptr ? superclass->instanceSize : kWordSize;
  storage->offsets.reserve(ivars.size());
  for (const auto& [ivarName, type] : ivars) {
    storage->offsets.push_back(static_cast<std::int32_t>(size));
    storage->ivarNames.emplace_back(ivarName);
    storage->ivarTypes.emplace_back(type);
    size += kWordSize;
  }
  // The entries are built only after every push_back, because growing ivarNames can move its
  // strings and change the c_str() pointers stored here.
  for (std::size_t i = 0; i < storage->offsets.size(); ++i) {
    storage->ivars.push_back({&storage->offsets[i], storage->ivarNames[i].c_str(), storage->ivarTypes[i].c_str(),
                              kWordSize, kWordSize});
  }
  storage->ivarList = {sizeof(objc_ivar), static_cast<std::uint32_t>(storage->ivars.size()), storage->ivars.data()};

  objc_class& meta = storage->meta;
  // The metaclass is its own isa, and its superclass is the superclass's metaclass.
  meta.isa = &meta;
  meta.superclass = superclass != nullptr ? superclass->isa : nullptr;
  meta.magic = kClassMagic;
  meta.flags = kClassFlagMeta | (superclass == nullptr ? kClassFlagRoot : 0);
  meta.name = storage->name.c_str();
  storage->imagePath = std::move(imagePath);
  meta.imagePath = storage->imagePath.c_str();

  objc_class& cls = storage->cls;
  cls.isa = &meta;
  cls.superclass = superclass;
  cls.magic = kClassMagic;
  cls.flags = superclass == nullptr ? kClassFlagRoot : 0;
  cls.instanceSize = size;
  cls.name = storage->name.c_str();
  // A null list lets object_ivarStorage skip classes without slots.
  cls.ivars = storage->ivars.empty() ? nullptr : &storage->ivarList;
  // Only root classes get a dealloc; subclasses leave it null so that object_dispose finds an
  // ancestor's.
  cls.dealloc.store(superclass == nullptr ? freeObject : nullptr);
  cls.imagePath = storage->imagePath.c_str();
  classes.emplace(storage->name, storage);
  mutableRegistrationOrder().push_back(storage);
  return storage;
}

namespace {

// Stamps each class defined through this file with the runtime's own image path.
Class defineLocked(const char* name, Class superclass, std::initializer_list<std::pair<const char*, const char*>> ivars) {
  ClassStorage* storage = detail::defineLocked(name, superclass, ivars, detail::runtimeImagePath());
  return storage != nullptr ? &storage->cls : nullptr;
}

// Strings and arrays own their storage: their dealloc frees it, then the object.
void deallocOwnedStorage(id self) {
  // A class has at most one of these slots; the lookup gives nullptr for the other, which is then
  // skipped.
  for (const char* name : {"_bytes", "_items"}) {
    if (void** storage = static_cast<void**>(object_ivarStorage(self, name))) {
      std::free(*storage);
      *storage = nullptr;
    }
  }
  freeObject(self);
}

struct BuiltIns {
  Class object;
  Class proxy;
  Class string;
  Class number;
  Class date;
  Class array;
  Class exception;
};

const BuiltIns& builtIns() {
  // Defined on first call only, under the registry lock; objc_getClass and objc_defineClass call
  // this before taking that lock, since doing so while holding it would block on the same mutex.
  static const foundation::NeverDestroyed<BuiltIns> classes([] {
    std::lock_guard<std::mutex> lock(registryMutex());
    BuiltIns b{};
    b.object = defineLocked("NSObject", nullptr, {});
    b.proxy = defineLocked("NSProxy", nullptr, {});
    b.string = defineLocked("NSString", b.object, {{"_length", "Q"}, {"_bytes", "*"}});
    b.number = defineLocked("NSNumber", b.object, {{"_value", "d"}});
    b.date = defineLocked("NSDate", b.object, {{"_time", "d"}});
    b.array = defineLocked("NSArray", b.object, {{"_count", "Q"}, {"_items", "^@"}});
    b.exception = defineLocked("NSException", b.object, {{"name", "@"}, {"reason", "@"}});
    // Registered so objc_getClass can find it, but not kept in BuiltIns.
    defineLocked("NSBlock", b.object, {});
    // Set after definition, replacing the freeObject these classes would otherwise inherit from
    // NSObject.
    b.string->dealloc.store(deallocOwnedStorage);
    b.array->dealloc.store(deallocOwnedStorage);
    return b;
  }());
  return *classes;
}

template <typename T>
void setIvar(id object, const char* name, T value) {
  // Copies the value's bytes into the named slot; every use here writes at most 8 bytes into an
  // 8-byte slot.
  std::memcpy(object_ivarStorage(object, name), &value, sizeof(value));
}

}  // namespace

Class objc_getClass(const char* name) {
  builtIns();
  std::lock_guard<std::mutex> lock(registryMutex());
  auto found = registry().find(std::string_view(name));
  return found != registry().end() ? &found->second->cls : nullptr;
}

Class objc_defineClass(const char* name, Class superclass, std::initializer_list<std::pair<const char*, const char*>> ivars) {
  builtIns();
  std::lock_guard<std::mutex> lock(registryMutex());
  return defineLocked(name, superclass, ivars);
}

const char* class_getName(Class cls) { return cls != nullptr ? cls->name : nullptr; }
Class class_getSuperclass(Class cls) { return cls != nullptr ? cls->superclass : nullptr; }
// Swaps atomically and returns the previous dealloc, so a replacement can chain to it.
DeallocIMP class_replaceDealloc(Class cls, DeallocIMP dealloc) { return cls->dealloc.exchange(dealloc); }

id class_createInstance(Class cls) {
  // calloc leaves every slot zero; on allocation failure the result is nullptr.
  auto* object = static_cast<id>(std::calloc(1, cls->instanceSize));
  if (object != nullptr) object->isa = cls;
  return object;
}

void object_dispose(id object) {
  if (object == nullptr) return;
  // Only the first dealloc found runs: for an NSString its deallocOwnedStorage runs, and
  // NSObject's freeObject is reached only through it.
  for (Class c = object->isa; c != nullptr; c = c->superclass) {
    if (DeallocIMP dealloc = c->dealloc.load()) return dealloc(object);
  }
}

Class object_getClass(id object) { return object != nullptr ? object->isa : nullptr; }
const char* object_getClassName(id object) { return class_getName(object_getClass(object)); }

void* object_ivarStorage(id object, const char* name) {
  // The object's own class is searched before its ancestors, so a slot name in a subclass hides
  // the same name higher up; a null object or unknown name gives nullptr.
  for (Class c = object_getClass(object); c != nullptr; c = c->superclass) {
    if (c->ivars == nullptr) continue;
    for (std::uint32_t i = 0; i < c->ivars->count; ++i) {
      const objc_ivar& ivar = c->ivars->entries[i];
      if (std::strcmp(ivar.name, name) == 0) return reinterpret_cast<char*>(object) + *ivar.offset;
    }
  }
  return nullptr;
}

Class NSObjectClass() { return builtIns().object; }
Class NSProxyClass() { return builtIns().proxy; }

id makeString(const std::string& text) {
  id string = class_createInstance(builtIns().string);
  char* bytes = static_cast<char*>(std::malloc(text.size() + 1));
  // Copies the terminating null too, while _length counts only the bytes before it.
  std::memcpy(bytes, text.c_str(), text.size() + 1);
  setIvar<std::uint64_t>(string, "_length", text.size());
  setIvar<char*>(string, "_bytes", bytes);
  return string;
}

id makeNumber(double value) {
  id number = class_createInstance(builtIns().number);
  setIvar(number, "_value", value);
  return number;
}

id makeDate(double timeIntervalSinceReferenceDate) {
  id date = class_createInstance(builtIns().date);
  setIvar(date, "_time", timeIntervalSinceReferenceDate);
  return date;
}

id makeArray(const std::vector<id>& elements) {
  id array = class_createInstance(builtIns().array);
  // One extra zeroed entry leaves a null after the last element; the array frees only this block
  // on dealloc, not the elements.
  auto* items = static_cast<id*>(std::calloc(elements.size() + 1, sizeof(id)));
  for (std::size_t i = 0; i < elements.size(); ++i) items[i] = elements[i];
  setIvar<std::uint64_t>(array, "_count", elements.size());
  setIvar<id*>(array, "_items", items);
  return array;
}

id makeExceptionObject(const std::string& name, const std::string& reason) {
  id exception = class_createInstance(builtIns().exception);
  setIvar<id>(exception, "name", makeString(name));
  setIvar<id>(exception, "reason", makeString(reason));
  return exception;
}

}  // namespace runtime

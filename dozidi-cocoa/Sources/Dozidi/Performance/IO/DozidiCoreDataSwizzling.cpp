/*
 * Routes every fetch and save of NSManagedObjectContext through a swappable middleware. The first
 * start replaces the two instance methods with blocks, and each block hands the middleware the
 * call together with a callback that runs the original implementation. With no middleware set, a
 * call goes straight to the original. The singleton keeps the middleware behind a lock, so start
 * and stop can swap it while hooked calls run on other threads. Stop only clears the middleware
 * and leaves the methods replaced, so later calls pass through unchanged.
 */
#include "dozidi-cocoa/Sources/Dozidi/Performance/IO/DozidiCoreDataSwizzling.h"

#include "dozidi-cocoa/Sources/Dozidi/Performance/IO/DozidiCoreDataMiddleware.h"
#include "dozidi-cocoa/Sources/Dozidi/Swizzling/DozidiSwizzle.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NeverDestroyed.h"

using coredata::ManagedObjects;
using coredata::NSFetchRequest;
using coredata::NSManagedObjectContext;
using foundation::Error;
using runtime::Object;

namespace {

using FetchSignature = std::optional<ManagedObjects>(const NSFetchRequest&, Error*);
using SaveSignature = bool(Error*);

// Only the addresses of these two bytes are used, one as the key of each replacement, so the two
// replacements have distinct keys; their values are never read.
char kFetchKey;
char kSaveKey;

void replaceMethods() {
  const auto cls = runtime::classOf<NSManagedObjectContext>();
  using Info = std::shared_ptr<DozidiSwizzleInfo>;
  DozidiSwizzle::swizzleInstanceMethod(
      NSManagedObjectContext::executeFetchRequestErrorSelector(), cls, [](const Info& info) {
        return runtime::imp_implementationWithBlock<FetchSignature>(
            [info](Object* self, const NSFetchRequest& request, Error* error) -> std::optional<ManagedObjects> {
              auto callOriginal = [&](Error* e) -> std::optional<ManagedObjects> {
                // When no original implementation is recorded, the fetch yields no objects, just
                // as a failed fetch does.
                if (const auto* imp = info->getOriginalImplementationAs<FetchSignature>()) return imp->call(self, request, e);
                return std::nullopt;
              };
              // The middleware is read again on every call, so a start or stop takes effect on the
              // next fetch, even one already under way on another thread.
              auto middleware = DozidiCoreDataSwizzling::sharedInstance()->middleware();
              if (!middleware) return callOriginal(error);
              return middleware->managedObjectContext(*static_cast<NSManagedObjectContext*>(self), request, error,
                                                      callOriginal);
            });
      }, DozidiSwizzleModeOncePerClassAndSuperclasses, &kFetchKey);
  DozidiSwizzle::swizzleInstanceMethod(
      NSManagedObjectContext::saveSelector(), cls, [](const Info& info) {
        return runtime::imp_implementationWithBlock<SaveSignature>([info](Object* self, Error* error) {
          auto callOriginal = [&](Error* e) {
            const auto* imp = info->getOriginalImplementationAs<SaveSignature>();
            // When no original implementation is recorded, the save reports false.
            return imp && imp->call(self, e);
          };
          auto middleware = DozidiCoreDataSwizzling::sharedInstance()->middleware();
          if (!middleware) return callOriginal(error);
          return middleware->managedObjectContext(*static_cast<NSManagedObjectContext*>(self), error, callOriginal);
        });
      }, DozidiSwizzleModeOncePerClassAndSuperclasses, &kSaveKey);
}

}  // namespace

std::shared_ptr<DozidiCoreDataSwizzling> DozidiCoreDataSwizzling::sharedInstance() {
  // Never destroyed: swizzled methods reach it from any thread, also from threads that still
  // finish work while the process exits and runs its static destructors.
  static const foundation::NeverDestroyed<std::shared_ptr<DozidiCoreDataSwizzling>> instance(
      std::make_shared<DozidiCoreDataSwizzling>());
  return *instance;
}

void DozidiCoreDataSwizzling::startWithMiddleware(std::shared_ptr<DozidiCoreDataMiddleware> middleware) {
  static std::once_flag replaced;
  // Methods are replaced once per process; a second start only swaps the middleware, and a start
  // after stop reinstalls one without replacing the methods again.
  std::call_once(replaced, replaceMethods);
  std::lock_guard guard(lock_);
  middleware_ = std::move(middleware);
}

void DozidiCoreDataSwizzling::stop() {
  std::lock_guard guard(lock_);
  middleware_.reset();
}

std::shared_ptr<DozidiCoreDataMiddleware> DozidiCoreDataSwizzling::middleware() const {
  std::lock_guard guard(lock_);
  return middleware_;
}

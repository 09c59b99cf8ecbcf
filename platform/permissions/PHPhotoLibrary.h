#pragma once
#include <cstdint>

namespace permissions {

/// Whether the program may read the user's photo library, in the platform's values.
enum class PHAuthorizationStatus : std::int64_t {
  NotDetermined = 0,
  Restricted = 1,
  Denied = 2,
  Authorized = 3,
  Limited = 4,
};

/// The photo library's authorization. A Linux desktop keeps no such permission (photos are plain
/// files), so it is never determined.
class PHPhotoLibrary {
 public:
  static PHAuthorizationStatus authorizationStatus() { return PHAuthorizationStatus::NotDetermined; }
};

}  // namespace permissions

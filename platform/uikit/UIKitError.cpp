/*
 * Turns a toolkit error code into a foundation error in the toolkit's domain. The description is a
 * fixed phrase for the code, then a colon, then the caller's detail. The error's numeric code is
 * the enum's own value.
 */
#include "platform/uikit/UIKitError.h"

namespace uikit {

foundation::Error makeUIKitError(UIKitError code, const std::string& detail) {
  std::string what;
  // Every enumerator has its own case. A value outside the enum leaves `what` empty, so the
  // description then starts with ": ".
  switch (code) {
    case UIKitError::VisualFormatSyntax: what = "cannot parse visual format"; break;
    case UIKitError::VisualFormatUnknownView: what = "cannot find view of visual format"; break;
    case UIKitError::VisualFormatUnknownMetric: what = "cannot find metric of visual format"; break;
    case UIKitError::ArchiveNotFound: what = "archive not found"; break;
    case UIKitError::ArchiveMalformed: what = "malformed archive"; break;
    case UIKitError::ArchiveUnknownClass: what = "unknown class in archive"; break;
    case UIKitError::ArchiveUnknownProperty: what = "unknown attribute or outlet in archive"; break;
    case UIKitError::ArchiveUnknownObject: what = "outlet to a missing object in archive"; break;
    case UIKitError::ArchiveBadValue: what = "bad value in archive"; break;
    case UIKitError::StoryboardUnknownIdentifier: what = "unknown storyboard identifier"; break;
    case UIKitError::ImageUnsupportedFormat: what = "cannot decode image: not a PNG or JPEG file"; break;
    case UIKitError::ImageDecoding: what = "cannot decode image"; break;
    case UIKitError::ImageTooLarge: what = "cannot decode image: too large"; break;
    case UIKitError::ImageEncoding: what = "cannot encode image"; break;
    case UIKitError::Drawing: what = "cannot draw"; break;
    case UIKitError::ShareFailed: what = "cannot share"; break;
    case UIKitError::PageFailed: what = "cannot show the page"; break;
  }
  // For example, ImageTooLarge with detail "4096x4096" gives code 22 and the description "cannot
  // decode image: too large: 4096x4096".
  return foundation::Error::withDescription(kUIKitErrorDomain, static_cast<std::int64_t>(code), what + ": " + detail);
}

}  // namespace uikit

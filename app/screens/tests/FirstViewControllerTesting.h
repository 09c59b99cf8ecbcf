#pragma once
// The main screen's seam for tests: defined with FirstViewController, declared only here.

#include <functional>

namespace fendrel {

/// Replaces what showExtensionDisabledBanner does (an empty one restores the default), so a test
/// sees the call and can run the banner's "Tutorial" action itself.
void setExtensionDisabledBannerPresenterForTesting(std::function<void(std::function<void()> openTutorial)> presenter);

}  // namespace fendrel

#pragma once
// The content-blocker manager's seam for tests: defined with ContentBlockerManager, declared only here.

namespace browser {

/// A reload's extension host that answered may still run for a while, sending its crash
/// reporter's session into the device root, held to the reload's time limit. Waits up to
/// `timeoutSeconds` until every such host has ended; true when none is left. Any thread.
bool waitForExtensionHostsToEndForTesting(double timeoutSeconds);

}  // namespace browser

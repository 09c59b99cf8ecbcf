#pragma once
// The downloader's seam for tests: defined with CloudObjectDownloader, declared only here.

namespace fendrel {

/// Downloads started whose downloader is not yet let go (the session lets it go once the task
/// has ended); those waiting for their turn are not counted. Any thread. At zero, every report
/// of the downloads started so far is on the main queue.
int downloadsUnderwayForTesting();

}  // namespace fendrel

#pragma once
// The app-start tracker's seams for tests: defined with DozidiAppStartTracker, declared only here.

/// Replaces the prewarm flag that the process environment gave when the library loaded.
void setAppStartActivePrewarmForTesting(bool value);
/// Lets the next start measure again in this process.
void resetAppStartMeasuredOnceForTesting();

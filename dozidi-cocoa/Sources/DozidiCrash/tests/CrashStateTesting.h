#pragma once
// The application-state monitor's seam for tests: defined with it, declared only here.

/// Replaces the source of "now" (seconds since 1970); null restores the system clock. The
/// function must be safe to call during a crash.
void dozidicrashstate_setTimeSourceForTesting(double (*now)());

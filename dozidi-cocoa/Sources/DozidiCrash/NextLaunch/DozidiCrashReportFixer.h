#pragma once
#include <optional>
#include <string>
#include <string_view>

/// Turns a stored crash report into the text the reader decodes: the report re-encoded with
/// pretty printing, its integer report timestamps ("report"."timestamp", also inside
/// "recrash_report") written as UTC date text "YYYY-MM-DDTHH:MM:SSZ". Runs at next launch.
/// Why a stored report gives no text to decode: `reason`, a clause about the report ("it is
/// empty"), and whether the report was cut short before it said anything (empty, or ended before
/// its "report" section did), as a writer that met a full disk leaves it.
struct DozidiCrashReportFixupFailure {
  std::string reason;
  bool cutShort = false;
};

/// A report cut short (its writer met a full disk, or was killed) is kept once its "report"
/// section is whole: what it holds is closed, and a top-level section "incomplete" is added with
/// "lost" false and "length", the bytes that were stored.
/// None (logged) when the report is empty, cut short before its "report" section ended, cannot be
/// decoded or nests deeper than 100 containers; `failure`, when given, then receives why.
std::optional<std::string> dozidicrashcrf_fixupCrashReport(std::string_view crashReport,
                                                           DozidiCrashReportFixupFailure* failure = nullptr);

/// The top-level section of a report that the next launch found damaged: "lost" (true when
/// nothing of the crash could be read, and "reason" then says why), "length" (the bytes stored).
inline constexpr const char* kDozidiCrashIncompleteKey = "incomplete";

#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "dozidi-cocoa/Sources/DozidiCrash/Recording/DozidiCrashReportPaths.h"

/// The store of crash reports: one JSON file per report in the reports directory, named
/// "<app>-report-<id as 16 hex digits>.json", with an optional "<…>-attachments" directory beside
/// it. IDs grow over time: a process starts above every stored ID and above its start time, so
/// a new report never takes the name of a stored one and the lowest IDs are the oldest reports.
/// The names, and the next name a crash takes, are in Recording/DozidiCrashReportPaths.h.

/// Keeps the app name and the reports path, creates the directory, prunes it to the maximum
/// count and seeds the ID counter. Runs at install, before any report is written.
void dozidicrashstore_initialize(const char* appName, const char* reportsPath);

/// The number of stored reports.
int dozidicrashstore_getReportCount();
/// Fills `reportIDs` with up to `capacity` stored report IDs in ascending order; returns how many.
int dozidicrashstore_getReportIDs(std::int64_t* reportIDs, int capacity);
/// The report's text (its last 2,000,000 bytes when it is larger), or none.
std::optional<std::string> dozidicrashstore_readReport(std::int64_t reportID);

/// Deletes everything inside the reports directory, keeping the directory.
void dozidicrashstore_deleteAllReports();
/// Deletes one report and its attachments directory; a missing report is logged.
void dozidicrashstore_deleteReportWithID(std::int64_t reportID);
void dozidicrashstore_setMaxReportCount(int maxReportCount);

#pragma once
// The names of crash report files, and the ID counter a crash takes the next name from. The
// report store (NextLaunch/DozidiCrashReportStore.h) sets the names at install and lists, reads
// and deletes the files these name.
#include <cstdint>

/// Size of every path buffer the store fills.
constexpr int kDozidiCrashStorePathSize = 500;

/// Runs during a crash: no allocation, no locks.
/// Takes the next report ID and formats its path into `pathBuffer` (kDozidiCrashStorePathSize
/// bytes). An ID whose file already exists (another process of the same app) is skipped. The
/// path is empty when the reports path is too long for the buffer.
void dozidicrashstore_getNextCrashReportPath(char* pathBuffer);

/// Runs during a crash: no allocation, no locks.
void dozidicrashstore_getAttachmentsPath(std::int64_t reportID, char* pathBuffer);
/// Runs during a crash: no allocation, no locks.
/// The attachments path of the report at `reportPath` (ID 0 when the path is not a report's).
void dozidicrashstore_getAttachmentsPathFromReport(const char* reportPath, char* pathBuffer);

/// Keeps the app name and the reports path that every report name is made of; false (logged)
/// when the longest of those names would not fit a path buffer, and then no report path is handed
/// out. Normal time, at install, before any report is written.
bool dozidicrashstore_setNames(const char* appName, const char* reportsPath);
/// The reports path kept by `dozidicrashstore_setNames`.
const char* dozidicrashstore_reportsPath();
/// The next report ID handed out is `seed`. Normal time, at install.
void dozidicrashstore_seedReportIDs(std::uint64_t seed);
/// The path of the report with `reportID` into `pathBuffer` (kDozidiCrashStorePathSize bytes).
/// Runs during a crash: no allocation, no locks.
void dozidicrashstore_formatReportPath(std::int64_t reportID, char* pathBuffer);
/// The ID of a report file's name ("<app>-report-<hex ID>.json"), 0 for any other name.
std::int64_t dozidicrashstore_reportIDFromFileName(const char* name);

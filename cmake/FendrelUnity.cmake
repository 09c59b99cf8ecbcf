# Unity builds: each library's sources are compiled a batch at a time, as one translation unit, so
# that the heavy headers every file shares are parsed once per batch rather than once per file.
# This is most of the build's cost. A file whose file-local names (anonymous namespaces, statics)
# clash with a neighbour's is compiled on its own instead; the list is here, in one place.

# fendrel_compile_alone(<target> <files relative to the project's root...>)
function(fendrel_compile_alone target)
  if(NOT TARGET ${target})
    return()
  endif()
  list(TRANSFORM ARGN PREPEND "${PROJECT_SOURCE_DIR}/")
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target}
    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

set(crash "dozidi-cocoa/Sources/DozidiCrash/Recording")
set(nextLaunch "dozidi-cocoa/Sources/DozidiCrash/NextLaunch")
fendrel_compile_alone(fendrel_dozidi_crash
  ${nextLaunch}/DozidiCrashReportFixer.cpp
  ${nextLaunch}/DozidiCrashJSONCodec.cpp
  ${crash}/Monitors/DozidiCrashMonitor_AppState.cpp
  ${crash}/Monitors/DozidiCrashMonitor_CPPException.cpp
  ${crash}/Monitors/DozidiCrashMonitor_MachException.cpp
  ${crash}/Monitors/DozidiCrashMonitor_NSException.cpp
  ${crash}/Monitors/DozidiCrashMonitor_Signal.cpp
  ${crash}/Monitors/DozidiCrashMonitor_System.cpp
  ${crash}/Monitors/DozidiCrashMonitor_User.cpp
  ${crash}/Monitors/DozidiCrashMonitor_Zombie.cpp)
set(reporter "dozidi-cocoa/Sources/Dozidi")
fendrel_compile_alone(fendrel_dozidi
  ${reporter}/Integrations/DozidiCrashDefaultBinaryImageProvider.cpp
  ${reporter}/Integrations/DozidiCrashReportConverter.cpp
  ${reporter}/Performance/IO/DozidiCoreDataSwizzling.cpp
  ${reporter}/Performance/IO/DozidiNSDataTracker.cpp
  ${reporter}/Performance/Profiling/DozidiSamplingProfilerBackend.cpp
  ${reporter}/Tools/DozidiInstallation.cpp
  ${reporter}/Protocol/DozidiEvent.cpp
  ${reporter}/Tools/DozidiCurrentDate.cpp
  ${reporter}/Tools/DozidiLog.cpp)
fendrel_compile_alone(fendrel_rule_compiler app/core/RuleCompiler/RuleCompiler.cpp)
fendrel_compile_alone(fendrel_foundation
  platform/foundation/PropertyListSerialization.cpp
  platform/foundation/ShutdownWork.cpp
  platform/foundation/URL.cpp)
fendrel_compile_alone(fendrel_browser platform/browser/detail/RuleCompilerProcess.cpp)
fendrel_compile_alone(fendrel_core app/core/Singleton.cpp)
fendrel_compile_alone(fendrel_screens app/screens/WhitelistViewController.cpp)
fendrel_compile_alone(fendrel_kernel platform/kernel/ThreadSuspension.cpp)

# Helpers shared by every module's CMakeLists.txt.

# GoogleTest exits 0 when its filter or shard selects no test at all: a part whose filter no longer
# names a test, or a suite whose tests were all left out, would pass without testing anything.
set(_fendrel_no_test_ran "\\[==========\\] Running 0 tests from 0 test suites")

# fendrel_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [SHARDS <n>]
#                  [PARTS <part>=<filter>...])
# Builds one GoogleTest executable and registers it with CTest. Default label: unit, for an
# in-process test that finishes in about a second; a test that starts other programs is labelled
# external, one that takes several seconds slow (see the README).
function(fendrel_add_test name)
  if(NOT FENDREL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SHARDS" "SOURCES;LIBS;LABELS;PARTS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  # A test's own code is compiled unoptimised: optimising the test macros' expansions costs more
  # than half of each test's compile time and gains nothing, while the code under test, in the
  # libraries, keeps the build's optimisation.
  target_compile_options(${name} PRIVATE -O0)
  if(TARGET fendrel_test_pch)
    target_compile_options(${name} PRIVATE -pthread)
    target_precompile_headers(${name} REUSE_FROM fendrel_test_pch)
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  # CTest starts the costliest tests first, so that a slow one does not begin last and hold the run.
  set(cost 1)
  if("slow" IN_LIST ARG_LABELS)
    set(cost 100)
  endif()
  if(ARG_PARTS)
    _fendrel_add_test_parts(${name} "${ARG_LABELS}" ${cost} ${ARG_PARTS})
    return()
  endif()
  if(NOT ARG_SHARDS)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 300 COST ${cost}
      FAIL_REGULAR_EXPRESSION "${_fendrel_no_test_ran}")
    return()
  endif()
  # A long suite runs as SHARDS tests (<name>.shard<i>), each taking its share of the cases through
  # GoogleTest's sharding, so that they run in parallel.
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(index RANGE ${last})
    add_test(NAME ${name}.shard${index} COMMAND ${name})
    set_tests_properties(${name}.shard${index} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 300 COST ${cost}
      FAIL_REGULAR_EXPRESSION "${_fendrel_no_test_ran}" ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${index}")
  endforeach()
endfunction()

# A long suite whose cases differ much in length runs as PARTS tests (<name>.<part>), each running
# the cases its GoogleTest filter names, so that the parts can be chosen by measured time rather
# than by count. Filters are positive patterns; the part whose filter is "*" runs every case that
# no other part names, so that no case is left out of the run.
function(_fendrel_add_test_parts name labels cost)
  set(named "")
  foreach(part ${ARGN})
    string(REGEX MATCH "^[^=]+=(.*)$" matched "${part}")
    if(NOT CMAKE_MATCH_1 STREQUAL "*")
      list(APPEND named "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  string(REPLACE ";" ":" named "${named}")
  foreach(part ${ARGN})
    string(REGEX MATCH "^([^=]+)=(.*)$" matched "${part}")
    if(NOT matched)
      message(FATAL_ERROR "fendrel_add_test(${name}): part '${part}' is not <part>=<filter>")
    endif()
    set(filter "${CMAKE_MATCH_2}")
    if(filter STREQUAL "*")
      set(filter "*-${named}")
    endif()
    add_test(NAME ${name}.${CMAKE_MATCH_1} COMMAND ${name} --gtest_filter=${filter})
    set_tests_properties(${name}.${CMAKE_MATCH_1} PROPERTIES LABELS "${labels}" TIMEOUT 300 COST ${cost}
      FAIL_REGULAR_EXPRESSION "${_fendrel_no_test_ran}")
  endforeach()
endfunction()

# fendrel_test_property(<test> <property> <value>): sets a property of a test, or of every shard
# or part of a test run in several. ENVIRONMENT is appended to, so a shard keeps its sharding
# variables.
function(fendrel_test_property test property value)
  get_property(shards DIRECTORY PROPERTY TESTS)
  foreach(candidate ${shards})
    if(candidate STREQUAL test OR candidate MATCHES "^${test}\\.[A-Za-z0-9_-]+$")
      if(property STREQUAL "ENVIRONMENT")
        set_property(TEST ${candidate} APPEND PROPERTY ENVIRONMENT "${value}")
      else()
        set_tests_properties(${candidate} PROPERTIES ${property} "${value}")
      endif()
    endif()
  endforeach()
endfunction()

# fendrel_test_runs_extension(<test>): the test runs the real extension through the browser
# stand-in: it learns where the plug-in, the extension host and the resources are, builds them
# first, and runs with the sanitizer suppressions for WebKit's and GLib's own threads.
function(fendrel_test_runs_extension test)
  if(NOT TARGET ${test})
    return()
  endif()
  target_compile_definitions(${test} PRIVATE
    FENDREL_TEST_PLUGIN="$<TARGET_FILE:Quellbox>"
    FENDREL_TEST_EXTENSION_HOST="$<TARGET_FILE:fendrel-extension-host>"
    FENDREL_TEST_RESOURCES="${PROJECT_SOURCE_DIR}/resources")
  add_dependencies(${test} Quellbox fendrel-extension-host)
  # Each shard or part of a suite too.
  fendrel_test_property(${test} ENVIRONMENT "${FENDREL_WEBKIT_TEST_ENVIRONMENT}")
endfunction()

# fendrel_add_compile_fail_test(<name> SOURCE <file> MISUSES <count>)
# Proves that API misuse does not compile. The source must compile as it stands (test <name>);
# with FENDREL_MISUSE=<i> defined, for each i from 1 to <count>, it must fail with the error of a
# deleted overload or of taking the address of a temporary (test <name>.misuse<i>), in the words
# of either GCC or clang. Only the compiler's front end runs. Label: compile (no executable, so
# the sanitizer builds skip it).
function(fendrel_add_compile_fail_test name)
  if(NOT FENDREL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SOURCE;MISUSES" "" ${ARGN})
  set(command ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only -I${PROJECT_SOURCE_DIR}
      ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SOURCE})
  add_test(NAME ${name} COMMAND ${command})
  set_tests_properties(${name} PROPERTIES LABELS compile TIMEOUT 120)
  foreach(i RANGE 1 ${ARG_MISUSES})
    add_test(NAME ${name}.misuse${i} COMMAND ${command} -DFENDREL_MISUSE=${i})
    set_tests_properties(${name}.misuse${i} PROPERTIES LABELS compile TIMEOUT 120
      PASS_REGULAR_EXPRESSION
      "error: (use of deleted function|call to deleted member function|taking (the )?address of (rvalue|a temporary))")
  endforeach()
endfunction()

# One precompiled header for all tests: GoogleTest and the standard headers they share
# (testing/TestPrecompiled.h) are parsed once per build instead of once per test, which was about
# half of each test's compile time. Clang only: GCC's precompiled headers are large enough that
# loading one costs as much as it saves.
#
# Clang accepts a precompiled header only where the language options it was made with match, so
# the target that makes it is compiled as a test is (an executable, unoptimised, with -pthread);
# fendrel_add_test gives every test the same and reuses it.
option(FENDREL_TEST_PCH "Share one precompiled header among the tests (clang)" ON)
if(FENDREL_BUILD_TESTS AND FENDREL_TEST_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_executable(fendrel_test_pch EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/testing/TestPrecompiledMain.cpp)
  target_link_libraries(fendrel_test_pch PRIVATE GTest::gtest GTest::gtest_main)
  # Without its time stamp the header's inputs alone decide whether ccache can reuse a compile.
  target_compile_options(fendrel_test_pch PRIVATE -O0 -pthread -Xclang -fno-pch-timestamp)
  target_precompile_headers(fendrel_test_pch PRIVATE ${PROJECT_SOURCE_DIR}/testing/TestPrecompiled.h)
endif()

# GoogleTest for the tests: the installed one where the build's machine has
# one (Debian: libgtest-dev); else built here from its sources, for the machine
# the tests run on, as a cross build needs (Debian: googletest, in
# /usr/src/googletest). Gives GTest::gtest and GTest::gtest_main either way.
set(RANKPIC_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest's sources, built with the tests where no installed GoogleTest is found for the target")

if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest QUIET)
endif()
if(TARGET GTest::gtest_main)
  return()
endif()
if(NOT EXISTS ${RANKPIC_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest not found: install it (Debian: libgtest-dev), or its sources for a cross build "
                      "(Debian: googletest, or -DRANKPIC_GTEST_SOURCE_DIR=...), or configure with "
                      "-DRANKPIC_BUILD_TESTS=OFF")
endif()
message(STATUS "GoogleTest built from ${RANKPIC_GTEST_SOURCE_DIR}")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# Linked into each test program, whatever BUILD_SHARED_LIBS says for
# librankpic; GoogleTest's option() must leave this variable alone.
set(rankpic_shared_libs ${BUILD_SHARED_LIBS})
set(BUILD_SHARED_LIBS OFF)
set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
add_subdirectory(${RANKPIC_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
set(BUILD_SHARED_LIBS ${rankpic_shared_libs})
# Only the tests' own speed follows from how GoogleTest is built; -O1 halves
# its compile, which a cross build waits for.
target_compile_options(gtest PRIVATE -O1)
target_compile_options(gtest_main PRIVATE -O1)

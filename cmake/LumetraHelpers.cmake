# Small helpers shared by every folder's CMakeLists.txt.

# Adds each named subdirectory that holds a CMakeLists.txt.
function(lumetra_add_subdirectories_if_present)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# Adds every direct subdirectory that holds a CMakeLists.txt, in name order.
function(lumetra_add_all_subdirectories)
  file(GLOB children CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT children)
  foreach(child IN LISTS children)
    get_filename_component(dir ${child} DIRECTORY)
    add_subdirectory(${dir})
  endforeach()
endfunction()

# lumetra_add_test(NAME <name> [LABEL <label>] SOURCES ... [LIBS ...] [NETNS] [ENV VAR=value ...])
# Builds one GoogleTest executable and registers it with CTest. Its labels: the area of its folder
# (the first folder under tests/: quorix, fibrotor, platform, lumetra8, tools), the given LABEL
# when that differs, and netns for a NETNS test. Every test links lumetra_test_support, whose
# helpers it includes as "support/...".
# NETNS runs it in a network namespace of its own with only loopback up, so that discovery
# broadcasts and emulators never reach a real network; it needs root, so `ctest -LE netns` runs
# the rest without.
function(lumetra_add_test)
  cmake_parse_arguments(T "NETNS" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} lumetra_test_support GTest::gtest GTest::gtest_main Threads::Threads)
  if(T_NETNS)
    add_test(NAME ${T_NAME}
             COMMAND ${PROJECT_SOURCE_DIR}/scripts/in-netns.sh $<TARGET_FILE:${T_NAME}>)
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  endif()
  lumetra_test_area(area)
  set(labels ${area})
  if(T_LABEL AND NOT T_LABEL STREQUAL area)
    list(APPEND labels ${T_LABEL})
  endif()
  if(T_NETNS)
    list(APPEND labels netns)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
  # Set apart from the other properties: a list of labels must stay one list.
  set_property(TEST ${T_NAME} PROPERTY LABELS ${labels})
  # The sanitizers' suppressions (libraries not built for them) hold for every test alike. QProcess
  # starts its children with a clone that shares the parent's memory until the exec, which
  # ThreadSanitizer takes for a fork of a threaded process unless told to carry on.
  list(APPEND T_ENV "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp"
       "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp:die_after_fork=0")
  # Set apart from the other properties: a list of several VAR=value entries must stay one list.
  set_property(TEST ${T_NAME} PROPERTY ENVIRONMENT ${T_ENV})
endfunction()

# The area of the calling folder: its first folder under tests/ (or under the project).
function(lumetra_test_area out)
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "^tests/" "" relative "${relative}")
  string(REGEX REPLACE "/.*$" "" area "${relative}")
  set(${out} ${area} PARENT_SCOPE)
endfunction()

# Hides every symbol of the target that its export macro does not show.
function(lumetra_hidden_visibility target)
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# Pins the floating-point results of the given sources (in the calling folder) to the order of
# operations as written: no fused multiply-adds, so that results agree to the last bit everywhere.
function(lumetra_exact_float)
  set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS -ffp-contract=off)
endfunction()

# Restricts a shared library's dynamic symbol table to the names matched by a linker version script.
function(lumetra_export_only target version_script)
  lumetra_hidden_visibility(${target})
  set_target_properties(${target} PROPERTIES LINK_DEPENDS ${version_script})
  target_link_options(${target} PRIVATE "LINKER:--version-script=${version_script}")
endfunction()

# lumetra_add_exports_test(NAME <name> TARGET <shared library> PREFIX <prefix> [LABEL <area>]
#                          [EXPECT <symbol>] [WILL_FAIL])
# Registers a test that fails when the library defines a dynamic symbol without the prefix. With
# EXPECT it also fails unless that symbol is among the exports; WILL_FAIL turns it into a test of
# the check itself, on a library that must be caught.
function(lumetra_add_exports_test)
  cmake_parse_arguments(E "WILL_FAIL" "NAME;TARGET;PREFIX;LABEL;EXPECT" "" ${ARGN})
  add_test(NAME ${E_NAME}
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-exports.sh $<TARGET_FILE:${E_TARGET}> ${E_PREFIX})
  lumetra_test_area(area)
  set(labels ${area})
  if(E_LABEL AND NOT E_LABEL STREQUAL area)
    list(APPEND labels ${E_LABEL})
  endif()
  set_tests_properties(${E_NAME} PROPERTIES TIMEOUT 60)
  set_property(TEST ${E_NAME} PROPERTY LABELS ${labels})
  if(E_EXPECT)
    set_tests_properties(${E_NAME} PROPERTIES PASS_REGULAR_EXPRESSION "${E_EXPECT}")
  endif()
  if(E_WILL_FAIL)
    set_tests_properties(${E_NAME} PROPERTIES WILL_FAIL TRUE)
  endif()
endfunction()

# lumetra_add_fuzz_target(NAME <name> SOURCES ... [LIBS ...] CORPUS <folder> [MAX_LEN <bytes>] [LABEL <label>])
# A fuzz entry (LLVMFuzzerTestOneInput) and its committed corpus. Every build runs the corpus as
# the test test_<name>_corpus. With LUMETRA_FUZZ (clang only, in a build tree of its own) the entry
# is also the libFuzzer program fuzz_<name>, built by the target fuzz_targets and listed with its
# corpus in fuzz-targets.txt of the build tree, which scripts/fuzz.sh runs one after the other;
# MAX_LEN is the longest input it makes (default 70000).
option(LUMETRA_FUZZ "Build the libFuzzer targets (clang only)" OFF)
set(LUMETRA_FUZZ_LIST ${CMAKE_BINARY_DIR}/fuzz-targets.txt)
file(REMOVE ${LUMETRA_FUZZ_LIST})
function(lumetra_add_fuzz_target)
  cmake_parse_arguments(F "" "NAME;CORPUS;MAX_LEN;LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT F_MAX_LEN)
    set(F_MAX_LEN 70000)
  endif()
  lumetra_add_test(NAME test_${F_NAME}_corpus LABEL "${F_LABEL}" SOURCES ${F_SOURCES}
                   LIBS ${F_LIBS} lumetra_fuzz_corpus ENV FUZZ_CORPUS=${F_CORPUS})
  if(NOT LUMETRA_FUZZ)
    return()
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "LUMETRA_FUZZ needs clang")
  endif()
  add_executable(fuzz_${F_NAME} ${F_SOURCES})
  target_link_libraries(fuzz_${F_NAME} PRIVATE ${F_LIBS})
  target_compile_options(fuzz_${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_${F_NAME} PRIVATE -fsanitize=fuzzer)
  if(NOT TARGET fuzz_targets)
    add_custom_target(fuzz_targets)
  endif()
  add_dependencies(fuzz_targets fuzz_${F_NAME})
  file(APPEND ${LUMETRA_FUZZ_LIST} "${F_NAME} ${CMAKE_CURRENT_BINARY_DIR}/fuzz_${F_NAME} ${F_CORPUS} ${F_MAX_LEN}\n")
endfunction()

# Small helpers shared by every folder's CMakeLists.txt.

# Links with lld when the machine has it and the linker flags name none: the hundred-odd test executables
# link in a third of the time of the default linker. LUMETRA_LINKER names one (lld, gold, bfd, mold) or
# "default" for the compiler's own. Not mold on its own, though it links no faster here: Debian 12's mold
# (1.10.1) can start GNU_RELRO at a one-byte thread-local .tbss in a page that no LOAD segment maps, and
# such a file does not start; where that happens moves with the length of the build folder's path.
# scripts/check-relro.sh (the test test_elf_relro) looks at every file built.
function(lumetra_fast_linker)
  set(LUMETRA_LINKER auto CACHE STRING "Linker: auto (lld, else the default), default, or a -fuse-ld name")
  if(CMAKE_EXE_LINKER_FLAGS MATCHES "-fuse-ld=" OR LUMETRA_LINKER STREQUAL "default")
    return()
  endif()
  if(LUMETRA_LINKER STREQUAL "auto")
    set(candidates lld)
  else()
    set(candidates ${LUMETRA_LINKER})
  endif()
  include(CheckLinkerFlag)
  foreach(candidate IN LISTS candidates)
    check_linker_flag(CXX -fuse-ld=${candidate} LUMETRA_LINKER_${candidate})
    if(LUMETRA_LINKER_${candidate})
      add_link_options(-fuse-ld=${candidate})
      return()
    endif()
  endforeach()
  if(NOT LUMETRA_LINKER STREQUAL "auto")
    message(FATAL_ERROR "The linker \"${LUMETRA_LINKER}\" does not work with ${CMAKE_CXX_COMPILER}")
  endif()
endfunction()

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
  # Precompiled headers and the unity build are applied once every target exists (lumetra_speed_up_build).
  set_property(GLOBAL APPEND PROPERTY LUMETRA_TEST_TARGETS ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
  # Set apart from the other properties: a list of labels must stay one list.
  set_property(TEST ${T_NAME} PROPERTY LABELS ${labels})
  # Set apart from the other properties: a list of several VAR=value entries must stay one list.
  set_property(TEST ${T_NAME} PROPERTY ENVIRONMENT ${T_ENV})
  lumetra_sanitizer_settings()
endfunction()

# ---- Sanitizer settings and homes ------------------------------------------------------------------
# The sanitizers' settings and a home of its own hold for every test alike, whoever registered it
# (lumetra_add_test, a bare add_test, a test that runs a script or the installed program). The
# sanitizers' settings: the suppressions of what libraries not
# built for them do, and for ThreadSanitizer that QProcess starts its children with a clone that shares
# the parent's memory until the exec, which it takes for a fork of a threaded process unless told to
# carry on. A test sets no sanitizer options of its own. A test whose leaks cannot be told from a
# library's gives the reason in its property LUMETRA_LEAKS_UNCHECKED and runs without the leak check.
set(LUMETRA_SANITIZER_ENV "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp"
    "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp:die_after_fork=0")
# The tests on an X server of their own (label xvfb) take tests/tsan.supp with tests/tsan-xvfb.supp added:
# an entry for libxcb's signal there would hide a notify_one of ours anywhere else. ThreadSanitizer reads
# one file, so the two are joined in the build tree.
set(LUMETRA_TSAN_XVFB_SUPPRESSIONS ${CMAKE_BINARY_DIR}/tests/tsan-xvfb.supp)
if(EXISTS ${PROJECT_SOURCE_DIR}/tests/tsan-xvfb.supp)
  file(READ ${PROJECT_SOURCE_DIR}/tests/tsan.supp lumetra_tsan_common)
  file(READ ${PROJECT_SOURCE_DIR}/tests/tsan-xvfb.supp lumetra_tsan_xvfb)
  file(CONFIGURE OUTPUT ${LUMETRA_TSAN_XVFB_SUPPRESSIONS} CONTENT "${lumetra_tsan_common}${lumetra_tsan_xvfb}" @ONLY)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/tests/tsan.supp ${PROJECT_SOURCE_DIR}/tests/tsan-xvfb.supp)
endif()
set(LUMETRA_SANITIZER_ENV_XVFB "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp"
    "TSAN_OPTIONS=suppressions=${LUMETRA_TSAN_XVFB_SUPPRESSIONS}:die_after_fork=0")

# Gives every test of the calling folder the settings once its CMakeLists.txt is done, after every
# other property its tests get there (an ENVIRONMENT set later would replace them). Folders that use
# lumetra_add_test or lumetra_add_exports_test need not call it; lumetra_check_sanitizer_settings
# fails the configuration for a folder with tests that never did.
function(lumetra_sanitizer_settings)
  get_property(scheduled DIRECTORY PROPERTY LUMETRA_SANITIZER_SETTINGS SET)
  if(scheduled)
    return()
  endif()
  set_property(DIRECTORY PROPERTY LUMETRA_SANITIZER_SETTINGS TRUE)
  cmake_language(DEFER CALL lumetra_apply_sanitizer_settings)
endfunction()

function(lumetra_apply_sanitizer_settings)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_property(env TEST ${test} PROPERTY ENVIRONMENT)
    if(env MATCHES "(^|;)[A-Z]*SAN_OPTIONS=")
      message(FATAL_ERROR "The test ${test} sets sanitizer options of its own (${env}); they are set for every "
                          "test in cmake/LumetraHelpers.cmake, suppressions in tests/lsan.supp and tests/tsan.supp")
    endif()
    if(env MATCHES "(^|;)(HOME|XDG_[A-Z]+_HOME|XDG_RUNTIME_DIR)=")
      message(FATAL_ERROR "The test ${test} sets a home of its own (${env}); every test gets one in "
                          "cmake/LumetraHelpers.cmake (lumetra_test_home)")
    endif()
    get_property(labels TEST ${test} PROPERTY LABELS)
    if("xvfb" IN_LIST labels)
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ${LUMETRA_SANITIZER_ENV_XVFB})
    else()
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ${LUMETRA_SANITIZER_ENV})
    endif()
    lumetra_test_home(${test})
    get_property(unchecked TEST ${test} PROPERTY LUMETRA_LEAKS_UNCHECKED)
    if(unchecked)
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ASAN_OPTIONS=detect_leaks=0)
    endif()
  endforeach()
endfunction()

# Every test runs with a home of its own in the build tree, test-homes/<test>, made empty at the start of
# each CTest run: what it or Qt writes there (the file dialog's state, QSettings, caches, a profile that
# falls back to HOME) neither reaches the home of whoever runs the suite nor the next run. The desktop's
# XDG folders are taken away, or they would win over HOME: the XDG defaults then lie in the home, also
# for a test that gives itself another HOME while it runs. So is the caller's USERPROFILE, which the
# programs read before HOME: the profile folder is the test's home too, unless the test names a
# USERPROFILE of its own in the build tree. Its runtime folder, test-runtime/<test> (mode
# 0700, as a runtime folder must be), is its own as well and emptied alike: the program's instance
# guards and whatever else goes there never meet those of a copy of the program the user runs, nor
# those of another test.
set(LUMETRA_TEST_HOMES ${CMAKE_BINARY_DIR}/test-homes)
set(LUMETRA_TEST_RUNTIMES ${CMAKE_BINARY_DIR}/test-runtime)
function(lumetra_test_home test)
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT HOME=${LUMETRA_TEST_HOMES}/${test}
                                                        XDG_RUNTIME_DIR=${LUMETRA_TEST_RUNTIMES}/${test})
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION XDG_CONFIG_HOME=unset: XDG_DATA_HOME=unset:
                                                                     XDG_STATE_HOME=unset: XDG_CACHE_HOME=unset:)
  # The modifications apply after ENVIRONMENT: a USERPROFILE the test sets itself is kept.
  get_property(env TEST ${test} PROPERTY ENVIRONMENT)
  if(NOT env MATCHES "(^|;)USERPROFILE=")
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION USERPROFILE=unset:)
  endif()
  set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED lumetra_test_homes)
  set_property(GLOBAL APPEND PROPERTY LUMETRA_TESTS_WITH_HOMES ${test})
endfunction()

# The test that empties the homes and the runtime folders before the others start (CTest adds it to any
# selection of tests). Called once at the end of the top-level CMakeLists.txt, when every test has its home.
function(lumetra_add_test_homes)
  get_property(tests GLOBAL PROPERTY LUMETRA_TESTS_WITH_HOMES)
  if(NOT tests)
    return()
  endif()
  list(JOIN tests "\n" names)
  file(CONFIGURE OUTPUT ${LUMETRA_TEST_HOMES}.txt CONTENT "${names}\n")
  add_test(NAME test_homes COMMAND ${CMAKE_COMMAND} -D HOMES=${LUMETRA_TEST_HOMES} -D RUNTIMES=${LUMETRA_TEST_RUNTIMES}
                                   -D NAMES=${LUMETRA_TEST_HOMES}.txt -P ${PROJECT_SOURCE_DIR}/cmake/FreshTestHomes.cmake)
  set_tests_properties(test_homes PROPERTIES FIXTURES_SETUP lumetra_test_homes LABELS homes TIMEOUT 60)
endfunction()

# Fails the configuration for a folder whose tests would run without the settings. Called once at the
# end of the top-level CMakeLists.txt.
function(lumetra_check_sanitizer_settings dir)
  get_property(tests DIRECTORY ${dir} PROPERTY TESTS)
  get_property(settings DIRECTORY ${dir} PROPERTY LUMETRA_SANITIZER_SETTINGS SET)
  if(tests AND NOT settings)
    message(FATAL_ERROR "${dir} registers tests (${tests}) without the sanitizer settings: "
                        "call lumetra_sanitizer_settings() there")
  endif()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    lumetra_check_sanitizer_settings(${sub})
  endforeach()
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
# Such sources stay out of precompiled headers and unity sources, which are built with the target's flags.
function(lumetra_exact_float)
  set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS -ffp-contract=off SKIP_PRECOMPILE_HEADERS ON
                                                 SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# Keeps the given sources (in the calling folder) out of the batched compile: each repeats a file-local
# name (an unnamed-namespace constant or helper) of another source of its target.
function(lumetra_outside_unity)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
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
  lumetra_sanitizer_settings()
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

# ---- Build speed ----------------------------------------------------------------------------------
# The Qt Widgets headers, Google Test and the standard library are most of what each source of the
# program's windows and of the tests compiles. They are precompiled once per kind of target (Qt
# libraries; tests with Qt Widgets, with Qt Core only, without Qt) in a small holder target, and every target of that kind
# reuses the holder's header (REUSE_FROM), which needs the same compiler flags: holders are built as
# the same kind of target (-fPIC libraries, -fPIE executables). Test executables with several
# sources are also built as one unity source. Both are applied at the end of configuration to every
# target, so a new folder gets them without a line of its own.
# Measured on this project the headers saved compiler time but cost as much again in system time
# (each compilation maps a header of over 200 MB), so they are off unless asked for.
option(LUMETRA_PCH "Precompiled headers for the Qt targets and the tests" OFF)
option(LUMETRA_UNITY_TESTS "Build each test executable as one unity source" ON)

set(LUMETRA_PCH_STD <algorithm> <atomic> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <mutex>
    <optional> <set> <string> <thread> <vector>)
set(LUMETRA_PCH_QT <QtCore/QObject> <QtCore/QString> <QtCore/QStringList> <QtCore/QTimer> <QtGui/QPainter>
    <QtWidgets/QWidget> <QtWidgets/QDialog> <QtWidgets/QLabel> <QtWidgets/QPushButton> <QtWidgets/QToolButton>
    <QtWidgets/QBoxLayout> <QtWidgets/QGridLayout> <QtWidgets/QTableWidget> <QtWidgets/QHeaderView>
    <QtWidgets/QComboBox> <QtWidgets/QLineEdit> <QtWidgets/QCheckBox> <QtWidgets/QSpinBox> <QtWidgets/QMenu>
    <QtWidgets/QMessageBox> <QtWidgets/QApplication> <QtCharts/QChart> <QtCharts/QChartView>
    <QtCharts/QLineSeries> <QtCharts/QValueAxis>)
set(LUMETRA_PCH_TEST <gtest/gtest.h>)

# Wraps headers so that only C++ sources get them (a target may hold a C source).
function(lumetra_cxx_only out)
  set(result)
  foreach(header IN LISTS ARGN)
    list(APPEND result "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# True when the target links a library whose name matches the pattern, directly or through the
# libraries it links; `key` names the pattern in the cache of answers.
function(lumetra_links target key pattern out)
  get_property(known GLOBAL PROPERTY LUMETRA_LINKS_${key}_${target} SET)
  if(known)
    get_property(result GLOBAL PROPERTY LUMETRA_LINKS_${key}_${target})
    set(${out} ${result} PARENT_SCOPE)
    return()
  endif()
  set_property(GLOBAL PROPERTY LUMETRA_LINKS_${key}_${target} FALSE)  # cycles end here
  set(result FALSE)
  get_target_property(type ${target} TYPE)
  set(links)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(links ${target} LINK_LIBRARIES)
  endif()
  get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
  foreach(link IN LISTS links interface)
    if(link MATCHES "${pattern}")
      set(result TRUE)
      break()
    endif()
    if(link AND NOT link MATCHES "[$<>]" AND TARGET ${link})
      get_target_property(imported ${link} IMPORTED)
      if(NOT imported)
        lumetra_links(${link} ${key} "${pattern}" linked)
        if(linked)
          set(result TRUE)
          break()
        endif()
      endif()
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY LUMETRA_LINKS_${key}_${target} ${result})
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Every target defined in a folder and its subfolders.
function(lumetra_all_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    lumetra_all_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# True when the target compiles a C source.
function(lumetra_has_c_source target out)
  get_target_property(sources ${target} SOURCES)
  set(result FALSE)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.c$")
      set(result TRUE)
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# A holder of one precompiled header: a library, or an executable with the given libraries.
function(lumetra_pch_holder name kind)
  set(source ${CMAKE_BINARY_DIR}/pch/${name}.cpp)
  if(kind STREQUAL "EXECUTABLE")
    file(CONFIGURE OUTPUT ${source} CONTENT "int main() { return 0; }\n")
    add_executable(${name} ${source})
  else()
    file(CONFIGURE OUTPUT ${source} CONTENT "namespace { [[maybe_unused]] int kHolder = 0; }\n")
    add_library(${name} STATIC ${source})
  endif()
  target_link_libraries(${name} PRIVATE ${ARGN})
  set(headers ${LUMETRA_PCH_STD})
  if(ARGN MATCHES "Qt6::Widgets")
    list(APPEND headers ${LUMETRA_PCH_QT})
  endif()
  if(ARGN MATCHES "GTest::gtest")
    list(APPEND headers ${LUMETRA_PCH_TEST})
  endif()
  lumetra_cxx_only(headers ${headers})
  target_precompile_headers(${name} PRIVATE ${headers})
  lumetra_pch_warnings(${name})
endfunction()

# GCC 12 loses the system-header mark of library code it inlines from a precompiled header, so its
# late diagnostics (array bounds, string operations), which are false positives on that code and kept
# quiet without the header, fire on std::string internals. Targets that use the header go without
# them; the build without it (-DLUMETRA_PCH=OFF) and the sanitizers still check that code.
function(lumetra_pch_warnings target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-array-bounds -Wno-stringop-overflow
                                             -Wno-stringop-overread -Wno-restrict>)
  endif()
endfunction()

# Applies the precompiled headers and the unity build to every target of the project. Called once at
# the end of the top-level CMakeLists.txt.
function(lumetra_speed_up_build)
  get_property(tests GLOBAL PROPERTY LUMETRA_TEST_TARGETS)
  if(LUMETRA_UNITY_TESTS)
    foreach(test IN LISTS tests)
      set_target_properties(${test} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE 0)
    endforeach()
  endif()
  if(NOT LUMETRA_PCH OR NOT LUMETRA_BUILD_GUI)
    return()
  endif()
  find_package(Qt6 QUIET COMPONENTS Widgets Charts)
  if(NOT TARGET Qt6::Widgets OR NOT TARGET Qt6::Charts)  # Charts: its headers must be there
    return()
  endif()
  # A holder links no more than its users all do: a macro defined for the header (QT_CHARTS_LIB) must be
  # defined where it is used. The Qt Charts headers are found below Qt's own include folder all the same.
  # Qt makes every executable that links it position-independent code (-fPIC, not -fPIE), so tests
  # that link only Qt Core share a holder of their own.
  lumetra_pch_holder(lumetra_pch_qt LIBRARY Qt6::Widgets)
  if(tests)
    lumetra_pch_holder(lumetra_pch_test EXECUTABLE GTest::gtest)
    lumetra_pch_holder(lumetra_pch_test_qtcore EXECUTABLE GTest::gtest Qt6::Core)
    lumetra_pch_holder(lumetra_pch_test_qt EXECUTABLE GTest::gtest Qt6::Widgets)
  endif()
  lumetra_all_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    lumetra_has_c_source(${target} has_c)
    if(target MATCHES "^lumetra_pch_" OR own OR reused OR has_c)
      continue()
    endif()
    lumetra_links(${target} widgets "^Qt6?::Widgets$" qt)
    if(target IN_LIST tests)
      lumetra_links(${target} qt "^Qt6?::" qtcore)
      if(qt)
        target_precompile_headers(${target} REUSE_FROM lumetra_pch_test_qt)
      elseif(qtcore)
        target_precompile_headers(${target} REUSE_FROM lumetra_pch_test_qtcore)
      else()
        target_precompile_headers(${target} REUSE_FROM lumetra_pch_test)
      endif()
      lumetra_pch_warnings(${target})
    elseif(qt AND type MATCHES "^(STATIC|OBJECT)_LIBRARY$")
      target_precompile_headers(${target} REUSE_FROM lumetra_pch_qt)
      lumetra_pch_warnings(${target})
    endif()
  endforeach()
endfunction()

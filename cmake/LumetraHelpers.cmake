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

# lumetra_add_test(NAME <name> LABEL <area> SOURCES ... [LIBS ...] [NETNS] [ENV VAR=value ...])
# Builds one GoogleTest executable and registers it with CTest under the given label.
# NETNS runs it in a network namespace of its own with only loopback up, so that discovery
# broadcasts and emulators never reach a real network.
function(lumetra_add_test)
  cmake_parse_arguments(T "NETNS" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  if(T_NETNS)
    add_test(NAME ${T_NAME}
             COMMAND ${PROJECT_SOURCE_DIR}/scripts/in-netns.sh $<TARGET_FILE:${T_NAME}>)
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  endif()
  set(props LABELS ${T_LABEL})
  if(T_TIMEOUT)
    list(APPEND props TIMEOUT ${T_TIMEOUT})
  else()
    list(APPEND props TIMEOUT 600)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES ${props})
  if(T_ENV)
    # Set apart from the other properties: a list of several VAR=value entries must stay one list.
    set_property(TEST ${T_NAME} PROPERTY ENVIRONMENT ${T_ENV})
  endif()
endfunction()

# Restricts a shared library's dynamic symbol table to the names matched by a linker version script.
function(lumetra_export_only target version_script)
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${version_script})
  target_link_options(${target} PRIVATE "LINKER:--version-script=${version_script}")
endfunction()

# lumetra_add_exports_test(NAME <name> TARGET <shared library> PREFIX <prefix> LABEL <area>)
# Registers a test that fails when the library defines a dynamic symbol without the prefix.
function(lumetra_add_exports_test)
  cmake_parse_arguments(E "" "NAME;TARGET;PREFIX;LABEL" "" ${ARGN})
  add_test(NAME ${E_NAME}
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-exports.sh $<TARGET_FILE:${E_TARGET}> ${E_PREFIX})
  set_tests_properties(${E_NAME} PROPERTIES LABELS ${E_LABEL} TIMEOUT 60)
endfunction()

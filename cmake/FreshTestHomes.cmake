# Run as a test before every other (cmake -D HOMES=<folder> -D RUNTIMES=<folder> -D NAMES=<file> -P
# FreshTestHomes.cmake): empties the folders of the tests' homes and of their runtime folders and makes one
# empty home and one empty runtime folder (mode 0700) for each test named in the file, one name a line.
if(NOT HOMES MATCHES "/test-homes$" OR NOT RUNTIMES MATCHES "/test-runtime$" OR NOT EXISTS "${NAMES}")
  message(FATAL_ERROR "usage: cmake -D HOMES=<build>/test-homes -D RUNTIMES=<build>/test-runtime "
                      "-D NAMES=<list of tests> -P ${CMAKE_SCRIPT_MODE_FILE}")
endif()
foreach(folder IN ITEMS "${HOMES}" "${RUNTIMES}")
  file(REMOVE_RECURSE "${folder}")
  if(EXISTS "${folder}")
    message(FATAL_ERROR "${folder} could not be emptied (a test run as another user left files there?)")
  endif()
endforeach()
file(STRINGS "${NAMES}" tests)
foreach(test IN LISTS tests)
  file(MAKE_DIRECTORY "${HOMES}/${test}" "${RUNTIMES}/${test}")
  file(CHMOD "${RUNTIMES}/${test}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endforeach()
list(LENGTH tests count)
message("${count} empty homes in ${HOMES}, and runtime folders in ${RUNTIMES}")

# Run as a test before every other (cmake -D HOMES=<folder> -D NAMES=<file> -P FreshTestHomes.cmake):
# empties the folder of the tests' homes and makes one empty home for each test named in the file, one
# name a line.
if(NOT HOMES MATCHES "/test-homes$" OR NOT EXISTS "${NAMES}")
  message(FATAL_ERROR "usage: cmake -D HOMES=<build>/test-homes -D NAMES=<list of tests> -P ${CMAKE_SCRIPT_MODE_FILE}")
endif()
file(REMOVE_RECURSE "${HOMES}")
if(EXISTS "${HOMES}")
  message(FATAL_ERROR "${HOMES} could not be emptied (a test run as another user left files there?)")
endif()
file(STRINGS "${NAMES}" tests)
foreach(test IN LISTS tests)
  file(MAKE_DIRECTORY "${HOMES}/${test}")
endforeach()
list(LENGTH tests count)
message("${count} empty homes in ${HOMES}")

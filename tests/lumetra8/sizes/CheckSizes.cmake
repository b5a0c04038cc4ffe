# No source of the program grows past a size one reader can hold: a .cpp or .h of ROOT longer than
# LIMIT lines fails, named with its length. A window that outgrows it is split by what it builds
# (its ribbon, its dialogs) into files of the same class.
#
#   cmake -DROOT=<a lumetra8 tree> [-DLIMIT=1500] -P CheckSizes.cmake

cmake_minimum_required(VERSION 3.20)

if(NOT DEFINED LIMIT)
  set(LIMIT 1500)
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)
if(NOT IS_DIRECTORY "${ROOT}")
  message(FATAL_ERROR "CheckSizes: ROOT must name the lumetra8 folder (got '${ROOT}')")
endif()

file(GLOB_RECURSE sources RELATIVE "${ROOT}" "${ROOT}/*.h" "${ROOT}/*.cpp")
list(SORT sources)
list(LENGTH sources checked)
if(checked EQUAL 0)
  message(FATAL_ERROR "CheckSizes: no sources under ${ROOT}")
endif()
set(faults "")
foreach(source IN LISTS sources)
  # Every line, empty ones too: the count an editor shows.
  file(READ "${ROOT}/${source}" text)
  string(REGEX MATCHALL "\n" newlines "${text}")
  list(LENGTH newlines count)
  if(count GREATER LIMIT)
    list(APPEND faults "${source}: ${count} lines")
  endif()
endforeach()

if(faults)
  list(LENGTH faults n)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "${n} source(s) of lumetra8/ over ${LIMIT} lines:\n  ${text}")
endif()
message(STATUS "CheckSizes: ${checked} sources within ${LIMIT} lines")

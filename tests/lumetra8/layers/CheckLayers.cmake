# The floors of the program: a source of lumetra8/ may include a header of its own folder or of a
# folder on a floor below its own, never one above it nor one beside it on its floor. Every form the
# compiler takes is read: "folder/...", <folder/...> (lumetra8/ is an include folder of every
# library) and a path relative to the including file ("../folder/...", "sub/..."), which is resolved
# as the compiler does: beside the including file first, else below lumetra8/.
# Headers of the platform libraries (atomicfile/, clock/, ini/ ...) lie below every floor.
#
#   cmake -DROOT=<a lumetra8 tree> -P CheckLayers.cmake
#
# Prints every include that breaks the order and fails; also fails for a folder of ROOT that holds
# sources but has no floor, so a new folder is placed before it is used.

cmake_minimum_required(VERSION 3.20)

# Top floor first; folders on one floor are separated by commas.
set(floors
  "main"
  "history,apps"
  "spectrum"
  "settings,host"
  "devices"
  "files"
  "calculations"
  "SharedSource"
  "include")

if(NOT DEFINED ROOT OR NOT IS_DIRECTORY "${ROOT}")
  message(FATAL_ERROR "CheckLayers: ROOT must name the lumetra8 folder (got '${ROOT}')")
endif()

set(level 0)
set(known_folders "")
foreach(floor IN LISTS floors)
  string(REPLACE "," ";" folders "${floor}")
  foreach(folder IN LISTS folders)
    set(floor_of_${folder} ${level})
    list(APPEND known_folders ${folder})
  endforeach()
  math(EXPR level "${level} + 1")
endforeach()

# Every folder of ROOT; an include names one of them by its first path component.
file(GLOB entries RELATIVE "${ROOT}" "${ROOT}/*")
set(root_folders "")
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY "${ROOT}/${entry}")
    list(APPEND root_folders ${entry})
  endif()
endforeach()

file(GLOB_RECURSE sources RELATIVE "${ROOT}" "${ROOT}/*.h" "${ROOT}/*.cpp")
list(SORT sources)
set(faults "")
set(checked 0)
foreach(source IN LISTS sources)
  string(REGEX REPLACE "/.*$" "" own "${source}")
  if(own STREQUAL source)
    list(APPEND faults "${source}: lies in no folder, so on no floor")
    continue()
  endif()
  if(NOT DEFINED floor_of_${own})
    list(APPEND faults "${source}: the folder ${own}/ has no floor in the order")
    continue()
  endif()
  file(STRINGS "${ROOT}/${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  get_filename_component(source_folder "${source}" DIRECTORY)
  math(EXPR checked "${checked} + 1")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(header "${CMAKE_MATCH_1}")
      # A quoted name is looked for beside the including file first.
      cmake_path(SET beside NORMALIZE "${source_folder}/${header}")
      if(header MATCHES "^\\.\\.?/" OR EXISTS "${ROOT}/${beside}")
        set(resolved "${beside}")
      else()
        cmake_path(SET resolved NORMALIZE "${header}")
      endif()
      set(shown "${header}")
    elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>")
      cmake_path(SET resolved NORMALIZE "${CMAKE_MATCH_1}")
      set(shown "<${CMAKE_MATCH_1}>")
    else()
      continue()
    endif()
    string(REGEX REPLACE "/.*$" "" target "${resolved}")
    if(target STREQUAL resolved OR target STREQUAL ".." OR target STREQUAL own OR NOT target IN_LIST root_folders)
      continue()  # a system header, one outside lumetra8/, its own folder, or a platform library
    endif()
    if(NOT DEFINED floor_of_${target})
      list(APPEND faults "${source}: includes ${shown}, of the folder ${target}/ that has no floor in the order")
    elseif(floor_of_${target} LESS floor_of_${own})
      list(APPEND faults "${source}: includes ${shown}, from ${target}/ on a floor above ${own}/")
    elseif(floor_of_${target} EQUAL floor_of_${own})
      list(APPEND faults "${source}: includes ${shown}, from ${target}/ beside ${own}/ on its floor")
    endif()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "CheckLayers: no sources under ${ROOT}")
endif()
if(faults)
  list(LENGTH faults count)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "${count} include(s) break the floors of lumetra8/:\n  ${text}")
endif()
message(STATUS "CheckLayers: ${checked} sources keep the floors")

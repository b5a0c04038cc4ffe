# The run's one door: outside the device layer (lumetra8/devices/) nothing starts, stops, restarts or saves but
# through TDeviceManager::Ask. The manager keeps its other members that do so private; this scan also catches a
# window that reaches past the manager to a device's own start, stop, save or tuning, or to a sequencer's step.
#
#   cmake -DROOT=<a lumetra8 tree> -P CheckRunDoor.cmake
#
# Prints every call that goes round the door and fails.

cmake_minimum_required(VERSION 3.20)

if(NOT DEFINED ROOT OR NOT IS_DIRECTORY "${ROOT}")
  message(FATAL_ERROR "CheckRunDoor: ROOT must name the lumetra8 folder (got '${ROOT}')")
endif()

# Members that change the run, of the manager, the boards, the channels and the multiplexers.
set(members
  StartStopMeasuring SingleScan StartMeasuring StopMeasuring RestartMeasuring ChangeAtRest BoardGone
  AutoConfigure AutoConfigureAll SaveAllDark SaveAllReference SaveDark SaveReference SaveDeviceDark
  SaveDeviceReference ToggleDeviceActive SetAutoConfiguring ResetLibs StartMeasurement StopMeasurement
  StartAutoConfigure StopAutoConfigure CancelDark GiveUpSaves StartSequence GoToNextStep)
list(JOIN members "|" alternatives)
set(call "(\\.|->)[ \t]*(${alternatives})[ \t]*\\(")
# The manager's close, beside every window's own Close.
set(close "(GetDeviceManager\\(\\)|[Mm]anager)[ \t]*(\\.|->)[ \t]*Close[ \t]*\\(")

file(GLOB_RECURSE sources RELATIVE "${ROOT}" "${ROOT}/*.h" "${ROOT}/*.cpp")
list(SORT sources)
set(faults "")
set(checked 0)
foreach(source IN LISTS sources)
  if(source MATCHES "^devices/")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  file(STRINGS "${ROOT}/${source}" lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    # A comment may name a member.
    string(REGEX REPLACE "//.*$" "" code "${line}")
    if(code MATCHES "${call}")
      list(APPEND faults "${source}:${number}: calls ${CMAKE_MATCH_2} past the run's door")
    elseif(code MATCHES "${close}")
      list(APPEND faults "${source}:${number}: calls the manager's Close past the run's door")
    endif()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "CheckRunDoor: no sources outside devices/ under ${ROOT}")
endif()
if(faults)
  list(LENGTH faults count)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "${count} call(s) go round the run's door (TDeviceManager::Ask):\n  ${text}")
endif()
message(STATUS "CheckRunDoor: ${checked} sources outside devices/ ask the run only through its door")

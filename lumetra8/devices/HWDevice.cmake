# The library spectrometer (THWDevice) and its rules, part of the device layer's library.
target_sources(lumetra_devices PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DeviceLock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HWDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HWDeviceFiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HWDeviceIo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HWDeviceRules.cpp
)

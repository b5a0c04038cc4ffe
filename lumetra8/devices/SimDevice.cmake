# The simulated spectrometer, part of the device layer's library.
target_sources(lumetra_devices PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SimDevice.cpp
)

#   lumetra_device_manager  the device list and the measurement cycle over every kind of device.
if(TARGET lumetra_multiplexers)
  add_library(lumetra_device_manager STATIC
    ${CMAKE_CURRENT_LIST_DIR}/DeviceManager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DeviceManagerCycle.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DeviceManagerTimed.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DigiControl.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RunTable.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MeasDataProcesser.cpp
  )
  target_link_libraries(lumetra_device_manager PUBLIC lumetra_multiplexers lumetra_devices)
endif()

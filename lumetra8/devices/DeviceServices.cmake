# What the device manager reports and watches through: the device error dialog over its error table
# and files, the screen-saver inhibition while measuring, and the USB arrival and removal notices.
target_sources(lumetra_devices PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ErrorReport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ErrorForm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ErrorForm.h
)
target_link_libraries(lumetra_devices PUBLIC lumetra_ini)

if(TARGET lumetra_device_manager)
  find_package(Qt6 REQUIRED COMPONENTS DBus)
  target_sources(lumetra_device_manager PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/ComponentUSB.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PowerManagement.cpp
  )
  target_link_libraries(lumetra_device_manager PUBLIC Qt6::DBus)
endif()

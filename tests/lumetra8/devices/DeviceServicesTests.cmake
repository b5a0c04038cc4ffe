# The device error dialog, power management and the USB notices.
if(NOT TARGET lumetra_device_manager)
  return()
endif()
find_package(Qt6 REQUIRED COMPONENTS DBus)

# Widget tests: a QApplication of their own (GuiTestSupport.h), offscreen.
find_package(Qt6 REQUIRED COMPONENTS Test)
lumetra_add_test(NAME test_devices_errors LABEL devices SOURCES ErrorFormTest.cpp
                 LIBS lumetra_device_manager quorix_api quorix_core Qt6::Test ENV ${DEVICE_TEST_ENV})

lumetra_add_test(NAME test_devices_usb LABEL devices SOURCES ComponentUSBTest.cpp
                 LIBS lumetra_device_manager quorix_api quorix_core usbemu ENV ${DEVICE_TEST_ENV})
target_include_directories(test_devices_usb PRIVATE ${PROJECT_SOURCE_DIR}/tests/quorix/api)

# Its own session bus (dbus-daemon) and a screen-saver service of the test's own.
lumetra_add_test(NAME test_devices_power LABEL devices SOURCES PowerManagementTest.cpp
                 LIBS lumetra_device_manager quorix_api quorix_core Qt6::DBus ENV ${DEVICE_TEST_ENV})
set_target_properties(test_devices_power PROPERTIES AUTOMOC ON)

# No session bus at all.
lumetra_add_device_test(test_devices_power_nobus PowerNoBusTest.cpp)
target_link_libraries(test_devices_power_nobus PRIVATE lumetra_device_manager)
set_property(TEST test_devices_power_nobus APPEND PROPERTY ENVIRONMENT
             DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/lumetra-no-session-bus)

# The simulated spectrometer and the device manager.
lumetra_add_device_test(test_devices_simdevice SimDeviceTest.cpp)

lumetra_add_device_test(test_devices_manager DeviceManagerTest.cpp)
target_link_libraries(test_devices_manager PRIVATE lumetra_device_manager usbemu)
target_include_directories(test_devices_manager PRIVATE ${PROJECT_SOURCE_DIR}/tests/quorix/api)

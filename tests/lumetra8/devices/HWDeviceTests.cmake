# Tests of the library spectrometer (THWDevice): its rules on their own, then the device against the real
# device library, on the emulated USB bus and against quorix-emu over Ethernet (in a namespace of its own).
lumetra_add_test(NAME test_devices_hwdevice_rules LABEL devices SOURCES HWDeviceRulesTest.cpp LIBS lumetra_devices)

lumetra_add_device_test(test_devices_hwdevice_usb HWDeviceUsbTest.cpp)
target_link_libraries(test_devices_hwdevice_usb PRIVATE usbemu)
target_include_directories(test_devices_hwdevice_usb PRIVATE ${PROJECT_SOURCE_DIR}/tests/quorix/api)

lumetra_add_test(NAME test_devices_hwdevice_eth LABEL devices NETNS
                 SOURCES DeviceTestMain.cpp HWDeviceEthTest.cpp
                 LIBS lumetra_devices quorix_api quorix_core usbemu ENV ${DEVICE_TEST_ENV})
target_include_directories(test_devices_hwdevice_eth PRIVATE ${PROJECT_SOURCE_DIR}/tests/quorix/api)
target_compile_definitions(test_devices_hwdevice_eth PRIVATE QUORIX_EMU_PATH="$<TARGET_FILE:quorix-emu>")
add_dependencies(test_devices_hwdevice_eth quorix-emu)

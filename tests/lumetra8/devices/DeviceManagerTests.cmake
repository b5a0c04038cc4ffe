# The simulated spectrometer and the device manager.
lumetra_add_device_test(test_devices_simdevice SimDeviceTest.cpp)

lumetra_add_device_test(test_devices_manager DeviceManagerTest.cpp DeviceManagerTurnsTest.cpp DeviceManagerRunStateTest.cpp)
target_link_libraries(test_devices_manager PRIVATE lumetra_device_manager usbemu)
# A run started by the intensity calibration window's own Start Calibration, offscreen.
target_link_libraries(test_devices_manager PRIVATE lumetra_settings)
target_compile_definitions(test_devices_manager PRIVATE DEVICE_TEST_WINDOWS)
target_include_directories(test_devices_manager PRIVATE ${PROJECT_SOURCE_DIR}/tests/quorix/api)
target_link_libraries(test_devices_manager PRIVATE phidget22)

# A multiplexer's sequence pressed Start and Stop on: switches and the motor on the simulated hub.
lumetra_add_device_test(test_devices_manager_sequence DeviceManagerSequenceStepsTest.cpp)
target_link_libraries(test_devices_manager_sequence PRIVATE lumetra_device_manager usbemu phidget22)
target_include_directories(test_devices_manager_sequence PRIVATE ${PROJECT_SOURCE_DIR}/tests/quorix/api)

lumetra_add_device_test(test_devices_manager_timed DeviceManagerTimedTest.cpp)
target_link_libraries(test_devices_manager_timed PRIVATE lumetra_device_manager usbemu)
target_include_directories(test_devices_manager_timed PRIVATE ${PROJECT_SOURCE_DIR}/tests/quorix/api)

lumetra_add_device_test(test_devices_drift DriftCorrectionTest.cpp)
target_link_libraries(test_devices_drift PRIVATE lumetra_device_manager)

lumetra_add_test(NAME test_devices_manager_eth LABEL devices NETNS
                 SOURCES DeviceTestMain.cpp DeviceManagerEthTest.cpp
                 LIBS lumetra_device_manager lumetra_devices quorix_api quorix_core usbemu ENV ${DEVICE_TEST_ENV})
target_include_directories(test_devices_manager_eth PRIVATE ${PROJECT_SOURCE_DIR}/tests/quorix/api)
target_compile_definitions(test_devices_manager_eth PRIVATE QUORIX_EMU_PATH="$<TARGET_FILE:quorix-emu>")
add_dependencies(test_devices_manager_eth quorix-emu)

# The state x command table: the presses and the end at every wait of every kind of run, the other commands in each
# state a run reaches.
lumetra_add_device_test(test_devices_manager_presses DeviceManagerPressesTest.cpp)
target_link_libraries(test_devices_manager_presses PRIVATE lumetra_device_manager usbemu phidget22)
target_include_directories(test_devices_manager_presses PRIVATE ${PROJECT_SOURCE_DIR}/tests/quorix/api)
# In six parts of about the same length, which run side by side: for the presses and for the other commands, the
# multiplexers' sequences, the auto-configures and the other runs.
get_property(presses_env TEST test_devices_manager_presses PROPERTY ENVIRONMENT)
set_property(TEST test_devices_manager_presses APPEND PROPERTY ENVIRONMENT
             GTEST_FILTER=*AtEachWaitOf*-*Sequence*:*AutoConfigure*)
add_test(NAME test_devices_manager_commands COMMAND test_devices_manager_presses)
set_property(TEST test_devices_manager_commands PROPERTY LABELS lumetra8 devices)
set_property(TEST test_devices_manager_commands PROPERTY ENVIRONMENT ${presses_env}
             GTEST_FILTER=*InEachStateOf*-*Sequence*:*AutoConfigure*)
set_tests_properties(test_devices_manager_commands PROPERTIES TIMEOUT 600)
foreach(part Sequence AutoConfigure)
  string(TOLOWER ${part} name)
  foreach(table presses commands)
    set(where AtEachWaitOf)
    if(table STREQUAL commands)
      set(where InEachStateOf)
    endif()
    add_test(NAME test_devices_manager_${table}_${name} COMMAND test_devices_manager_presses)
    set_property(TEST test_devices_manager_${table}_${name} PROPERTY LABELS lumetra8 devices)
    set_property(TEST test_devices_manager_${table}_${name} PROPERTY ENVIRONMENT ${presses_env}
                 GTEST_FILTER=*${where}*${part}*)
    set_tests_properties(test_devices_manager_${table}_${name} PROPERTIES TIMEOUT 600)
  endforeach()
endforeach()

# The run's one table of (state x command), with no device.
lumetra_add_device_test(test_devices_run_table RunTableTest.cpp)
target_link_libraries(test_devices_run_table PRIVATE lumetra_device_manager)

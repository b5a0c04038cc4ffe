# Tests of the multiplexers, switches and shutters.
lumetra_add_test(NAME test_devices_fom_thread LABEL devices SOURCES ${CMAKE_CURRENT_LIST_DIR}/FomThreadTest.cpp
                 LIBS lumetra_movement phidget22 ${CMAKE_DL_LIBS} lumetra_test_support)
target_include_directories(test_devices_fom_thread PRIVATE ${CMAKE_CURRENT_LIST_DIR}
                           ${PROJECT_SOURCE_DIR}/tests/platform/chanswitch)
target_compile_definitions(test_devices_fom_thread PRIVATE SCRIPTED_CHANSWITCH="$<TARGET_FILE:chanswitch_scripted>")
add_dependencies(test_devices_fom_thread chanswitch_scripted)
lumetra_add_test(NAME test_devices_switch_thread LABEL devices SOURCES ${CMAKE_CURRENT_LIST_DIR}/SwitchThreadTest.cpp
                 LIBS lumetra_movement)
target_include_directories(test_devices_switch_thread PRIVATE ${CMAKE_CURRENT_LIST_DIR})
if(COMMAND lumetra_add_device_test)
  lumetra_add_device_test(test_devices_multiplexer ${CMAKE_CURRENT_LIST_DIR}/MultiplexerTest.cpp)
  lumetra_add_device_test(test_devices_fom ${CMAKE_CURRENT_LIST_DIR}/FomDeviceTest.cpp)
  lumetra_add_device_test(test_devices_switches ${CMAKE_CURRENT_LIST_DIR}/SwitchDeviceTest.cpp)
  lumetra_add_device_test(test_devices_mux_channel ${CMAKE_CURRENT_LIST_DIR}/MultiplexChannelTest.cpp)
  foreach(test test_devices_multiplexer test_devices_fom test_devices_switches test_devices_mux_channel)
    target_link_libraries(${test} PRIVATE lumetra_multiplexers phidget22)
    target_include_directories(${test} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  endforeach()
  target_link_libraries(test_devices_fom PRIVATE ${CMAKE_DL_LIBS})
  target_include_directories(test_devices_fom PRIVATE ${PROJECT_SOURCE_DIR}/tests/platform/chanswitch)
  target_compile_definitions(test_devices_fom PRIVATE SCRIPTED_CHANSWITCH="$<TARGET_FILE:chanswitch_scripted>")
  add_dependencies(test_devices_fom chanswitch_scripted)
endif()

# The accessory setup frames: what they decide headless, and the frames, the accessories page and the
# accessory settings window offscreen against the real device manager (boards on the emulated USB bus,
# the motorised multiplexer on the simulated stepper). The frames' pictures are kept in the build folder.
lumetra_add_test(NAME test_settings_accessory_rules LABEL settings
                 SOURCES ${PROJECT_SOURCE_DIR}/tests/lumetra8/devices/DeviceTestMain.cpp AccessoryFrameRulesTest.cpp
                 LIBS lumetra_settings_core quorix_api quorix_core phidget22 ENV ${SETTINGS_TEST_ENV})

if(TARGET lumetra_settings AND TARGET usbemu)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  set(ACCESSORY_IMAGE_DIR ${CMAKE_CURRENT_BINARY_DIR}/accessory-pictures)
  file(MAKE_DIRECTORY ${ACCESSORY_IMAGE_DIR})
  lumetra_add_test(NAME test_settings_accessory_frames LABEL settings
                   SOURCES ${CMAKE_CURRENT_LIST_DIR}/PanelsTestMain.cpp ${CMAKE_CURRENT_LIST_DIR}/AccessoryFramesTest.cpp
                   LIBS lumetra_settings lumetra_device_manager quorix_api quorix_core usbemu phidget22 Qt6::Test
                   ENV ${SETTINGS_TEST_ENV} ACCESSORY_IMAGE_DIR=${ACCESSORY_IMAGE_DIR})
  target_include_directories(test_settings_accessory_frames PRIVATE ${PROJECT_SOURCE_DIR}/tests/lumetra8/SharedSource
                             ${PROJECT_SOURCE_DIR}/tests/lumetra8/devices ${PROJECT_SOURCE_DIR}/tests/quorix/api)
endif()

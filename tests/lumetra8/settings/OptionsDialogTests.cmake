# What the global options dialog decides, against a device manager with simulated spectrometers.
lumetra_add_test(NAME test_settings_options_rules LABEL settings
                 SOURCES ${PROJECT_SOURCE_DIR}/tests/lumetra8/devices/DeviceTestMain.cpp OptionsDialogRulesTest.cpp
                 LIBS lumetra_settings_core quorix_api quorix_core phidget22 ENV ${SETTINGS_TEST_ENV})
# The device picker, the accessories page and the options host, offscreen.
if(TARGET lumetra_settings)
  lumetra_add_test(NAME test_settings_options_widgets LABEL settings SOURCES SelectDeviceFrmTest.cpp DevicesFrmTest.cpp
                   LIBS lumetra_settings quorix_api quorix_core phidget22 ENV ${SETTINGS_TEST_ENV})
endif()
# The options dialog and its frames against boards on the emulated USB bus, offscreen; the pictures of
# its pages are kept in the build folder.
if(TARGET lumetra_settings AND TARGET usbemu)
  set(OPTIONS_IMAGE_DIR ${CMAKE_CURRENT_BINARY_DIR}/pictures)
  file(MAKE_DIRECTORY ${OPTIONS_IMAGE_DIR})
  lumetra_add_test(NAME test_settings_options_form LABEL settings SOURCES OptionsFormTest.cpp
                   LIBS lumetra_settings lumetra_device_manager quorix_api quorix_core usbemu phidget22
                   ENV ${SETTINGS_TEST_ENV} OPTIONS_IMAGE_DIR=${OPTIONS_IMAGE_DIR})
  target_include_directories(test_settings_options_form PRIVATE ${PROJECT_SOURCE_DIR}/tests/lumetra8/SharedSource
                             ${PROJECT_SOURCE_DIR}/tests/lumetra8/devices ${PROJECT_SOURCE_DIR}/tests/quorix/api)
endif()

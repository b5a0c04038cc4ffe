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
                   LIBS lumetra_settings lumetra_device_manager quorix_api quorix_core usbemu phidget22 Qt6::Test
                   ENV ${SETTINGS_TEST_ENV} OPTIONS_IMAGE_DIR=${OPTIONS_IMAGE_DIR})
  # The library log keeps the profile of its first use: the log test runs in a process of its own,
  # with the same environment.
  get_property(options_form_env TEST test_settings_options_form PROPERTY ENVIRONMENT)
  set_property(TEST test_settings_options_form APPEND PROPERTY ENVIRONMENT GTEST_FILTER=-*LibraryLog*)
  add_test(NAME test_settings_options_form_log COMMAND test_settings_options_form)
  set_property(TEST test_settings_options_form_log PROPERTY LABELS lumetra8 settings)
  set_property(TEST test_settings_options_form_log PROPERTY ENVIRONMENT ${options_form_env} GTEST_FILTER=*LibraryLog*)
  set_tests_properties(test_settings_options_form_log PROPERTIES TIMEOUT 600)
  target_include_directories(test_settings_options_form PRIVATE ${PROJECT_SOURCE_DIR}/tests/lumetra8/SharedSource
                             ${PROJECT_SOURCE_DIR}/tests/lumetra8/devices ${PROJECT_SOURCE_DIR}/tests/quorix/api)
endif()

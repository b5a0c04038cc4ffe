# What the global options dialog decides, against a device manager with simulated spectrometers.
lumetra_add_test(NAME test_settings_options_rules LABEL settings
                 SOURCES ${PROJECT_SOURCE_DIR}/tests/lumetra8/devices/DeviceTestMain.cpp OptionsDialogRulesTest.cpp
                 LIBS lumetra_settings_core quorix_api quorix_core phidget22 ENV ${SETTINGS_TEST_ENV})
# The device picker, the accessories page and the options host, offscreen.
if(TARGET lumetra_settings)
  lumetra_add_test(NAME test_settings_options_widgets LABEL settings SOURCES SelectDeviceFrmTest.cpp DevicesFrmTest.cpp
                   LIBS lumetra_settings quorix_api quorix_core phidget22 ENV ${SETTINGS_TEST_ENV})
endif()

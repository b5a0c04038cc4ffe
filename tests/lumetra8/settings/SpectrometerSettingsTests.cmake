# The spectrometer settings dialog: its computations headless, the device against emulated boards, and
# the dialog offscreen.
lumetra_add_test(NAME test_settings_spectrometer_core LABEL settings
                 SOURCES ${PROJECT_SOURCE_DIR}/tests/lumetra8/devices/DeviceTestMain.cpp SpectrometerSettingsCoreTest.cpp
                 LIBS lumetra_settings_core quorix_api quorix_core ENV ${SETTINGS_TEST_ENV})
target_compile_definitions(test_settings_spectrometer_core PRIVATE
                           SETTINGS_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures")

if(TARGET lumetra_settings)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  # The dialog offscreen on emulated boards; the end-to-end calibration leaves its certificate and a
  # picture of the calibration page in spectrometer-settings/.
  # NETNS: one test kills an Ethernet board's emulator on loopback.
  lumetra_add_test(NAME test_settings_spectrometer_form LABEL settings NETNS SOURCES SpectrometerSettingsFormTest.cpp
                   LIBS lumetra_settings lumetra_device_manager quorix_api quorix_core usbemu Qt6::Test
                   ENV ${SETTINGS_TEST_ENV} SETTINGS_KEEP=${CMAKE_CURRENT_BINARY_DIR}/spectrometer-settings)
  target_include_directories(test_settings_spectrometer_form PRIVATE ${PROJECT_SOURCE_DIR}/tests/quorix/api)
endif()

# The spectrometer settings dialog: its computations headless, the device against emulated boards, and
# the dialog offscreen.
lumetra_add_test(NAME test_settings_spectrometer_core LABEL settings
                 SOURCES ${PROJECT_SOURCE_DIR}/tests/lumetra8/devices/DeviceTestMain.cpp SpectrometerSettingsCoreTest.cpp
                 LIBS lumetra_settings_core ENV ${SETTINGS_TEST_ENV})
target_compile_definitions(test_settings_spectrometer_core PRIVATE
                           SETTINGS_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures")

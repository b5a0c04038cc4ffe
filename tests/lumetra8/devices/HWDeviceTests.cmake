# Tests of the library spectrometer (THWDevice) and its rules.
lumetra_add_test(NAME test_devices_hwdevice_rules LABEL devices SOURCES ${CMAKE_CURRENT_LIST_DIR}/HWDeviceRulesTest.cpp
                 LIBS lumetra_devices)

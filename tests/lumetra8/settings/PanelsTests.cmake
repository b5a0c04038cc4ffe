# Tests of the device panels and their quick editors.
find_package(Qt6 REQUIRED COMPONENTS Test)
lumetra_add_test(NAME test_settings_quick_editors LABEL settings SOURCES ${CMAKE_CURRENT_LIST_DIR}/QuickEditorsTest.cpp
                 LIBS lumetra_settings quorix_api quorix_core Qt6::Test ENV ${SETTINGS_TEST_ENV})
target_include_directories(test_settings_quick_editors PRIVATE ${PROJECT_SOURCE_DIR}/tests/lumetra8/SharedSource)

lumetra_add_test(NAME test_settings_panel_logic LABEL settings SOURCES ${CMAKE_CURRENT_LIST_DIR}/PanelLogicTest.cpp
                 LIBS lumetra_settings_core quorix_api quorix_core ENV ${SETTINGS_TEST_ENV})

# Against the real device manager: boards on the emulated USB bus, the simulated spectrometer, switches.
# The pictures (panels.png, demo.png) are kept in the build folder.
if(TARGET lumetra_settings AND TARGET usbemu)
  set(PANELS_IMAGE_DIR ${CMAKE_CURRENT_BINARY_DIR}/pictures)
  file(MAKE_DIRECTORY ${PANELS_IMAGE_DIR})
  lumetra_add_test(NAME test_settings_panels LABEL settings
                   SOURCES ${CMAKE_CURRENT_LIST_DIR}/PanelsTestMain.cpp ${CMAKE_CURRENT_LIST_DIR}/DevicePanelsTest.cpp
                   LIBS lumetra_settings lumetra_device_manager quorix_api quorix_core usbemu phidget22 Qt6::Test
                   ENV ${SETTINGS_TEST_ENV} PANELS_IMAGE_DIR=${PANELS_IMAGE_DIR})
  target_include_directories(test_settings_panels PRIVATE ${PROJECT_SOURCE_DIR}/tests/lumetra8/SharedSource
                             ${PROJECT_SOURCE_DIR}/tests/lumetra8/devices ${PROJECT_SOURCE_DIR}/tests/quorix/api)
endif()

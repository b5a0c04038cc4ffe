# Tests of the device panels and their quick editors.
find_package(Qt6 REQUIRED COMPONENTS Test)
lumetra_add_test(NAME test_settings_quick_editors LABEL settings SOURCES ${CMAKE_CURRENT_LIST_DIR}/QuickEditorsTest.cpp
                 LIBS lumetra_settings quorix_api quorix_core Qt6::Test ENV ${SETTINGS_TEST_ENV})
target_include_directories(test_settings_quick_editors PRIVATE ${PROJECT_SOURCE_DIR}/tests/lumetra8/SharedSource)

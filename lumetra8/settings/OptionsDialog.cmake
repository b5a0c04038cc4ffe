# The global options dialog: what it decides (accessory serials and list, merge groups, delay steps,
# name, LIBS and trigger rules) without widgets.
list(APPEND SETTINGS_CORE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/OptionsDialogRules.cpp)
# What the dialog asks of the program above it, and the in-memory host of tests.
list(APPEND SETTINGS_CORE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/OptionsHost.cpp)
# The device picker.
list(APPEND SETTINGS_GUI_SOURCES ${CMAKE_CURRENT_LIST_DIR}/SelectDeviceFrm.cpp)
# The accessories page and its add dialog.
list(APPEND SETTINGS_GUI_SOURCES ${CMAKE_CURRENT_LIST_DIR}/DevicesFrm.cpp)
# The options dialog and the frames of its device pages (digital input, drift, merge groups, triggers).
list(APPEND SETTINGS_GUI_SOURCES ${CMAKE_CURRENT_LIST_DIR}/OptionFrames.cpp)
list(APPEND SETTINGS_GUI_SOURCES ${CMAKE_CURRENT_LIST_DIR}/OptionsForm.cpp)

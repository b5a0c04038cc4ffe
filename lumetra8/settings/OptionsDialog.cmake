# The global options dialog: what it decides (accessory serials and list, merge groups, delay steps,
# name, LIBS and trigger rules) without widgets.
list(APPEND SETTINGS_CORE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/OptionsDialogRules.cpp)

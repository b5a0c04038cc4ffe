# The global options record by its settings keys.
list(APPEND SETTINGS_CORE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/Options.cpp)

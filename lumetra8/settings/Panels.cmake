# The device panels of the main window and their quick editors.
list(APPEND SETTINGS_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/QuickEditModels.cpp
)
list(APPEND SETTINGS_GUI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ExplainFrm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IntEditFrm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NrStrEditFrm.cpp
)

# The device panels of the main window and their quick editors.
list(APPEND SETTINGS_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/QuickEditModels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PanelLogic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PanelTickers.cpp
)
list(APPEND SETTINGS_GUI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ExplainFrm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IntEditFrm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NrStrEditFrm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QuickEditFrm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PanelGroup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DevicePanels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DevicePanelKinds.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SpectrometerPanel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MultiplexPanel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MultiplexerPanel.cpp
)

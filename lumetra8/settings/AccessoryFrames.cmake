# The accessory setup frames and the accessory settings window of the accessory panels: what they
# decide without widgets, the frames, and the accessories' pictures (drawn from SVG resources).
list(APPEND SETTINGS_CORE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/AccessoryFrameRules.cpp)
list(APPEND SETTINGS_GUI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/AccessoryFrames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AccessoryPictures.qrc
)
find_package(Qt6 REQUIRED COMPONENTS Svg)
list(APPEND SETTINGS_GUI_LIBS Qt6::Svg)

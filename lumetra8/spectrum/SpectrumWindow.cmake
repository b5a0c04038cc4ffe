# The spectrum window: its rules below the widgets (modes, ranges, names, report, print layout, dialog
# models, session keys) and its widgets (chart, window, dialogs).
list(APPEND SPECTRUM_CORE_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/window/PrintLayout.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/window/RtfReport.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/window/SpectrumComments.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/window/SpectrumExportRules.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/window/SpectrumDialogModels.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/window/SpectrumFileNaming.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/window/SpectrumModes.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/window/SpectrumSession.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/window/SpectrumViewMath.cpp
)
# Automatic names and export names come from the spectrum files' own rules.
target_link_libraries(lumetra_series PUBLIC lumetra_exports)
list(APPEND SPECTRUM_GUI_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/window/ChartPictures.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/window/SeriesColourPalette.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/window/SpectrumChart.cpp
)
list(APPEND SPECTRUM_GUI_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/window/SpectrumWindow.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/window/SpectrumWindowRibbon.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/window/SpectrumWindowDialogs.cpp
)
list(APPEND SPECTRUM_GUI_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/window/SpectrumExports.cpp)
list(APPEND SPECTRUM_GUI_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/window/SpectrumDialogs.cpp
                                 ${CMAKE_CURRENT_SOURCE_DIR}/window/LineInfoForm.cpp)

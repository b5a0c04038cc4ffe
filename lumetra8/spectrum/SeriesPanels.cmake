# Series panels, the series picker, periodic saving, live output and the file converters.
list(APPEND SPECTRUM_CORE_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/BatchConvert.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ConvertFileRules.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/LiveOutput.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/LiveOutputScheduler.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Nor7Conversion.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/OpenDialogModel.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/PeriodicSaver.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/SeriesPanelTexts.cpp
)
target_link_libraries(lumetra_series PUBLIC lumetra_exports lumetra_files lumetra_excel_export)
list(APPEND SPECTRUM_GUI_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/ConvertFileFrm.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ConverterFrm.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/OpenDialog.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/WorkbookSaving.cpp
)
list(APPEND SPECTRUM_GUI_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/LiveOutputFrm.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/PeriodicSaveFrm.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/SeriesAdmFrm.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/SeriesFormDialogs.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/SeriesPicker.cpp
)

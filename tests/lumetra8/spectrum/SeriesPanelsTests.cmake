# Periodic saving, live output and the converters below their widgets; the widgets offscreen.
lumetra_add_test(NAME test_spectrum_paneltexts LABEL spectrum SOURCES SeriesPanelTextsTest.cpp
                 LIBS lumetra_series)
lumetra_add_test(NAME test_spectrum_periodic LABEL spectrum SOURCES PeriodicSaverTest.cpp
                 LIBS lumetra_series)
lumetra_add_test(NAME test_spectrum_liveoutput LABEL spectrum SOURCES LiveOutputTest.cpp
                 LIBS lumetra_series lumetra_excel_probe)
lumetra_add_test(NAME test_spectrum_nor7convert LABEL spectrum SOURCES Nor7ConversionTest.cpp
                 LIBS lumetra_series)
lumetra_add_test(NAME test_spectrum_batchconvert LABEL spectrum SOURCES BatchConvertTest.cpp
                 LIBS lumetra_series lumetra_excel_probe)
# The windows' pictures are kept in the build folder for a person to look at.
set(SPECTRUM_PICTURE_DIR ${CMAKE_CURRENT_BINARY_DIR}/pictures)
file(MAKE_DIRECTORY ${SPECTRUM_PICTURE_DIR})
if(TARGET lumetra_spectrum_gui)
  lumetra_add_test(NAME test_spectrum_workbooksaving LABEL spectrum SOURCES WorkbookSavingTest.cpp
                   LIBS lumetra_spectrum_gui lumetra_excel_probe quorix_api quorix_core ENV QT_QPA_PLATFORM=offscreen)
endif()
# The open dialog and the converter windows: their rules below the widgets, then the widgets offscreen.
lumetra_add_test(NAME test_spectrum_opendialog_model LABEL spectrum SOURCES OpenDialogModelTest.cpp
                 LIBS lumetra_series)
lumetra_add_test(NAME test_spectrum_convertfile_rules LABEL spectrum SOURCES ConvertFileRulesTest.cpp
                 LIBS lumetra_series)
if(TARGET lumetra_spectrum_gui)
  lumetra_add_test(NAME test_spectrum_opendialog LABEL spectrum SOURCES OpenDialogTest.cpp
                   LIBS lumetra_spectrum_gui quorix_api quorix_core
                   ENV QT_QPA_PLATFORM=offscreen SPECTRUM_PICTURE_DIR=${SPECTRUM_PICTURE_DIR})
  lumetra_add_test(NAME test_spectrum_converterforms LABEL spectrum SOURCES ConverterFormsTest.cpp
                   LIBS lumetra_spectrum_gui lumetra_excel_probe quorix_api quorix_core
                   ENV QT_QPA_PLATFORM=offscreen SPECTRUM_PICTURE_DIR=${SPECTRUM_PICTURE_DIR})
  target_compile_definitions(test_spectrum_converterforms PRIVATE
                             EXPORT_SCRIPT_DIR="${CMAKE_CURRENT_SOURCE_DIR}/../files/exports"
                             EXPORT_READERS_DIR="${PROJECT_SOURCE_DIR}/tests/readers")
  lumetra_add_test(NAME test_spectrum_window_open LABEL spectrum SOURCES SpectrumWindowOpenTest.cpp
                   LIBS lumetra_spectrum_gui quorix_api quorix_core ${CMAKE_DL_LIBS}
                   ENV QT_QPA_PLATFORM=offscreen)
  target_include_directories(test_spectrum_window_open PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/../host
                             ${CMAKE_CURRENT_SOURCE_DIR}/../devices ${CMAKE_CURRENT_SOURCE_DIR}/../SharedSource)
endif()
if(TARGET lumetra_spectrum_gui)
  lumetra_add_test(NAME test_spectrum_panels_gui LABEL spectrum SOURCES SeriesPanelsGuiTest.cpp
                   LIBS lumetra_spectrum_gui lumetra_excel_probe quorix_api quorix_core
                   ENV QT_QPA_PLATFORM=offscreen SPECTRUM_PICTURE_DIR=${SPECTRUM_PICTURE_DIR})
  target_include_directories(test_spectrum_panels_gui PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/../SharedSource)
endif()
if(TARGET lumetra_spectrum_gui)
  lumetra_add_test(NAME test_spectrum_window_panels LABEL spectrum SOURCES SpectrumWindowPanelsTest.cpp
                   LIBS lumetra_spectrum_gui quorix_api quorix_core ${CMAKE_DL_LIBS}
                   ENV QT_QPA_PLATFORM=offscreen)
  target_include_directories(test_spectrum_window_panels PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/../host
                             ${CMAKE_CURRENT_SOURCE_DIR}/../devices ${CMAKE_CURRENT_SOURCE_DIR}/../SharedSource)
endif()

# The spectrum window: its rules below the widgets, then the chart and the window (offscreen).
lumetra_add_test(NAME test_spectrum_window_core LABEL spectrum SOURCES SpectrumWindowCoreTest.cpp
                 LIBS lumetra_series lumetra_atomicfile)
if(TARGET lumetra_spectrum_gui)
  lumetra_add_test(NAME test_spectrum_chart_picture LABEL spectrum SOURCES SpectrumChartPictureTest.cpp
                   LIBS lumetra_spectrum_gui quorix_api quorix_core ENV QT_QPA_PLATFORM=offscreen)
endif()
if(TARGET lumetra_spectrum_gui)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  lumetra_add_test(NAME test_spectrum_window LABEL spectrum SOURCES SpectrumWindowTest.cpp
                   LIBS lumetra_spectrum_gui quorix_api quorix_core Qt6::Test ${CMAKE_DL_LIBS}
                   ENV QT_QPA_PLATFORM=offscreen SPECTRUM_PICTURE_DIR=${SPECTRUM_PICTURE_DIR})
  target_include_directories(test_spectrum_window PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/../host
                             ${CMAKE_CURRENT_SOURCE_DIR}/../devices ${CMAKE_CURRENT_SOURCE_DIR}/../SharedSource)
endif()
if(TARGET lumetra_spectrum_gui)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  lumetra_add_test(NAME test_spectrum_dialogs LABEL spectrum SOURCES SpectrumDialogsTest.cpp
                   LIBS lumetra_spectrum_gui quorix_api quorix_core Qt6::Test ENV QT_QPA_PLATFORM=offscreen)
endif()
if(TARGET lumetra_spectrum_gui)
  lumetra_add_test(NAME test_spectrum_window_exports LABEL spectrum SOURCES SpectrumWindowExportsTest.cpp
                   LIBS lumetra_spectrum_gui lumetra_excel_probe quorix_api quorix_core ${CMAKE_DL_LIBS}
                   ENV QT_QPA_PLATFORM=offscreen)
  target_include_directories(test_spectrum_window_exports PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/../host
                             ${CMAKE_CURRENT_SOURCE_DIR}/../devices ${CMAKE_CURRENT_SOURCE_DIR}/../SharedSource
                             ${CMAKE_CURRENT_SOURCE_DIR}/../files/exports)
  target_compile_definitions(test_spectrum_window_exports PRIVATE
                             EXPORT_SCRIPT_DIR="${CMAKE_CURRENT_SOURCE_DIR}/../files/exports"
                             EXPORT_READERS_DIR="${PROJECT_SOURCE_DIR}/tests/readers")
endif()

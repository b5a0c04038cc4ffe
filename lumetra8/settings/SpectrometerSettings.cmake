# The spectrometer settings dialog: its rules, the intensity calibration data and files, the wavelength
# calibration and the reflectance grids without widgets; the dialog and its calibration windows.
list(APPEND SETTINGS_CORE_SOURCES
     ${CMAKE_CURRENT_LIST_DIR}/SpectrometerSettingsRules.cpp
     ${CMAKE_CURRENT_LIST_DIR}/Irrad.cpp
     ${CMAKE_CURRENT_LIST_DIR}/WavelengthCalibration.cpp
     ${CMAKE_CURRENT_LIST_DIR}/ReflectanceGrid.cpp)
list(APPEND SETTINGS_GUI_SOURCES
     ${CMAKE_CURRENT_LIST_DIR}/SettingsFileDialogs.cpp
     ${CMAKE_CURRENT_LIST_DIR}/IrradCalFrm.cpp
     ${CMAKE_CURRENT_LIST_DIR}/SettingsForm.cpp)

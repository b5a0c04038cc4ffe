# The simulated spectrometer, part of the device layer's library.
target_sources(lumetra_devices PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SimDevice.cpp
)

# The multiplexers, switches and shutters of the device layer.
#   lumetra_movement   the accessories' movement threads and the motor's call table; no Qt, so the
#                      threads run under ThreadSanitizer on their own.
add_library(lumetra_movement STATIC
  ${CMAKE_CURRENT_LIST_DIR}/FomMotor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FomMovementThread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SwitchMovementThread.cpp
)
target_include_directories(lumetra_movement PUBLIC ${PROJECT_SOURCE_DIR}/lumetra8)
target_link_libraries(lumetra_movement PUBLIC fibrotor chanswitch winmsg lumetra_clock lumetra_shared Threads::Threads)

#   lumetra_multiplexers  the multiplexer base and sequencer, the multiplexer channel, the motorised
#                         multiplexer and the switch family, over the device base classes.
if(TARGET lumetra_devices)
  add_library(lumetra_multiplexers STATIC
    ${CMAKE_CURRENT_LIST_DIR}/MultiplexerHost.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MultiplexerBase.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MultiplexChannel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MuxDeviceFOM.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MuxSwitchBase.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MuxDeviceFOS.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MuxDeviceFOS_DualShutter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MuxDeviceABSORB.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MuxDeviceBeamCombiner.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MuxDeviceBeamSplitter.cpp
  )
  target_link_libraries(lumetra_multiplexers PUBLIC lumetra_devices lumetra_movement)
endif()

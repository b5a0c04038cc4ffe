#pragma once
// The simulated stepper board behind the motorised multiplexer's tests.

#include "phidget22/SimulatedController.h"

namespace lumetra8::test {

inline phidget22sim::SimulatedController& Sim() { return phidget22sim::SimulatedController::Instance(); }

// A board of the given kind with its two type switches, the reference sensor at step 1000.
inline phidget22sim::SimConfig MakeBoard(phidget22sim::Board board, int sw1, int sw2) {
  phidget22sim::SimConfig config;
  config.board = board;
  config.typeSwitch1 = sw1;
  config.typeSwitch2 = sw2;
  config.sensorPosition = 1000;
  config.sensorWidth = 20;
  return config;
}

}  // namespace lumetra8::test

#pragma once
// The emulator process lives in tests/support; the device-layer tests of the program still reach
// it here by relative path until they link lumetra_test_support.
#include "../../support/EmulatorProcess.h"

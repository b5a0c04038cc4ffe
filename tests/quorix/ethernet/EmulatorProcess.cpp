// The emulator process lives in tests/support; the device-layer tests of the program still compile
// it from here until they link lumetra_test_support.
#include "../../support/EmulatorProcess.cpp"

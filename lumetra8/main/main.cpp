/*
 * Hands the command line to RunLumetra and returns its result as the exit code.
 */
#include "main/ProgramStart.h"

int main(int argc, char** argv) { return lumetra8::RunLumetra(argc, argv); }

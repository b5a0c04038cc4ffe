// A script's step of the sequencer.
void Step(TMultiplexerBase& multiplexer) { multiplexer.GoToNextStep(); }

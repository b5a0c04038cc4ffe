// A panel that reaches past the manager to the board.
void DarkClick(TScopeDeviceBase* scope) { scope->SaveDark(0); }
// clang-format off
void StopClick(TDeviceManager& m) { m . StopMeasuring (0, true); }
// clang-format on

// The device layer carries the commands out: nothing here is a fault.
void TDeviceManager::Stop() {
  StopMeasuring(0, true);
  scope->SaveDark(0);
  manager.Close();
}

// The data side of the Ethernet transport: taking the board's data messages from the data
// connection, and the hand-over between a stop and a running read.

#include <algorithm>

#include "ethernet/Eth4300.h"

namespace quorix {

int32_t Eth4300::EndRead(int32_t result) {
  {
    std::lock_guard lock(m_ReadMutex);
    m_ReadBusy = false;
  }
  m_ReadDone.notify_all();
  return result;
}

int32_t Eth4300::TakeDataMessage(std::vector<uint8_t>& message, const DataDecoder& decode) {
  if (IsConnectionLost()) {
    Log("Eth4300::GetMeasurement > ERROR: connection failure");
    if (!m_ThreadRunning) Log("Eth4300::GetMeasurement > ERROR: connection task is not running");
    if (!m_HeartbeatAlive) Log("Eth4300::GetMeasurement > ERROR: spectrometer is not alive");
    // The caller retries at once; waiting for the link to change keeps that from spinning.
    WaitForLinkChange(m_Settings.linkDownBackoff);
    m_ReadDone.notify_all();
    return ERR_COMMUNICATION;
  }
  m_ReadBusy = true;
  if (int32_t rc = WaitConnected(); rc != 0) {
    Log("Eth4300::GetMeasurement > ERROR: connect to server failed");
    return EndRead(rc);
  }
  if (m_ConnStatus != ETH_CONN_STATE_CONNECTED) {
    Log("Eth4300::GetMeasurement > ERROR: invalid connection state");
    WaitForLinkChange(m_Settings.linkDownBackoff);
    return EndRead(ERR_COMMUNICATION);
  }
  bool linkDropped = false;
  auto keepGoing = [&] {
    if (m_StopRequested) return false;
    linkDropped = m_ConnStatus != ETH_CONN_STATE_CONNECTED;
    return !linkDropped;
  };
  // The run current when the message was taken off the connection. Whatever arrived before a start
  // is dropped at that start, before the run is counted, so a message taken from then on arrived
  // in the new run; one taken before the drop keeps the run it was taken in.
  uint64_t run = 0;
  const auto read = m_Data.ReadMessage(message, m_Settings.dataPoll, keepGoing, m_Run, run);
  if (m_StopRequested) return EndRead(ERR_MEASUREMENT_STOPPED);
  if (read != EthDataChannel::kMessage) {
    if (linkDropped) Log("Eth4300::GetMeasData > ERROR: invalid connection state");
    return EndRead(ERR_COMMUNICATION);
  }
  decode(message, run);
  return EndRead(0);
}

void Eth4300::RunStarting() {
  // What the data connection holds now was sent before this start: scans of a stopped run (its
  // status and end reports too) that no read took in time. The stop flag ends a read still
  // running within one poll, so that the drop can have the connection.
  m_StopRequested = true;
  m_Data.DropReceived();
  m_StopRequested = false;
}

int32_t Eth4300::RunStopped(int32_t rc, bool) {
  // The stop request is what ends a running read's wait for the next scan, so it is set before
  // the hand-over waits for that read.
  {
    std::lock_guard lock(m_LinkMutex);
    m_StopRequested = true;
  }
  m_LinkChanged.notify_all();
  if (m_ReadBusy) {
    Log("Eth4300::SetStopMeasurement > waiting for GetMeasurement to finish...");
    std::unique_lock lock(m_ReadMutex);
    m_ReadDone.wait_for(lock, m_Settings.stopHandOverWait, [this] { return !m_ReadBusy; });
    Log("Eth4300::SetStopMeasurement > GetMeasurement is done");
  }
  return rc;
}

}  // namespace quorix

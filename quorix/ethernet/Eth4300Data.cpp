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
  const auto read = m_Data.ReadMessage(message, m_Settings.dataPoll, keepGoing);
  if (m_StopRequested) return EndRead(ERR_MEASUREMENT_STOPPED);
  if (read != EthDataChannel::kMessage) {
    if (linkDropped) Log("Eth4300::GetMeasData > ERROR: invalid connection state");
    return EndRead(ERR_COMMUNICATION);
  }
  // The message arrived now: a read that waited across a stop and the next start (its thread not
  // scheduled within the stop's hand-over) has the new run's scan.
  decode(message, Run());
  return EndRead(0);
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

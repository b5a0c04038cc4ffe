#pragma once
// The narrow channel through which the board protocol (devices/BoardProtocol.h) reaches one board:
// send a request and take its answer, take a data message, send the scan acknowledgement, and the
// state of the link. A transport implements it with what is its own (bulk transfers and a reader
// thread on USB; sockets, framing and a connection thread on the network) and never looks inside
// a payload: every request is encoded and every answer decoded above it, once for all transports.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "quorix.h"

namespace quorix {

class ControllerLogs;

// One request as the board protocol hands it down.
struct ChannelRequest {
  uint8_t command = 0;
  std::span<const uint8_t> payload;
  // Bytes of the answer message (header included) the caller reads; a shorter answer leaves the
  // rest zero, a longer one is cut.
  std::size_t answerSize = 0;
  // How long the board may take; a transport with a wait of its own setting uses that instead.
  unsigned waitMs = 0;
};

class BoardChannel {
 public:
  virtual ~BoardChannel() = default;

  // ---- Exchange
  // Frames the request, sends it and takes its answer into `answer` (resized to
  // request.answerSize, zero-filled first), then checks the answer: 0, a translated board error,
  // -22 for an answer to another request, -16 when nothing usable arrived, -1 when the request
  // does not fit one message. *delivered tells whether an answer arrived at all.
  virtual int32_t Exchange(const ChannelRequest& request, std::vector<uint8_t>& answer, bool* delivered = nullptr) = 0;
  // The largest message (header included) the channel can carry in one piece.
  virtual std::size_t MaxMessage() const = 0;
  // The scan acknowledgement; it has no answer.
  virtual int32_t SendMeasurementAck() = 0;
  // Takes the next data message and calls decode(message, run) while the read still counts as
  // running, `run` being the run (Run()) that was current when the message's bytes arrived from
  // the board: 0, or the transport's result when no message was taken (-13 when none is queued on
  // USB; a stop or a link failure on the network).
  using DataDecoder = std::function<void(std::span<const uint8_t> message, uint64_t run)>;
  virtual int32_t TakeDataMessage(std::vector<uint8_t>& message, const DataDecoder& decode) = 0;

  // ---- Link
  virtual int32_t Connect() = 0;
  virtual int32_t Disconnect() = 0;
  // Ends the link for good (the network's connection thread); USB has nothing to release.
  virtual int32_t Release() { return ERR_OPERATION_NOT_SUPPORTED; }
  virtual bool IsConnectionLost() = 0;
  virtual bool WasConnectionInterrupted() { return false; }
  // The link builds itself anew after a loss (the network's supervised connection thread still runs),
  // so that a board it has lost for the moment is taken back without the caller.
  virtual bool RebuildsLostLink() { return false; }
  // The caller's connection callback, called with &context and the link state.
  virtual int32_t SetConnCallback(OspConnCallback, int32_t) { return ERR_OPERATION_NOT_SUPPORTED; }
  // The board's IPv4 address text; null for a transport without one.
  virtual const char* GetIpAddress() { return nullptr; }

  // ---- Runs
  // The board's runs as the library counts them: one more at each start and at each stop, counted
  // before the request goes out. A data message carries the run current when it arrived, so a scan
  // belongs to the run it was sent in however late the measurement thread gets to it.
  uint64_t Run() const { return m_Run; }
  void NextRun() { ++m_Run; }

  // ---- What a run means to the transport
  virtual void MeasurementConfigured() {}
  // Before a start request, before the run is counted: what the transport still holds of a stopped
  // run goes.
  virtual void RunStarting() {}
  // After the stop request: the transport's own clean-up; returns the stop's result.
  virtual int32_t RunStopped(int32_t result, bool delivered) {
    (void)delivered;
    return result;
  }
  // The measurement thread has finished a run (however it ended) and reads nothing until the
  // next start: a transport that reads only on demand stops reading.
  virtual void EndOfRun() {}
  // The answer to a heartbeat request (the link supervision of the network watches it).
  virtual void HeartbeatAnswered(uint32_t request, uint32_t firstWord) {
    (void)request;
    (void)firstWord;
  }

  // ---- Log lines
  // The name that opens the channel's log lines ("UsbSpectrometer", "Eth4300").
  virtual const char* LogName() const = 0;
  // Tags the transport's own log lines with the serial number, once the board has told it.
  virtual void SetLogTag(const std::string& serial) = 0;

  // ---- Features of the transport itself (null when absent)
  virtual ControllerLogs* Controller() { return nullptr; }

 protected:
  std::atomic<uint64_t> m_Run{0};
};

}  // namespace quorix

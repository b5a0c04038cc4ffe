/*
 * Turns the command line into an EmuOptions, and that into the options of the board model.
 * ParseEmuOptions looks each argument up in two tables of handlers, one for options with a value
 * and one for flags, and the handlers write into a single local result. A handler reports a bad
 * value by throwing a string, which the same function catches and hands back as the error text.
 * Requirements on the serial number and the addresses are checked after all arguments are read, so
 * the order of the options does not matter to them.
 */
#include "EmuOptions.h"

#include <arpa/inet.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>

namespace quorix::emu {

namespace {

// Base 0 lets the text choose its notation: "0x47" is 71 and "010" is 8. strtoll reports overflow
// only through errno, which is therefore cleared first, and the test of *end refuses trailing
// characters as in "12x". On failure `out` keeps its value.
bool ParseNumber(const std::string& text, long long min, long long max, long long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  out = v;
  return true;
}

bool ParseReal(const std::string& text, double min, double max, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  // The range test is written as a negated "inside" so that NaN, which strtod accepts as text, is
  // refused: every comparison with it is false.
  if (errno != 0 || *end != '\0' || !(v >= min && v <= max)) return false;
  out = v;
  return true;
}

bool IsIpv4(const std::string& text) {
  in_addr a{};
  return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

// Only loopback addresses: the emulator must never appear on a real network.
bool IsLoopback(const std::string& text) { return IsIpv4(text) && text.rfind("127.", 0) == 0; }

}  // namespace

const char* EmuUsage() {
  return "usage: quorix-emu --serial SERIAL --bind 127.0.0.N [--pixels N] [--control-port P]\n"
         "                  [--scan-us MICROSECONDS] [--no-ack] [--heartbeat-s SECONDS]\n"
         "                  [--heartbeat-misses N] [--no-monitor] [--identify-delay-ms MS]\n"
         "                  [--mdi-port P] [--mdi-key KEY] [--data-from 127.0.0.M]\n"
         "                  [--oversize-answer COMMAND:BYTES] [--short-answer COMMAND:BYTES]\n"
         "                  [--refuse-start CODE] [--status 0|1|2] [--wavelength-start NM]\n"
         "                  [--wavelength-step NM]\n"
         "       quorix-emu --help\n";
}

std::optional<EmuOptions> ParseEmuOptions(const std::vector<std::string>& args, std::string& error) {
  EmuOptions o;
  long long v = 0;
  // The limits given here must fit the type the caller casts to, since the casts in the table do
  // not check again.
  auto number = [&](const std::string& value, long long min, long long max) {
    if (!ParseNumber(value, min, max, v)) throw std::string("bad number: " + value);
    return v;
  };
  auto real = [&](const std::string& value, double min, double max) {
    double r = 0;
    if (!ParseReal(value, min, max, r)) throw std::string("bad number: " + value);
    return r;
  };
  // Splits at the first colon and reads both halves as numbers: "0x47:100" gives command 71 with
  // 100 bytes. An empty half fails as a bad number.
  auto answerFault = [&](const std::string& s) {
    auto colon = s.find(':');
    if (colon == std::string::npos) throw std::string("answer faults need COMMAND:BYTES");
    EmuOptions::AnswerFault f;
    f.command = static_cast<uint8_t>(number(s.substr(0, colon), 0, 255));
    f.bytes = static_cast<int>(number(s.substr(colon + 1), 0, 60000));
    return f;
  };
  using Handler = std::function<void(const std::string&)>;
  // The handlers refer to the locals above, so the tables must not outlive this call. An option
  // given twice keeps its last value.
  const std::map<std::string, Handler> withValue = {
      {"--serial", [&](const std::string& s) { o.serial = s; }},
      {"--bind", [&](const std::string& s) { o.bind = s; }},
      {"--pixels", [&](const std::string& s) { o.pixels = static_cast<uint16_t>(number(s, 1, 4096)); }},
      {"--control-port", [&](const std::string& s) { o.controlPort = static_cast<uint16_t>(number(s, 1, 65535)); }},
      {"--scan-us", [&](const std::string& s) { o.scanUs = static_cast<uint32_t>(number(s, 0, 60000000)); }},
      {"--heartbeat-s", [&](const std::string& s) { o.heartbeatS = static_cast<int>(number(s, 0, 15)); }},
      {"--heartbeat-misses", [&](const std::string& s) { o.heartbeatMisses = static_cast<int>(number(s, 0, 255)); }},
      {"--identify-delay-ms",
       [&](const std::string& s) { o.identifyDelayMs = static_cast<int>(number(s, 0, 600000)); }},
      {"--mdi-port", [&](const std::string& s) { o.mdiPort = static_cast<uint16_t>(number(s, 0, 65535)); }},
      {"--mdi-key", [&](const std::string& s) { o.mdiKey = static_cast<uint16_t>(number(s, 0, 65535)); }},
      {"--data-from", [&](const std::string& s) { o.dataFrom = s; }},
      {"--status", [&](const std::string& s) { o.status = static_cast<uint8_t>(number(s, 0, 2)); }},
      {"--oversize-answer", [&](const std::string& s) { o.oversizeAnswer = answerFault(s); }},
      {"--short-answer", [&](const std::string& s) { o.shortAnswer = answerFault(s); }},
      {"--refuse-start", [&](const std::string& s) { o.refuseStart = static_cast<uint8_t>(number(s, 1, 255)); }},
      // Wavelengths rise with the pixel, as on every board.
      {"--wavelength-start", [&](const std::string& s) { o.wavelengthStart = real(s, 0, 100000); }},
      {"--wavelength-step", [&](const std::string& s) { o.wavelengthStep = real(s, 1e-6, 1000); }},
  };
  const std::map<std::string, std::function<void()>> flags = {
      {"--no-ack", [&] { o.noAck = true; }},
      {"--no-monitor", [&] { o.noMonitor = true; }},
  };
  // Help is looked for before anything is parsed, so it wins over mistakes elsewhere and even
  // where it stands as another option's value.
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      return o;
    }
  }
  try {
    for (size_t i = 0; i < args.size(); ++i) {
      if (auto f = flags.find(args[i]); f != flags.end()) {
        f->second();
      } else if (auto h = withValue.find(args[i]); h != withValue.end()) {
        if (i + 1 >= args.size()) throw std::string(args[i] + " needs a value");
        // The next argument is taken as the value whatever it looks like: "--serial --no-ack" sets
        // the serial number to "--no-ack". The increment keeps the loop from reading it again as
        // an option.
        h->second(args[++i]);
      } else {
        throw std::string("unknown option: " + args[i]);
      }
    }
  } catch (const std::string& why) {
    error = why;
    return std::nullopt;
  }
  // Nine characters are what the identify reply has room for; a longer serial number would be cut
  // there.
  if (o.serial.empty() || o.serial.size() > 9) {
    error = "--serial needs 1 to 9 characters";
    return std::nullopt;
  }
  // An empty address fails this test too, which makes --bind mandatory.
  if (!IsLoopback(o.bind)) {
    error = "--bind needs a loopback address 127.x.y.z";
    return std::nullopt;
  }
  // The default can be filled in only now, because --bind may come after other options.
  if (o.dataFrom.empty()) o.dataFrom = o.bind;
  if (!IsLoopback(o.dataFrom)) {
    error = "--data-from needs a loopback address 127.x.y.z";
    return std::nullopt;
  }
  return o;
}

// Carries over what the board model itself needs. The heartbeat, port and identify delay settings
// are not copied, as the Ethernet server reads them from EmuOptions directly.
boardemu::BoardOptions BoardOptionsOf(const EmuOptions& options) {
  boardemu::BoardOptions board;
  board.variant = boardemu::Variant::Eth4300;
  board.serial = options.serial;
  board.status = options.status;
  board.scanPeriod = std::chrono::microseconds(options.scanUs);
  auto config = boardemu::DefaultConfig(1, options.pixels);
  config->m_MeasAckDisabled = options.noAck ? 1 : 0;
  // The test asks whether the option was given, not whether it is nonzero, so a start of 0 still
  // replaces the model's value.
  if (options.wavelengthStart) config->m_Detector.m_WavelengthFit[0] = static_cast<float>(*options.wavelengthStart);
  if (options.wavelengthStep) config->m_Detector.m_WavelengthFit[1] = static_cast<float>(*options.wavelengthStep);
  board.config = config;
  return board;
}

}  // namespace quorix::emu

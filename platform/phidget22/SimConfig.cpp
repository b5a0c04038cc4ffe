/*
 * Turns key=value text, given directly or through the environment, into a SimConfig. Parse cuts
 * the text into items and Apply writes each into a config that starts from the defaults, so
 * settings not named keep them and a repeated key takes its last value. The first bad item ends
 * the parse with no config at all.
 */
#include "phidget22/SimConfig.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace phidget22sim {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The whole text must be the number, so "10x" is refused. from_chars also reads "inf" and "nan",
// which the finite check keeps out of the motion arithmetic.
std::optional<double> Number(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<int> Bit(std::string_view text) {
  if (text == "0") return 0;
  if (text == "1") return 1;
  return std::nullopt;
}

bool Apply(SimConfig& c, std::string_view key, std::string_view value) {
  if (key == "board") {
    if (value == "none")
      c.board = Board::None;
    else if (value == "single")
      c.board = Board::Single;
    else if (value == "hub")
      c.board = Board::Hub;
    else
      return false;
    return true;
  }
  if (key == "stop-order") {
    if (value == "stopped-first")
      c.stopOrder = StopOrder::StoppedFirst;
    else if (value == "position-first")
      c.stopOrder = StopOrder::PositionFirst;
    else
      return false;
    return true;
  }
  // no-sensor is stored inverted: no-sensor=1 makes sensorPresent false.
  if (key == "sw1" || key == "sw2" || key == "no-sensor") {
    auto bit = Bit(value);
    if (!bit) return false;
    if (key == "sw1")
      c.typeSwitch1 = *bit;
    else if (key == "sw2")
      c.typeSwitch2 = *bit;
    else
      c.sensorPresent = *bit == 0;
    return true;
  }
  // A range test is part of the key match, so interval=0 matches no branch and ends in the final
  // else as a bad setting.
  auto number = Number(value);
  if (!number) return false;
  if (key == "start")
    c.startPosition = *number;
  else if (key == "sensor")
    c.sensorPosition = *number;
  else if (key == "sensor-width" && *number >= 0)
    c.sensorWidth = *number;
  else if (key == "limit-low")
    c.limitLow = *number;
  else if (key == "limit-high")
    c.limitHigh = *number;
  else if (key == "interval" && *number > 0)
    c.positionIntervalMs = *number;
  else if (key == "speed" && *number > 0)
    c.clockSpeed = *number;
  else
    return false;
  return true;
}

}  // namespace

std::optional<SimConfig> SimConfig::Parse(std::string_view text, std::string* error) {
  SimConfig config;
  while (!text.empty()) {
    auto sep = text.find_first_of(",;");
    auto item = Trim(text.substr(0, sep));
    // The last item needs its own case: npos + 1 wraps to 0, and the same text would be parsed
    // forever.
    text = sep == std::string_view::npos ? std::string_view{} : text.substr(sep + 1);
    if (item.empty()) continue;
    // Without '=' the whole item becomes the key and the value is empty, which Apply refuses for
    // every key.
    auto eq = item.find('=');
    auto key = Trim(item.substr(0, eq));
    auto value = eq == std::string_view::npos ? std::string_view{} : Trim(item.substr(eq + 1));
    if (!Apply(config, key, value)) {
      if (error) *error = "bad setting \"" + std::string(item) + "\"";
      return std::nullopt;
    }
  }
  return config;
}

std::optional<SimConfig> ConfigFromEnvironment(std::string* error) {
  const char* text = std::getenv(kSimEnvironmentVariable);
  if (text == nullptr) return SimConfig{};
  return SimConfig::Parse(text, error);
}

}  // namespace phidget22sim

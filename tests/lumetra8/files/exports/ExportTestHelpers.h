#pragma once
// Fixtures of the export tests: small spectrum sets of every measurement type, whole-file reads, golden
// files and a recording sink for the timed messages.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "lumetra8/files/FileTestHelpers.h"
#include "SharedSource/UserMessages.h"

namespace lumetra8::test {

inline std::string ReadText(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool Exists(const std::string& name) { return std::filesystem::exists(name); }

// Five pixels 400..402 nm, two scans; the set of every text and file layout test. The comment and the
// name carry Windows-1252 bytes (0xB5, 0xE9), which the exports copy unchanged.
inline PlugSpectrumType SmallSet(uint8_t measType) {
  PlugSpectrumType set = MakeSet(5, 2, measType);
  SetFixedText(set.Comment, "Leaf \xB5 sample");
  std::memset(set.Identity.m_UserFriendlyName, 0, sizeof set.Identity.m_UserFriendlyName);
  std::strcpy(set.Identity.m_UserFriendlyName, "Caf\xE9 bench");
  std::memcpy(set.Identity.m_SerialNumber, "1203001U1", 9);
  set.MeasConfig.m_IntegrationTime = 12.5f;
  set.MeasConfig.m_SmoothPixels = 2;
  return set;
}

// Records the timed messages for the life of the object.
class MessageRecorder {
 public:
  MessageRecorder() : m_Sink(std::make_shared<TRecordingMessageSink>()) { m_Previous = SetUserMessageSink(m_Sink); }
  ~MessageRecorder() { SetUserMessageSink(m_Previous); }
  std::vector<TimedMessage> Timed() const { return m_Sink->TimedMessages(); }

 private:
  std::shared_ptr<TRecordingMessageSink> m_Sink;
  std::shared_ptr<TUserMessageSink> m_Previous;
};

// Compares the file with golden/<name>; with LUMETRA_UPDATE_GOLDEN set the golden file is written
// instead (inspect the difference before committing it).
inline void ExpectGolden(const std::string& file, const std::string& name) {
  const std::string actual = ReadText(file);
  const std::string golden = std::string(EXPORT_GOLDEN_DIR) + "/" + name;
  if (std::getenv("LUMETRA_UPDATE_GOLDEN") != nullptr) {
    std::filesystem::create_directories(EXPORT_GOLDEN_DIR);
    std::ofstream(golden, std::ios::binary) << actual;
    return;
  }
  ASSERT_TRUE(Exists(golden)) << "missing golden file " << golden;
  const std::string expected = ReadText(golden);
  if (actual == expected) return;
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  const size_t lineStart = expected.rfind('\n', at == 0 ? 0 : at - 1);
  const size_t from = lineStart == std::string::npos ? 0 : lineStart + 1;
  ADD_FAILURE() << name << " differs from byte " << at << "\nexpected: " << expected.substr(from, 80)
                << "\nactual:   " << actual.substr(from, 80);
}

}  // namespace lumetra8::test

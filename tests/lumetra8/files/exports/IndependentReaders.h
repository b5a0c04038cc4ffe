#pragma once
// The independent readers of exported SPC and JCAMP-DX files: pinned npm packages run by node through
// the reader scripts beside the export tests, answering JSON. Needs EXPORT_SCRIPT_DIR and
// EXPORT_READERS_DIR defined by the test target.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

namespace lumetra8::test {

inline std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

inline std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Fails the current test when node or a reader package is missing.
inline void ExpectIndependentReaders() {
  ASSERT_FALSE(FindOnPath("node").empty())
      << "node is not on PATH: the test command installs it (scripts/install-deps.sh)";
  for (const char* package : {"spc-parser", "jcampconverter"}) {
    ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(EXPORT_READERS_DIR) / "node_modules" / package))
        << "the independent reader " << package << " is missing from " << EXPORT_READERS_DIR
        << "/node_modules: run scripts/install-deps.sh (npm ci with the committed lockfile)";
  }
}

// Runs a reader script ("read_spc.js", "read_jcamp.mjs") on the file and returns its JSON answer; fails
// the test when it does not run.
inline QJsonObject ReadWithIndependentReader(const char* script, const std::string& file) {
  const std::string command = ShellQuoted(FindOnPath("node")) + " " +
                              ShellQuoted(std::string(EXPORT_SCRIPT_DIR) + "/" + script) + " " +
                              ShellQuoted(EXPORT_READERS_DIR) + " " + ShellQuoted(file) + " 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << script << " failed on " << file << ":\n" << output;
  } else {
    ADD_FAILURE() << "cannot run " << command;
  }
  const QJsonDocument json = QJsonDocument::fromJson(QByteArray::fromStdString(output));
  EXPECT_TRUE(json.isObject()) << output.substr(0, 2000);
  return json.object();
}

}  // namespace lumetra8::test

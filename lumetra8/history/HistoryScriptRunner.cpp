#include "history/HistoryScriptRunner.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "history/AwScriptControl.h"

namespace fs = std::filesystem;

namespace lumetra8 {

const char* const kHistoryScriptTemplate = "Function Example(value)\r\n\tExample=F00\r\nEnd Function\r\n";

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool IsWordChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return text;
}

// Creates the template only where nothing is: never over a file another program just wrote.
bool CreateTemplate(const fs::path& file, std::string& error) {
  std::error_code ec;
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  if (!fs::is_directory(folder, ec)) {
    error = "The script file \"" + file.string() + "\" cannot be created: its folder does not exist.";
    return false;
  }
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return true;
    error = "The script file \"" + file.string() + "\" cannot be created.";
    return false;
  }
  const std::string text = kHistoryScriptTemplate;
  const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  ::close(fd);
  if (!ok) error = "The script file \"" + file.string() + "\" cannot be written.";
  return ok;
}

}  // namespace

std::string ScriptFunctionName(const std::string& firstLine) {
  const size_t blank = firstLine.find(' ');
  const size_t paren = firstLine.find('(');
  if (blank == std::string::npos || paren == std::string::npos || paren <= blank) return {};
  std::string name = firstLine.substr(blank + 1, paren - blank - 1);
  const size_t a = name.find_first_not_of(" \t"), b = name.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : name.substr(a, b - a + 1);
}

std::set<std::string> ScriptChannelNames(const std::string& code) {
  std::set<std::string> names;
  std::istringstream lines(code);
  std::string line;
  while (std::getline(lines, line)) {
    // Comments name no window; strings do not exist in these scripts.
    line = line.substr(0, line.find('\''));
    const size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos && Upper(line.substr(first, 3)) == "REM" &&
        (line.size() == first + 3 || !IsWordChar(line[first + 3])))
      continue;
    for (size_t i = 0; i + 3 <= line.size(); ++i) {
      if ((line[i] != 'F' && line[i] != 'f') || (i > 0 && IsWordChar(line[i - 1]))) continue;
      if (!std::isdigit(static_cast<unsigned char>(line[i + 1])) ||
          !std::isdigit(static_cast<unsigned char>(line[i + 2])))
        continue;
      if (i + 3 < line.size() && IsWordChar(line[i + 3])) continue;
      names.insert("F" + line.substr(i + 1, 2));
    }
  }
  return names;
}

THistoryScriptRunnerImpl::THistoryScriptRunnerImpl(int timeoutMs) : m_Timeout(timeoutMs) {}
THistoryScriptRunnerImpl::~THistoryScriptRunnerImpl() = default;

bool THistoryScriptRunnerImpl::Load(const fs::path& file, std::string& error) {
  ++m_Loads;
  m_Loaded = false;
  m_LoadError.clear();
  m_Function.clear();
  m_Names.clear();
  const std::string tooLarge = "The script file \"" + file.string() + "\" is larger than 1 MiB; it is not run.";
  std::error_code ec;
  if (const uintmax_t size = fs::file_size(file, ec); !ec && size > kHistoryScriptMaxBytes) {
    error = tooLarge;
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "The script file \"" + file.string() + "\" cannot be read.";
    return false;
  }
  // Read no further than past the limit: a file that grew since is refused all the same.
  std::string code;
  std::array<char, 65536> chunk;
  while (in.read(chunk.data(), std::streamsize(chunk.size())) || in.gcount() > 0) {
    code.append(chunk.data(), size_t(in.gcount()));
    if (code.size() > kHistoryScriptMaxBytes) {
      error = tooLarge;
      return false;
    }
  }
  if (in.bad()) {
    error = "The script file \"" + file.string() + "\" cannot be read.";
    return false;
  }
  if (code.starts_with("\xEF\xBB\xBF")) code.erase(0, 3);
  std::vector<std::string> lines;
  std::istringstream split(code);
  for (std::string line; std::getline(split, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  m_Function = lines.empty() ? std::string() : ScriptFunctionName(lines[0]);
  m_Names = ScriptChannelNames(code);
  // A fresh engine per load: nothing of the previous file stays defined.
  m_Control = std::make_unique<TawScriptControl>();
  m_Control->SetTimeout(m_Timeout);
  m_Control->OnError = [this](const TawScriptError& e) { m_LastScriptError = FormatScriptError(e); };
  m_Control->SetLanguage("vbScript");
  // The window values are globals the functions share, known before the code is translated.
  for (const auto& name : m_Names) m_Control->SetValue(name, kNaN);
  m_LastScriptError.clear();
  if (!m_Control->SetCode(lines)) m_LoadError = m_LastScriptError;
  m_Loaded = true;
  return true;
}

double THistoryScriptRunnerImpl::Run(const fs::path& file, const std::vector<THistoryChannelValue>& values,
                                     std::string& error) {
  error.clear();
  m_ScriptError = false;
  std::error_code ec;
  if (!fs::exists(file, ec) && !CreateTemplate(file, error)) {
    m_Loaded = false;
    return kNaN;
  }
  const uintmax_t size = fs::file_size(file, ec);
  const auto time = fs::last_write_time(file, ec);
  if (!m_Loaded || file != m_File || size != m_Size || time != m_Time) {
    m_File = file;
    m_Size = size;
    m_Time = time;
    if (!Load(file, error)) return kNaN;
  }
  if (!m_LoadError.empty()) {
    error = m_LoadError;
    m_ScriptError = true;
    return kNaN;
  }
  if (m_Function.empty()) {
    error = "The first line of the script file \"" + file.string() + "\" names no function.";
    return kNaN;
  }
  for (const auto& name : m_Names) {
    const auto it = std::find_if(values.begin(), values.end(),
                                 [&](const THistoryChannelValue& v) { return Upper(v.Name) == name; });
    if (it == values.end()) {
      error = "The script reads " + name + ", but no other history window publishes " + name + ".";
      return kNaN;
    }
    m_Control->SetValue(name, it->Value);
  }
  double result = kNaN;
  m_LastScriptError.clear();
  if (!m_Control->RunFunction(m_Function, {0.0}, result)) {
    error = m_LastScriptError.empty() ? "The script function " + m_Function + " failed." : m_LastScriptError;
    m_ScriptError = !m_LastScriptError.empty();
    return kNaN;
  }
  return result;
}

std::unique_ptr<THistoryScriptRunner> MakeHistoryScriptRunner() { return std::make_unique<THistoryScriptRunnerImpl>(); }

}  // namespace lumetra8

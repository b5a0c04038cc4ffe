/*
 * Holds the one shared slot through which the device layer reaches the program, and builds the
 * save-failure reports on top of it. SetProgramServices must fill the slot before ProgramServices
 * is called. ReportAutoSaveFailure words its text and passes it to ReportSaveFailure, which logs
 * it and then shows it through ShowMeasuringNote.
 */
#include "devices/ProgramServices.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "SharedSource/DebugLog.h"
#include "files/SpectrumFileIO.h"

namespace lumetra8 {

namespace {

std::shared_ptr<TProgramServices>& ServicesSlot() {
  // Built on first call, so it does not depend on the initialization order of other files'
  // statics.
  static std::shared_ptr<TProgramServices> services;
  return services;
}

}  // namespace

std::shared_ptr<TProgramServices> SetProgramServices(std::shared_ptr<TProgramServices> services) {
  return std::exchange(ServicesSlot(), std::move(services));
}

TProgramServices& ProgramServices() {
  auto& services = ServicesSlot();
  // The returned reference does not share ownership; replacing the services may end its validity.
  if (!services) throw std::logic_error("device layer used before the program services were installed");
  return *services;
}

bool HasProgramServices() { return ServicesSlot() != nullptr; }

void ReportSaveFailure(const std::string& text) {
  WriteDebugLog("Save failed > " + text);
  // Checked because ProgramServices() throws when the slot is empty.
  if (HasProgramServices()) ProgramServices().AddIssueLogLine(text);
  // The report window keeps it.
  ShowMeasuringNote(text, TMsgDlgType::Error);
}

void ShowMeasuringNote(const std::string& text, TMsgDlgType type) {
  // Long enough to be read while measuring goes on.
  ShowTimedMessage(text, type, mbOK, kMeasuringNoteMs, -1, -1);
}

void ReportAutoSaveFailure(const std::string& text) {
  ReportSaveFailure("Automatic saving failed:\n" + text +
                    "\nMeasuring goes on; later failures of this series are only logged.");
}

TMemoryProgramServices::TMemoryProgramServices() : Files(std::make_unique<TSpectrumFileIO>()) {
  SetOptionDefaults(OptionsValue);
}

// Defined here, where TSpectrumFileIO is complete; the header only declares it, and unique_ptr
// needs the full type to delete it.
TMemoryProgramServices::~TMemoryProgramServices() = default;

bool TMemoryProgramServices::HasEthernetSerial(const std::string& serial) {
  return std::find(EthernetSerials.begin(), EthernetSerials.end(), serial) != EthernetSerials.end();
}

TMsgDlgButton TMemoryProgramServices::AskUser(const std::string& text, TMsgDlgType type, uint32_t buttons) {
  Questions.push_back({text, type, buttons});
  // Runs before Answers is read, so the callback can still queue the reply. With two answers
  // queued, a third question gets DefaultAnswer.
  if (WhileAsked) WhileAsked(Questions.back());
  if (Answers.empty()) return DefaultAnswer;
  auto answer = Answers.front();
  Answers.erase(Answers.begin());
  return answer;
}

}  // namespace lumetra8

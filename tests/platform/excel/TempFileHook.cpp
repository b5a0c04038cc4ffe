/*
 * Lets a test run its own work just before platform::CreateTempFile does its job. The linker
 * wrapper at the end passes the target to RunIfArmed and then calls the real function, whose
 * result it returns unchanged. Target and work are set together under one lock, and arming again
 * replaces work that has not run.
 */
#include "TempFileHook.h"

#include <mutex>
#include <string>

namespace excel_probe {
namespace {

std::mutex gLock;
std::filesystem::path gTarget;
std::function<void()> gWork;

void RunIfArmed(const std::filesystem::path& target) {
  std::function<void()> work;
  {
    std::lock_guard lock(gLock);
    if (!gWork || std::filesystem::absolute(target).lexically_normal() != gTarget) return;
    // Swapping leaves gWork empty, so the work runs once. It is called after the lock is released,
    // so it may itself arm the hook or save.
    work.swap(gWork);
  }
  work();
}

}  // namespace

void BeforeTempFileOf(const std::filesystem::path& target, std::function<void()> work) {
  std::lock_guard lock(gLock);
  // Both sides are compared as absolute, normalized paths, so "a/../b.xlsx" matches "b.xlsx".
  gTarget = target.empty() ? target : std::filesystem::absolute(target).lexically_normal();
  gWork = std::move(work);
}

void DisarmTempFileHook() { BeforeTempFileOf({}, {}); }

}  // namespace excel_probe

// platform::CreateTempFile(const std::filesystem::path&, std::filesystem::path&, std::string*)
extern "C" int
__real__ZN8platform14CreateTempFileERKNSt10filesystem7__cxx114pathERS2_PNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE(
    const std::filesystem::path& target, std::filesystem::path& temp, std::string* error);
extern "C" int
__wrap__ZN8platform14CreateTempFileERKNSt10filesystem7__cxx114pathERS2_PNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE(
    const std::filesystem::path& target, std::filesystem::path& temp, std::string* error) {
  excel_probe::RunIfArmed(target);
  return __real__ZN8platform14CreateTempFileERKNSt10filesystem7__cxx114pathERS2_PNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE(
      target, temp, error);
}

#pragma once
// One application library loaded into the program: dlopen(RTLD_NOW | RTLD_LOCAL), so that every
// symbol is resolved at once and none leaks into other libraries; released when the object goes.

#include <filesystem>
#include <memory>
#include <string>

namespace lumetra8 {

class TPlugInLibrary {
 public:
  // Null with `reason` filled when the file is missing or cannot be loaded.
  static std::unique_ptr<TPlugInLibrary> Open(const std::filesystem::path& file, std::string& reason);
  ~TPlugInLibrary();
  TPlugInLibrary(const TPlugInLibrary&) = delete;
  TPlugInLibrary& operator=(const TPlugInLibrary&) = delete;

  // The exported symbol of that name, or null.
  void* Symbol(const char* name) const;
  template <class F>
  F Entry(const char* name) const {
    return reinterpret_cast<F>(Symbol(name));
  }
  const std::filesystem::path& File() const { return m_File; }

 private:
  TPlugInLibrary(void* handle, std::filesystem::path file) : m_Handle(handle), m_File(std::move(file)) {}

  void* m_Handle;
  std::filesystem::path m_File;
};

}  // namespace lumetra8

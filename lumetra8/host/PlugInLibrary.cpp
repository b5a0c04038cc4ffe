#include "host/PlugInLibrary.h"

#include <dlfcn.h>

namespace lumetra8 {

std::unique_ptr<TPlugInLibrary> TPlugInLibrary::Open(const std::filesystem::path& file, std::string& reason) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    reason = "no such file";
    return nullptr;
  }
  // A path with a slash is loaded as it stands, never searched for along the library path.
  const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
  void* handle = ::dlopen((ec ? file : absolute).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = ::dlerror();
    reason = error ? error : "cannot be loaded";
    return nullptr;
  }
  return std::unique_ptr<TPlugInLibrary>(new TPlugInLibrary(handle, file));
}

TPlugInLibrary::~TPlugInLibrary() { ::dlclose(m_Handle); }

void* TPlugInLibrary::Symbol(const char* name) const { return ::dlsym(m_Handle, name); }

}  // namespace lumetra8

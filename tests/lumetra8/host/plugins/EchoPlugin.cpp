// An application library that records what the host hands it, for the tests to read back through
// the Echo_ functions. Built from the public header and winmsg only.

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "EchoPlugin.h"
#include "winmsg.h"

namespace {

// Keeps in one global record what the host passes in, copying texts, device entries and spectra so
// that they can be read after the call has returned. A test reaches the record through
// Echo_Record, and sets through Echo_SetCaption the caption that OSP_GetCaption hands out later.
// OSP_Initialize also answers the host with a message that carries a window of the library's own.
// No function here clears the record, so lists such as MeasStatus and Pushed grow from call to
// call.
EchoRecord g_Record;
std::u16string g_Caption;
int32_t g_NextForm = 100;

// Copies the record first, while its pointers still lead to the host's arrays, then copies each
// array into a vector and redirects the pointer to it. A pointer left out would go on leading into
// the host's memory.
void KeepSpectrum(const LumetraSpectrumRecord& r) {
  EchoSpectrum& s = g_Record.Spectrum;
  s.Record = r;
  auto keep = [](const LumetraDoubleArray& a, std::vector<double>& v, LumetraDoubleArray& out) {
    v.assign(a.Data, a.Data + a.Count);
    out.Data = v.empty() ? nullptr : v.data();
  };
  keep(r.WhiteReflectance, s.White, s.Record.WhiteReflectance);
  keep(r.DarkReflectance, s.DarkRefl, s.Record.DarkReflectance);
  keep(r.Wavelengths, s.Wavelengths, s.Record.Wavelengths);
  keep(r.Dark, s.Dark, s.Record.Dark);
  keep(r.Reference, s.Reference, s.Record.Reference);
  keep(r.IrradianceFactors, s.Irradiance, s.Record.IrradianceFactors);
  s.TimeStamps.assign(r.TimeStamps.Data, r.TimeStamps.Data + r.TimeStamps.Count);
  s.Record.TimeStamps.Data = s.TimeStamps.data();
  s.Rows.assign(r.Scans.Count, {});
  s.RowPointers.assign(r.Scans.Count, nullptr);
  for (uint32_t i = 0; i < r.Scans.Count; ++i) {
    // A row carries no length of its own, so the host must supply at least PixelCount values in
    // each.
    s.Rows[i].assign(r.Scans.Rows[i], r.Scans.Rows[i] + r.Fixed.PixelCount);
    // Taken after the assign, which may move the row's storage.
    s.RowPointers[i] = s.Rows[i].data();
  }
  s.Record.Scans.Rows = s.RowPointers.data();
}

}  // namespace

LUMETRA_PLUGIN_EXPORT int32_t OSP_PlugIn(void) { return LUMETRA_APP_TAB_WITH_BUTTON; }
LUMETRA_PLUGIN_EXPORT const char16_t* OSP_GetName(void) { return u"\u00DCn\u00EFc\u00F6d\u00E9 echo"; }
LUMETRA_PLUGIN_EXPORT uint8_t OSP_HasForm(void) { return 1; }
LUMETRA_PLUGIN_EXPORT int32_t OSP_GetVersion(void) { return 0x20001; }

LUMETRA_PLUGIN_EXPORT int32_t OSP_Initialize(uintptr_t hostWindow) {
  g_Record.HostWindow = hostWindow;
  // The window is created once and used again when the host initializes the library a second time.
  if (g_Record.OwnWindow == 0)
    g_Record.OwnWindow = winmsg_CreateWindow([](void*, uintptr_t, uint32_t, uintptr_t, intptr_t) {}, nullptr);
  winmsg_PostMessage(hostWindow, WM_PLUGIN_HANDLE, g_Record.OwnWindow, 0);
  return 0;
}

LUMETRA_PLUGIN_EXPORT int32_t OSP_SetDefaultPath(const char* folder) {
  g_Record.DefaultPath = folder;
  return 0;
}

LUMETRA_PLUGIN_EXPORT int32_t OSP_SetExperimentName(const char* name) {
  g_Record.ExperimentName = name;
  return 0;
}

LUMETRA_PLUGIN_EXPORT int32_t OSP_SaveSession(int32_t formId, const char* file, const char* root, const char* path) {
  g_Record.Session = {std::to_string(formId), file, root, path};
  return 0;
}

LUMETRA_PLUGIN_EXPORT int32_t OSP_StartForm(uintptr_t hostApplicationWindow, void*) {
  g_Record.StartFormWindow = hostApplicationWindow;
  return g_NextForm++;
}

LUMETRA_PLUGIN_EXPORT int32_t OSP_UndockForm(int32_t formId) {
  g_Record.Undocked.push_back(formId);
  return 0;
}

LUMETRA_PLUGIN_EXPORT int32_t OSP_GetCaption(int32_t, char16_t* buffer, int32_t* length) {
  // On entry *length is the room in UTF-16 units, terminator included; on success it becomes the
  // length without it. A caption of 4 units needs room for 5, otherwise -1 is returned and nothing
  // is written. The signed 64-bit comparison also refuses a negative length.
  if (static_cast<int64_t>(g_Caption.size()) + 1 > *length) return -1;
  std::memcpy(buffer, g_Caption.c_str(), (g_Caption.size() + 1) * sizeof(char16_t));
  *length = static_cast<int32_t>(g_Caption.size());
  return 0;
}

LUMETRA_PLUGIN_EXPORT int32_t OSP_SetCaption(int32_t, const char16_t* caption, int32_t length) {
  g_Record.CaptionSet.assign(caption, static_cast<size_t>(length));
  // Reads one unit past the given length, so the host must pass a buffer that extends that far.
  g_Record.CaptionTerminated = caption[length] == 0;
  return 0;
}

LUMETRA_PLUGIN_EXPORT int32_t OSP_DeviceList(int32_t count, const TDeviceListEntry* const* list) {
  g_Record.DeviceListCalls++;
  g_Record.DeviceCount = count;
  g_Record.DeviceListNull = *list == nullptr;
  // A null *list is fine with a count of 0, since the range is then empty; a negative count is
  // taken as 0.
  g_Record.Devices.assign(*list, *list + (count > 0 ? count : 0));
  return 0;
}

LUMETRA_PLUGIN_EXPORT int32_t OSP_SetMeasStatus(int32_t measuring) {
  g_Record.MeasStatus.push_back(measuring);
  return 0;
}

LUMETRA_PLUGIN_EXPORT int32_t OSP_PostMeasurement(int32_t deviceId, const LumetraSpectrumRecord* record,
                                                  int32_t status) {
  g_Record.PostedDevice = deviceId;
  g_Record.PostedStatus = status;
  KeepSpectrum(*record);
  return 0;
}

LUMETRA_PLUGIN_EXPORT int32_t OSP_SetDeviceParam(int32_t deviceId, int32_t kind, const void* data) {
  g_Record.ParamDevice = deviceId;
  g_Record.ParamKind = kind;
  // The data comes without a size, so the kind decides how much is read: the whole options image,
  // a merge info, or one byte for other kinds.
  const size_t size = kind == LUMETRA_PARAM_OPTIONS      ? LUMETRA_OPTIONS_IMAGE_SIZE
                      : kind == LUMETRA_PARAM_MERGE_INFO ? sizeof(LumetraMergeInfo)
                                                         : 1;
  const auto* bytes = static_cast<const unsigned char*>(data);
  g_Record.ParamBytes.assign(bytes, bytes + size);
  return 0;
}

LUMETRA_PLUGIN_EXPORT int32_t OSP_PushResult(TResultRecord record, const void* value) {
  g_Record.Pushed.push_back(record);
  // Only the first double is kept, and -1 stands for a null value.
  g_Record.PushedFirst = value ? *static_cast<const double*>(value) : -1;
  return 0;
}

// The one entry that misbehaves: the host must catch this.
LUMETRA_PLUGIN_EXPORT int32_t OSP_UnLoad(void) { throw std::runtime_error("echo refuses to unload"); }

LUMETRA_PLUGIN_EXPORT EchoRecord* Echo_Record(void) { return &g_Record; }
LUMETRA_PLUGIN_EXPORT void Echo_SetCaption(const char16_t* caption, size_t length) {
  g_Caption.assign(caption, length);
}

#pragma once
// What the echo application library records; shared by the library and the test that loads it.

#include <cstdint>
#include <string>
#include <vector>

#include "lumetra_plugin.h"

struct EchoSpectrum {
  LumetraSpectrumRecord Record{};  // its arrays point into the vectors below
  std::vector<double> White, DarkRefl, Wavelengths, Dark, Reference, Irradiance;
  std::vector<uint32_t> TimeStamps;
  std::vector<std::vector<double>> Rows;
  std::vector<const double*> RowPointers;
};

struct EchoRecord {
  uintptr_t HostWindow = 0;       // given to OSP_Initialize
  uintptr_t StartFormWindow = 0;  // given to the last OSP_StartForm
  uintptr_t OwnWindow = 0;
  std::string DefaultPath;
  std::string ExperimentName;
  std::vector<std::string> Session;
  std::vector<int32_t> Undocked;
  std::u16string CaptionSet;
  bool CaptionTerminated = false;
  int DeviceListCalls = 0;
  int32_t DeviceCount = -1;
  bool DeviceListNull = false;
  std::vector<TDeviceListEntry> Devices;
  std::vector<int32_t> MeasStatus;
  int32_t PostedDevice = 0;
  int32_t PostedStatus = -1;
  EchoSpectrum Spectrum;
  int32_t ParamDevice = -1;
  int32_t ParamKind = 0;
  std::vector<unsigned char> ParamBytes;
  std::vector<TResultRecord> Pushed;
  double PushedFirst = 0;
};

using EchoRecordFn = EchoRecord* (*)();
using EchoSetCaptionFn = void (*)(const char16_t*, size_t);

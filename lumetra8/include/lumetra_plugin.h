/* lumetra_plugin: the interface between the Lumetra 8 program and its applications.
 *
 * Every application, built into the program or loaded from a "*.plugin.so" library, is reached
 * through one table of entry points (LumetraSlotTable, in table order). A library exports the
 * entries under the names below with C linkage; it must export OSP_PlugIn, OSP_GetName,
 * OSP_HasForm and OSP_GetVersion or it is not bound. Every other entry may be missing: the host
 * then skips its calls. No C++ exception may leave an entry; the host catches and logs what does.
 *
 * Conventions: int is int32_t, bool is uint8_t (0 false), a window handle is a winmsg handle
 * (uintptr_t). Records without pointers are packed and byte-exact. Text buffers handed to the
 * session, folder and name entries hold LUMETRA_TEXT_BUFFER_SIZE bytes of UTF-8, NUL-terminated
 * and cut at a character boundary. Names and captions are UTF-16 (char16_t). Fixed text fields
 * of the records (serials, names, labels, units) are Windows-1252.
 *
 * Threads: entries are called on the host's GUI thread, OSP_PushResult and OSP_ResultList too.
 * An application's result callbacks may be called from any of its threads; the host stores the
 * value and delivers it later on its GUI thread, so OSP_PushResult may call the callbacks. */
#ifndef LUMETRA8_INCLUDE_LUMETRA_PLUGIN_H
#define LUMETRA8_INCLUDE_LUMETRA_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifndef __cplusplus
#include <uchar.h>
#endif

#include "quorix.h"

#ifdef __cplusplus
#define LUMETRA_PLUGIN_EXTERN_C extern "C"
#define LUMETRA_STATIC_ASSERT static_assert
#else
#define LUMETRA_PLUGIN_EXTERN_C
#define LUMETRA_STATIC_ASSERT _Static_assert
#endif
/* For a library's exported entries. */
#define LUMETRA_PLUGIN_EXPORT LUMETRA_PLUGIN_EXTERN_C __attribute__((visibility("default")))

/* ---- Constants ----------------------------------------------------------------------------- */

/* abiVersion of LumetraSpectrumRecord. */
#define LUMETRA_SPECTRUM_ABI_VERSION 1
/* Bytes of a text buffer (session file, root and path; folder; experiment name). */
#define LUMETRA_TEXT_BUFFER_SIZE 32767
/* UTF-16 units of the caption buffer handed to OSP_GetCaption. */
#define LUMETRA_CAPTION_BUFFER_UNITS 1000
/* The host reads an application's name up to this many UTF-16 units. */
#define LUMETRA_NAME_MAX_UNITS 256
/* Per-pixel arrays never hold more pixels than this. */
#define LUMETRA_MAX_PIXELS 4096

/* Application type codes (OSP_PlugIn). */
#define LUMETRA_APP_TAB_WITH_BUTTON 4321
#define LUMETRA_APP_TAB 3210
#define LUMETRA_APP_IN_PARENT 1111
#define LUMETRA_APP_ALWAYS_INSTALLED 1234

/* Messages from an application to the host window given to OSP_Initialize. */
#define WM_PLUGIN_HANDLE 0x8001u
#define WM_PLUGIN_EVENT 0x8002u
#define WM_PLUGIN_FORMCLOSED 0x8003u
#define WM_PLUGIN_SELECTDEVICE 0x8005u
#define WM_PLUGIN_CAPTION 0x8006u
#define WM_PLUGIN_UPDATEDEVICES 0x8007u
#define WM_PLUGIN_DEVICECOLOR 0x8008u
#define WM_PLUGIN_GETMEASSTATUS 0x800Au
#define WM_PLUGIN_DIGITALOUT 0x800Cu
#define WM_PLUGIN_ANALOGOUT 0x800Du
/* Messages from the host to an application's window (announced with WM_PLUGIN_HANDLE). */
#define WM_PLUGIN_SAVEOPTIONS 1031u
#define WM_PLUGIN_MEASSTATUS 0x8004u
#define WM_PLUGIN_DEVICEAPPEARANCE 0x8009u

/* OSP_PostMeasurement status values. */
#define LUMETRA_POST_STORE_ONLY 0
#define LUMETRA_POST_ROUND_MEMBER 1
#define LUMETRA_POST_ROUND_END 2
#define LUMETRA_POST_SINGLE 3

/* OSP_SetPosition modes. */
#define LUMETRA_POSITION_FLOAT 0
#define LUMETRA_POSITION_PLACE_FLOATING 1
#define LUMETRA_POSITION_QUERY_FLOATING 2
#define LUMETRA_POSITION_FLOAT_UNDOCKED 4
#define LUMETRA_POSITION_DOCK 8

/* OSP_SetDeviceParam kinds and their data. */
#define LUMETRA_PARAM_LINE_COLOR 1       /* int32_t colour */
#define LUMETRA_PARAM_DEVICE_CONFIG 2    /* DeviceConfigType */
#define LUMETRA_PARAM_OPTIONS 4          /* the 3,211-byte options image; device id 0 */
#define LUMETRA_PARAM_IDENTITY 8         /* OspIdentityType */
#define LUMETRA_PARAM_MERGE_INFO 16      /* LumetraMergeInfo */
#define LUMETRA_PARAM_REFERENCE_STATE 64 /* uint8_t */
#define LUMETRA_PARAM_DARK_STATE 128     /* uint8_t */
#define LUMETRA_PARAM_ACTIVE 256         /* uint8_t */
#define LUMETRA_PARAM_MULTIPLEXED 512    /* uint8_t */
#define LUMETRA_OPTIONS_IMAGE_SIZE 3211

/* Result types and their value data. */
#define LUMETRA_RESULT_SPECTRUM 1 /* LumetraSpectrumRecord */
#define LUMETRA_RESULT_FWHM 2     /* LumetraResultValue32 */
#define LUMETRA_RESULT_FEMTO 3    /* LumetraResultValue40 */
#define LUMETRA_RESULT_CHEMO 4    /* LumetraResultValue16 */
#define LUMETRA_RESULT_PEAK 5     /* LumetraResultValue32 */
#define LUMETRA_RESULT_VALLEY 6   /* LumetraResultValue32 */
#define LUMETRA_RESULT_INTEGRAL 7 /* LumetraResultValue40 */
#define LUMETRA_RESULT_NONE 8     /* no value */
#define LUMETRA_RESULT_AVERAGE 9  /* LumetraResultValue32 */

/* ---- Records ------------------------------------------------------------------------------- */

#pragma pack(push, 1)

/* One device of the device list (83 bytes). */
typedef struct TDeviceListEntry {
  char m_SerialNumber[10];     /* NUL-padded when shorter */
  char m_UserFriendlyName[64]; /* NUL-padded when shorter */
  int32_t m_DeviceId;          /* the id of the device in every other entry */
  int32_t m_IdentityStatus;    /* OspIdentityType.m_Status, widened */
  uint8_t m_DeviceKind;        /* 0 spectrometer, 1 channel, 2..7 accessories, 8 simulated */
} TDeviceListEntry;

/* The identity of one published result (124 bytes, also passed by value). Two records denote the
 * same result when application name (first 33 characters), form instance and key are equal. */
typedef struct TResultRecord {
  char m_ApplicationName[36]; /* at most 32 characters, NUL-terminated */
  int32_t m_FormInstance;     /* instance number of the publishing window, 0 for the first */
  char m_Label[65];           /* at most 64 characters, NUL-terminated */
  char m_Unit[10];            /* at most 9 characters, NUL-terminated */
  uint8_t m_Reserved;
  int32_t m_Key;        /* the publishing window's own number for the result */
  int32_t m_ResultType; /* LUMETRA_RESULT_... */
} TResultRecord;

/* A device's merge group (kind 16, 65 bytes). */
typedef struct LumetraMergeInfo {
  char GroupName[64]; /* NUL-padded when shorter */
  uint8_t Enabled;
} LumetraMergeInfo;

/* The fixed part of a spectrum record (4,125 bytes): the first bytes of a spectrum file's record,
 * field for field. */
typedef struct LumetraSpectrumFixedPart {
  uint32_t ScanCount;      /* rows of Scans and TimeStamps; 0 = no data */
  uint8_t MeasurementType; /* 0 scope .. 6 relative irradiance */
  uint8_t Reserved5;       /* carried unchanged */
  OspIdentityType Identity;
  MeasConfigType MeasConfig;
  uint8_t StrayLightAvailable;
  uint8_t StrayLightEnabled;
  float StrayLightFactor;
  uint8_t StrayLightDataState;
  uint8_t NonLinearityAvailable;
  uint8_t NonLinearityEnabled;
  uint8_t NonLinearityOption;
  uint32_t Reserved132;
  float DetectorTemperature; /* degrees Celsius */
  float BoardTemperature;    /* degrees Celsius */
  uint32_t Reserved144;
  float ColourTemperature;          /* K */
  float CalibrationIntegrationTime; /* ms; 0 without irradiance calibration */
  uint32_t SampleDiameter;          /* micrometres */
  uint8_t CustomReflectance;
  uint8_t Saturated;
  double WavelengthCoefficients[5]; /* nm of pixel p = c0 + c1 p + ... + c4 p^4 */
  char Comment[130];                /* no terminator at full length */
  uint32_t PixelCount;              /* length of every per-pixel array */
  char MergeGroupTag[10];
  uint8_t DriftCorrected;
  uint8_t Spare347;
  uint8_t LaserWavelengthSet;
  double LaserWavelength;        /* nm */
  float WhiteStandardTable[471]; /* percent at 150, 155 .. 2500 nm */
  float DarkStandardTable[471];
} LumetraSpectrumFixedPart;

#pragma pack(pop)

/* An array of the spectrum record: Count values from Data (Data is NULL when Count is 0). */
typedef struct LumetraDoubleArray {
  const double* Data;
  uint32_t Count;
  uint32_t Reserved;
} LumetraDoubleArray;

typedef struct LumetraUInt32Array {
  const uint32_t* Data;
  uint32_t Count;
  uint32_t Reserved;
} LumetraUInt32Array;

/* Count row pointers, each to PixelCount values. */
typedef struct LumetraScanArray {
  const double* const* Rows;
  uint32_t Count;
  uint32_t Reserved;
} LumetraScanArray;

/* A spectrum record as it crosses the interface (4,280 bytes). It is valid only during the call
 * that hands it over; a callee copies what it keeps. The six per-pixel arrays hold at least
 * PixelCount values (or none), TimeStamps and Scans at least ScanCount entries. */
typedef struct LumetraSpectrumRecord {
  LumetraSpectrumFixedPart Fixed;
  uint8_t Reserved4125[3];
  uint32_t abiVersion; /* LUMETRA_SPECTRUM_ABI_VERSION */
  DstrStatusType DstrStatus;
  uint8_t Reserved4148[4];
  LumetraDoubleArray WhiteReflectance; /* white standard at each pixel, as a factor */
  LumetraDoubleArray DarkReflectance;  /* dark standard at each pixel, in percent */
  LumetraDoubleArray Wavelengths;      /* nm */
  LumetraDoubleArray Dark;             /* counts */
  LumetraDoubleArray Reference;        /* counts */
  LumetraDoubleArray IrradianceFactors;
  LumetraUInt32Array TimeStamps; /* per scan */
  LumetraScanArray Scans;        /* per scan, counts */
} LumetraSpectrumRecord;

/* Value data of results. */
typedef struct LumetraResultValue32 { /* types 2, 5, 6, 9 */
  int32_t Value0;
  int32_t Reserved;
  double Values[3];
} LumetraResultValue32;

typedef struct LumetraResultValue40 { /* types 3, 7 */
  int32_t Value0;
  int32_t Reserved;
  double Values[4];
} LumetraResultValue40;

typedef struct LumetraResultValue16 { /* type 4 */
  double Values[2];
} LumetraResultValue16;

/* ---- Layout checks ------------------------------------------------------------------------- */

LUMETRA_STATIC_ASSERT(sizeof(OspIdentityType) == 75, "identity");
LUMETRA_STATIC_ASSERT(sizeof(MeasConfigType) == 41, "measurement configuration");
LUMETRA_STATIC_ASSERT(sizeof(DstrStatusType) == 16, "store-to-RAM status");
LUMETRA_STATIC_ASSERT(sizeof(DeviceConfigType) == 63484, "device configuration");
LUMETRA_STATIC_ASSERT(sizeof(TDeviceListEntry) == 83, "device list entry");
LUMETRA_STATIC_ASSERT(offsetof(TDeviceListEntry, m_UserFriendlyName) == 10, "entry name");
LUMETRA_STATIC_ASSERT(offsetof(TDeviceListEntry, m_DeviceId) == 74, "entry id");
LUMETRA_STATIC_ASSERT(offsetof(TDeviceListEntry, m_IdentityStatus) == 78, "entry status");
LUMETRA_STATIC_ASSERT(offsetof(TDeviceListEntry, m_DeviceKind) == 82, "entry kind");
LUMETRA_STATIC_ASSERT(sizeof(TResultRecord) == 124, "result record");
LUMETRA_STATIC_ASSERT(offsetof(TResultRecord, m_FormInstance) == 36, "result instance");
LUMETRA_STATIC_ASSERT(offsetof(TResultRecord, m_Label) == 40, "result label");
LUMETRA_STATIC_ASSERT(offsetof(TResultRecord, m_Unit) == 105, "result unit");
LUMETRA_STATIC_ASSERT(offsetof(TResultRecord, m_Reserved) == 115, "result reserved");
LUMETRA_STATIC_ASSERT(offsetof(TResultRecord, m_Key) == 116, "result key");
LUMETRA_STATIC_ASSERT(offsetof(TResultRecord, m_ResultType) == 120, "result type");
LUMETRA_STATIC_ASSERT(sizeof(LumetraMergeInfo) == 65, "merge info");
LUMETRA_STATIC_ASSERT(offsetof(LumetraMergeInfo, Enabled) == 64, "merge flag");
LUMETRA_STATIC_ASSERT(sizeof(LumetraSpectrumFixedPart) == 4125, "fixed part");
LUMETRA_STATIC_ASSERT(offsetof(LumetraSpectrumFixedPart, MeasurementType) == 4, "type");
LUMETRA_STATIC_ASSERT(offsetof(LumetraSpectrumFixedPart, Identity) == 6, "identity");
LUMETRA_STATIC_ASSERT(offsetof(LumetraSpectrumFixedPart, MeasConfig) == 81, "configuration");
LUMETRA_STATIC_ASSERT(offsetof(LumetraSpectrumFixedPart, StrayLightAvailable) == 122, "stray light");
LUMETRA_STATIC_ASSERT(offsetof(LumetraSpectrumFixedPart, StrayLightFactor) == 124, "stray-light factor");
LUMETRA_STATIC_ASSERT(offsetof(LumetraSpectrumFixedPart, StrayLightDataState) == 128, "stray-light state");
LUMETRA_STATIC_ASSERT(offsetof(LumetraSpectrumFixedPart, NonLinearityAvailable) == 129, "non-linearity");
LUMETRA_STATIC_ASSERT(offsetof(LumetraSpectrumFixedPart, NonLinearityOption) == 131, "non-linearity option");
LUMETRA_STATIC_ASSERT(offsetof(LumetraSpectrumFixedPart, Reserved132) == 132, "reserved 132");
LUMETRA_STATIC_ASSERT(offsetof(LumetraSpectrumFixedPart, DetectorTemperature) == 136, "detector temperature");
LUMETRA_STATIC_ASSERT(offsetof(LumetraSpectrumFixedPart, BoardTemperature) == 140, "board temperature");
LUMETRA_STATIC_ASSERT(offsetof(LumetraSpectrumFixedPart, Reserved144) == 144, "reserved 144");
LUMETRA_STATIC_ASSERT(offsetof(LumetraSpectrumFixedPart, ColourTemperature) == 148, "colour temperature");
LUMETRA_STATIC_ASSERT(offsetof(LumetraSpectrumFixedPart, CalibrationIntegrationTime) == 152, "calibration time");
LUMETRA_STATIC_ASSERT(offsetof(LumetraSpectrumFixedPart, SampleDiameter) == 156, "diameter");
LUMETRA_STATIC_ASSERT(offsetof(LumetraSpectrumFixedPart, CustomReflectance) == 160, "custom reflectance");
LUMETRA_STATIC_ASSERT(offsetof(LumetraSpectrumFixedPart, Saturated) == 161, "saturated");
LUMETRA_STATIC_ASSERT(offsetof(LumetraSpectrumFixedPart, WavelengthCoefficients) == 162, "coefficients");
LUMETRA_STATIC_ASSERT(offsetof(LumetraSpectrumFixedPart, Comment) == 202, "comment");
LUMETRA_STATIC_ASSERT(offsetof(LumetraSpectrumFixedPart, PixelCount) == 332, "pixel count");
LUMETRA_STATIC_ASSERT(offsetof(LumetraSpectrumFixedPart, MergeGroupTag) == 336, "merge tag");
LUMETRA_STATIC_ASSERT(offsetof(LumetraSpectrumFixedPart, DriftCorrected) == 346, "drift mark");
LUMETRA_STATIC_ASSERT(offsetof(LumetraSpectrumFixedPart, LaserWavelengthSet) == 348, "laser set");
LUMETRA_STATIC_ASSERT(offsetof(LumetraSpectrumFixedPart, LaserWavelength) == 349, "laser wavelength");
LUMETRA_STATIC_ASSERT(offsetof(LumetraSpectrumFixedPart, WhiteStandardTable) == 357, "white table");
LUMETRA_STATIC_ASSERT(offsetof(LumetraSpectrumFixedPart, DarkStandardTable) == 2241, "dark table");
LUMETRA_STATIC_ASSERT(sizeof(LumetraDoubleArray) == 16, "array pair");
LUMETRA_STATIC_ASSERT(sizeof(LumetraUInt32Array) == 16, "array pair");
LUMETRA_STATIC_ASSERT(sizeof(LumetraScanArray) == 16, "array pair");
LUMETRA_STATIC_ASSERT(offsetof(LumetraSpectrumRecord, abiVersion) == 4128, "abi version");
LUMETRA_STATIC_ASSERT(offsetof(LumetraSpectrumRecord, DstrStatus) == 4132, "status");
LUMETRA_STATIC_ASSERT(offsetof(LumetraSpectrumRecord, WhiteReflectance) == 4152, "first array");
LUMETRA_STATIC_ASSERT(offsetof(LumetraSpectrumRecord, DarkReflectance) == 4168, "array 2");
LUMETRA_STATIC_ASSERT(offsetof(LumetraSpectrumRecord, Wavelengths) == 4184, "array 3");
LUMETRA_STATIC_ASSERT(offsetof(LumetraSpectrumRecord, Dark) == 4200, "array 4");
LUMETRA_STATIC_ASSERT(offsetof(LumetraSpectrumRecord, Reference) == 4216, "array 5");
LUMETRA_STATIC_ASSERT(offsetof(LumetraSpectrumRecord, IrradianceFactors) == 4232, "array 6");
LUMETRA_STATIC_ASSERT(offsetof(LumetraSpectrumRecord, TimeStamps) == 4248, "time stamps");
LUMETRA_STATIC_ASSERT(offsetof(LumetraSpectrumRecord, Scans) == 4264, "scans");
LUMETRA_STATIC_ASSERT(sizeof(LumetraSpectrumRecord) == 4280, "spectrum record");
LUMETRA_STATIC_ASSERT(sizeof(LumetraResultValue32) == 32, "value layout of types 2, 5, 6, 9");
LUMETRA_STATIC_ASSERT(offsetof(LumetraResultValue32, Values) == 8, "doubles from byte 8");
LUMETRA_STATIC_ASSERT(sizeof(LumetraResultValue40) == 40, "value layout of types 3, 7");
LUMETRA_STATIC_ASSERT(offsetof(LumetraResultValue40, Values) == 8, "doubles from byte 8");
LUMETRA_STATIC_ASSERT(sizeof(LumetraResultValue16) == 16, "value layout of type 4");

/* ---- Result callbacks (handed to the application; they return 0) --------------------------- */

/* Publishes the result unless one with that identity exists. */
typedef int32_t (*LumetraAddResultCallback)(TResultRecord record);
/* Withdraws the result with that identity. */
typedef int32_t (*LumetraRemoveResultCallback)(TResultRecord record);
/* Stores the value (layout by result type; NULL only for type 8). The record's type must be the
 * published one, otherwise the update is dropped. The value reaches every started application
 * later, through OSP_PushResult on the host's GUI thread. */
typedef int32_t (*LumetraUpdateResultCallback)(TResultRecord record, const void* value);
/* Sets *value to a copy of the result's value (the spectrum record for type 1, else the first of
 * its doubles) that stays valid until the same thread's next get; leaves *value unchanged when the
 * result is unknown, holds no value yet or has another type than the record names. */
typedef int32_t (*LumetraGetResultCallback)(TResultRecord record, const void** value);

/* ---- The slot table ------------------------------------------------------------------------ */

typedef int32_t (*OSP_PlugIn_t)(void);
typedef const char16_t* (*OSP_GetName_t)(void); /* owned by the application */
typedef uint8_t (*OSP_HasForm_t)(void);
typedef int32_t (*OSP_GetVersion_t)(void);
typedef int32_t (*OSP_SaveOptions_t)(void);
typedef int32_t (*OSP_SaveSession_t)(int32_t formId, const char* file, const char* root, const char* path);
typedef int32_t (*OSP_LoadSession_t)(int32_t formId, const char* file, const char* root, const char* path);
typedef int32_t (*LumetraAfterLoadSession_t)(int32_t formId);
typedef int32_t (*OSP_SetDefaultPath_t)(const char* folder);
typedef int32_t (*OSP_SetExperimentName_t)(const char* name);
/* hostApplicationWindow is the window this application's OSP_Initialize received: the host keeps one
 * hidden window per application, which takes that application's messages. */
typedef int32_t (*OSP_StartForm_t)(uintptr_t hostApplicationWindow, void* parent);
typedef uint8_t (*OSP_CloseForm_t)(int32_t formId);
typedef int32_t (*OSP_UndockForm_t)(int32_t formId);
typedef int32_t (*OSP_SetPosition_t)(int32_t formId, int32_t left, int32_t top, int32_t width, int32_t height,
                                     int32_t mode);
/* *length holds the buffer's length in units; 0 with *length := caption length, or -1 when the
 * caption and its terminator do not fit. */
typedef int32_t (*OSP_GetCaption_t)(int32_t formId, char16_t* buffer, int32_t* length);
typedef int32_t (*OSP_SetCaption_t)(int32_t formId, const char16_t* caption, int32_t length);
/* The application posts WM_PLUGIN_HANDLE with its own window to hostWindow. */
typedef int32_t (*OSP_Initialize_t)(uintptr_t hostWindow);
/* *list is NULL when count is 0. */
typedef int32_t (*OSP_DeviceList_t)(int32_t count, const TDeviceListEntry* const* list);
typedef int32_t (*OSP_SetMeasStatus_t)(int32_t measuring);
typedef int32_t (*OSP_PostMeasurement_t)(int32_t deviceId, const LumetraSpectrumRecord* record, int32_t status);
typedef int32_t (*OSP_SetDeviceParam_t)(int32_t deviceId, int32_t kind, const void* data);
typedef int32_t (*OSP_UnLoad_t)(void);
typedef int32_t (*OSP_SetStorageCallback_t)(LumetraAddResultCallback callback);
typedef int32_t (*OSP_SetRemoveCallback_t)(LumetraRemoveResultCallback callback);
typedef int32_t (*OSP_SetUpdateCallback_t)(LumetraUpdateResultCallback callback);
typedef int32_t (*OSP_SetGetResultCallback_t)(LumetraGetResultCallback callback);
typedef int32_t (*OSP_ResultList_t)(int32_t count, const TResultRecord* const* list);
/* Called on the host's GUI thread with the published record and the value (NULL for type 8). */
typedef int32_t (*OSP_PushResult_t)(TResultRecord record, const void* value);

/* One entry per row, in table order. Only built-in applications fill AfterLoadSession. */
typedef struct LumetraSlotTable {
  OSP_PlugIn_t OSP_PlugIn;
  OSP_GetName_t OSP_GetName;
  OSP_HasForm_t OSP_HasForm;
  OSP_GetVersion_t OSP_GetVersion;
  OSP_SaveOptions_t OSP_SaveOptions;
  OSP_SaveSession_t OSP_SaveSession;
  OSP_LoadSession_t OSP_LoadSession;
  LumetraAfterLoadSession_t AfterLoadSession;
  OSP_SetDefaultPath_t OSP_SetDefaultPath;
  OSP_SetExperimentName_t OSP_SetExperimentName;
  OSP_StartForm_t OSP_StartForm;
  OSP_CloseForm_t OSP_CloseForm;
  OSP_UndockForm_t OSP_UndockForm;
  OSP_SetPosition_t OSP_SetPosition;
  OSP_GetCaption_t OSP_GetCaption;
  OSP_SetCaption_t OSP_SetCaption;
  OSP_Initialize_t OSP_Initialize;
  OSP_DeviceList_t OSP_DeviceList;
  OSP_SetMeasStatus_t OSP_SetMeasStatus;
  OSP_PostMeasurement_t OSP_PostMeasurement;
  OSP_SetDeviceParam_t OSP_SetDeviceParam;
  OSP_UnLoad_t OSP_UnLoad;
  OSP_SetStorageCallback_t OSP_SetStorageCallback;
  OSP_SetRemoveCallback_t OSP_SetRemoveCallback;
  OSP_SetUpdateCallback_t OSP_SetUpdateCallback;
  OSP_SetGetResultCallback_t OSP_SetGetResultCallback;
  OSP_ResultList_t OSP_ResultList;
  OSP_PushResult_t OSP_PushResult;
} LumetraSlotTable;

LUMETRA_STATIC_ASSERT(sizeof(LumetraSlotTable) == 28 * sizeof(void*), "one slot per entry");
LUMETRA_STATIC_ASSERT(offsetof(LumetraSlotTable, AfterLoadSession) == 7 * sizeof(void*), "after-load slot");
LUMETRA_STATIC_ASSERT(offsetof(LumetraSlotTable, OSP_Initialize) == 16 * sizeof(void*), "initialise slot");
LUMETRA_STATIC_ASSERT(offsetof(LumetraSlotTable, OSP_PushResult) == 27 * sizeof(void*), "last slot");

/* ---- Entries a library exports ------------------------------------------------------------- */

LUMETRA_PLUGIN_EXPORT int32_t OSP_PlugIn(void);
LUMETRA_PLUGIN_EXPORT const char16_t* OSP_GetName(void);
LUMETRA_PLUGIN_EXPORT uint8_t OSP_HasForm(void);
LUMETRA_PLUGIN_EXPORT int32_t OSP_GetVersion(void);
LUMETRA_PLUGIN_EXPORT int32_t OSP_SaveOptions(void);
LUMETRA_PLUGIN_EXPORT int32_t OSP_SaveSession(int32_t formId, const char* file, const char* root, const char* path);
LUMETRA_PLUGIN_EXPORT int32_t OSP_LoadSession(int32_t formId, const char* file, const char* root, const char* path);
LUMETRA_PLUGIN_EXPORT int32_t OSP_SetDefaultPath(const char* folder);
LUMETRA_PLUGIN_EXPORT int32_t OSP_SetExperimentName(const char* name);
LUMETRA_PLUGIN_EXPORT int32_t OSP_StartForm(uintptr_t hostApplicationWindow, void* parent);
LUMETRA_PLUGIN_EXPORT uint8_t OSP_CloseForm(int32_t formId);
LUMETRA_PLUGIN_EXPORT int32_t OSP_UndockForm(int32_t formId);
LUMETRA_PLUGIN_EXPORT int32_t OSP_SetPosition(int32_t formId, int32_t left, int32_t top, int32_t width, int32_t height,
                                              int32_t mode);
LUMETRA_PLUGIN_EXPORT int32_t OSP_GetCaption(int32_t formId, char16_t* buffer, int32_t* length);
LUMETRA_PLUGIN_EXPORT int32_t OSP_SetCaption(int32_t formId, const char16_t* caption, int32_t length);
LUMETRA_PLUGIN_EXPORT int32_t OSP_Initialize(uintptr_t hostWindow);
LUMETRA_PLUGIN_EXPORT int32_t OSP_DeviceList(int32_t count, const TDeviceListEntry* const* list);
LUMETRA_PLUGIN_EXPORT int32_t OSP_SetMeasStatus(int32_t measuring);
LUMETRA_PLUGIN_EXPORT int32_t OSP_PostMeasurement(int32_t deviceId, const LumetraSpectrumRecord* record,
                                                  int32_t status);
LUMETRA_PLUGIN_EXPORT int32_t OSP_SetDeviceParam(int32_t deviceId, int32_t kind, const void* data);
LUMETRA_PLUGIN_EXPORT int32_t OSP_UnLoad(void);
LUMETRA_PLUGIN_EXPORT int32_t OSP_SetStorageCallback(LumetraAddResultCallback callback);
LUMETRA_PLUGIN_EXPORT int32_t OSP_SetRemoveCallback(LumetraRemoveResultCallback callback);
LUMETRA_PLUGIN_EXPORT int32_t OSP_SetUpdateCallback(LumetraUpdateResultCallback callback);
LUMETRA_PLUGIN_EXPORT int32_t OSP_SetGetResultCallback(LumetraGetResultCallback callback);
LUMETRA_PLUGIN_EXPORT int32_t OSP_ResultList(int32_t count, const TResultRecord* const* list);
LUMETRA_PLUGIN_EXPORT int32_t OSP_PushResult(TResultRecord record, const void* value);

#endif

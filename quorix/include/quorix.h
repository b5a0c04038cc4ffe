/* quorix: the spectrometer device library.
 *
 * Every record that crosses this interface is packed (1-byte alignment) with fixed-width,
 * little-endian fields; its layout is a binary contract shared with the boards and with the
 * main program's files. Window handles are winmsg handles (pointer-sized integers). */
#ifndef QUORIX_INCLUDE_QUORIX_H
#define QUORIX_INCLUDE_QUORIX_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
#define QUORIX_EXTERN_C extern "C"
#else
#define QUORIX_EXTERN_C
#endif
#define QUORIX_API QUORIX_EXTERN_C __attribute__((visibility("default")))

#pragma pack(push, 1)

/* ---- Identity ------------------------------------------------------------------------------ */

enum DeviceStatus {
  UNKNOWN = 0,
  USB_AVAILABLE = 1,
  USB_IN_USE_BY_APPLICATION = 2,
  USB_IN_USE_BY_OTHER = 3,
  ETH_AVAILABLE = 4,
  ETH_IN_USE_BY_APPLICATION = 5,
  ETH_IN_USE_BY_OTHER = 6,
  ETH_ALREADY_IN_USE_USB = 7
};

typedef struct OspIdentityType {
  char m_SerialNumber[10];
  char m_UserFriendlyName[64];
  uint8_t m_Status; /* enum DeviceStatus */
} OspIdentityType;

/* Interface types, as OSP_GetComType returns them. */
enum InterfaceType {
  INTERFACE_RS232 = 0, /* not supported */
  INTERFACE_USB4100 = 1,
  INTERFACE_USB4050 = 2,
  INTERFACE_USB4300 = 3,
  INTERFACE_ETH4300 = 4,
  INTERFACE_USB4200 = 5
};

/* ---- Measurement configuration ------------------------------------------------------------- */

typedef struct MeasConfigType {
  uint16_t m_StartPixel;
  uint16_t m_StopPixel;
  float m_IntegrationTime; /* ms */
  uint32_t m_IntegrationDelay;
  uint32_t m_NrAverages;
  uint8_t m_DarkCorrectionEnable;
  uint8_t m_DarkForgetPercentage;
  uint16_t m_SmoothPixels;
  uint8_t m_SmoothModel;
  uint8_t m_SaturationDetection; /* 0, 1, 2 */
  uint8_t m_TriggerMode;         /* 0 software, 1 hardware, 2 single scan */
  uint8_t m_TriggerSource;       /* 0 external input, 1 synchronisation input */
  uint8_t m_TriggerSourceType;   /* 0 edge, 1 level */
  uint16_t m_StrobeControl;
  uint32_t m_LaserDelay;
  uint32_t m_LaserWidth;
  float m_LaserWavelength;
  uint16_t m_StoreToRam; /* scans to store in the device; 0 = normal measurement */
} MeasConfigType;

/* ---- Device configuration ------------------------------------------------------------------ */

/* Embedded in DeviceConfigType at offset 68; comments give configuration offsets. */
typedef struct DetectorType {
  uint8_t m_SensorType;            /* 68: 1..30, 0 = not set */
  uint16_t m_NrPixels;             /* 69 */
  float m_WavelengthFit[5];        /* 71: lambda(i) = c0 + c1 i + ... + c4 i^4, nm */
  uint8_t m_NonLinearityEnable;    /* 91 */
  double m_NonLinearityFit[8];     /* 92 */
  double m_NonLinearityLowCounts;  /* 156 */
  double m_NonLinearityHighCounts; /* 164 */
  float m_DetectorTuning[6];       /* 172: carried */
  uint16_t m_DefectivePixels[30];  /* 196 */
} DetectorType;

typedef struct CalibrationBlockType {
  uint16_t m_SmoothPixels;
  uint8_t m_SmoothModel;
  float m_CalibIntegrationTime; /* ms; a calibration is present when above 0.001 */
  float m_CalibFactors[4096];
} CalibrationBlockType;

/* Stray-light table entries that describe the table itself rather than a pixel. */
enum { STRAYLIGHT_WINDOW_START_ENTRY = 4091, STRAYLIGHT_WINDOW_END_ENTRY = 4092, STRAYLIGHT_MARKER_ENTRY = 4093 };
#define STRAYLIGHT_MARKER_VALUE 12345.0f

typedef struct DeviceConfigType {
  uint16_t m_ConfigLength; /* 63484; 0 = no wavelength table */
  uint16_t m_ConfigVersion;
  char m_UserFriendlyName[64];
  DetectorType m_Detector;
  CalibrationBlockType m_IntensityCalib;
  uint8_t m_IntensityCalibType;
  uint32_t m_IntensityCalibDiameter;
  CalibrationBlockType m_SecondCalib; /* carried */
  float m_StrayLightTable[4096];
  uint8_t m_MeasConfigEnable; /* carried */
  MeasConfigType m_MeasConfig;
  uint16_t m_MeasConfigWord;  /* carried */
  uint8_t m_ByteSettings[12]; /* carried */
  float m_TemperatureFit[3][5];
  uint8_t m_TecEnable;
  float m_TecSetpoint; /* deg C */
  float m_TecFit[2];   /* carried */
  uint32_t m_SpareWordsA[2];
  uint32_t m_SpareWordsB[2];
  uint32_t m_SpareTableA[10];
  uint32_t m_SpareTableB[10];
  /* First u32: board IPv4 address in network byte order; u16 at block offset 13: TCP port. */
  uint8_t m_EthernetSettings[128];
  uint8_t m_MeasAckDisabled;
  uint8_t m_CrcInDataMessage;
  uint8_t m_Reserved[9606];
  uint8_t m_OemData[4096];
} DeviceConfigType;

#define DEVICE_CONFIG_LENGTH 63484
#define ETHERNET_SETTINGS_PORT_OFFSET 13

/* ---- Ethernet, store-to-RAM and test records ----------------------------------------------- */

typedef struct EthDeviceType {
  uint8_t m_InterfaceType; /* 4 */
  char m_SerialNumber[10];
  uint16_t m_Port;
  uint8_t m_DeviceStatus; /* 0 free, 1 in use by a host, 2 in use over USB */
  uint32_t m_LocalIp;     /* network byte order */
  uint32_t m_RemoteIp;    /* network byte order */
  uint8_t m_Reserved[4];
} EthDeviceType;

typedef struct DstrStatusType {
  uint32_t m_TotalScans;
  uint32_t m_UsedScans;
  uint32_t m_Flags;
  uint8_t m_FlagBit0;
  uint8_t m_Overflow;
  uint8_t m_FlagBit2;
  uint8_t m_Spare;
} DstrStatusType;

typedef struct HwTestReportType {
  uint8_t m_Block1[16];
  uint8_t m_Block2[16];
  uint8_t m_Block3[8];
  uint32_t m_Word;
  uint16_t m_Short;
} HwTestReportType;

/* The LabVIEW route's event record. */
typedef struct OspLvEventType {
  int32_t handle;
  int32_t result;
} OspLvEventType;

#pragma pack(pop)

/* ---- Window messages and callbacks --------------------------------------------------------- */

#define WM_MEAS_READY 0x401    /* wParam: 0 scan ready, > 0 stored scans ready; lParam: handle */
#define WM_CONN_STATUS 0x800F  /* wParam: connection state 0..3; lParam: handle */
#define WM_DSTR_CHANGED 0x8010 /* wParam: store-to-RAM flags; lParam: handle */

typedef void (*OspMeasCallback)(int32_t* handle, int32_t* result);
typedef void (*OspConnCallback)(int32_t* handle, int32_t state);
typedef void (*OspDstrCallback)(int32_t* handle, int32_t flags);

/* ---- Result codes -------------------------------------------------------------------------- */

enum OspResultCode {
  ERR_SUCCESS = 0,
  ERR_INVALID_PARAMETER = -1,
  ERR_OPERATION_NOT_SUPPORTED = -2,
  ERR_DEVICE_NOT_FOUND = -3,
  ERR_INVALID_DEVICE_ID = -4,
  ERR_OPERATION_PENDING = -5,
  ERR_TIMEOUT = -6,
  ERR_INVALID_PASSWORD = -7,
  ERR_INVALID_MEAS_DATA = -8,
  ERR_INVALID_SIZE = -9,
  ERR_INVALID_PIXEL_RANGE = -10,
  ERR_INVALID_INT_TIME = -11,
  ERR_INVALID_COMBINATION = -12,
  ERR_INVALID_CONFIGURATION = -13,
  ERR_NO_MEAS_BUFFER_AVAIL = -14,
  ERR_UNKNOWN = -15,
  ERR_COMMUNICATION = -16,
  ERR_NO_SPECTRA_IN_RAM = -17,
  ERR_INVALID_DLL_VERSION = -18,
  ERR_NO_MEMORY = -19,
  ERR_DLL_INITIALISATION = -20,
  ERR_INVALID_STATE = -21,
  ERR_INVALID_REPLY = -22,
  ERR_OPEN_FAILED = -24,
  ERR_BOARD_CODE_16 = -25,
  ERR_BOARD_CODE_17 = -26,
  ERR_ADDRESS_IN_USE = -27,
  ERR_MEASUREMENT_STOPPED = -31,
  ERR_INVALID_PARAMETER_NR_PIXELS = -100,
  ERR_INVALID_PARAMETER_ADC_GAIN = -101,
  ERR_INVALID_PARAMETER_ADC_OFFSET = -102,
  ERR_INVALID_MEASPARAM_AVG_SAT2 = -110,
  ERR_INVALID_MEASPARAM_AVG_RAM = -111,
  ERR_INVALID_MEASPARAM_SYNC_RAM = -112,
  ERR_INVALID_MEASPARAM_LEVEL_RAM = -113,
  ERR_INVALID_MEASPARAM_SAT2_RAM = -114,
  ERR_INVALID_MEASPARAM_FWVER_RAM = -115,
  ERR_INVALID_MEASPARAM_DYNDARK = -116,
  ERR_NOT_SUPPORTED_BY_SENSOR_TYPE = -120,
  ERR_NOT_SUPPORTED_BY_FW_VER = -121,
  ERR_NOT_SUPPORTED_BY_FPGA_VER = -122,
  ERR_SL_CALIBRATION_NOT_AVAILABLE = -140,
  ERR_SL_STARTPIXEL_NOT_IN_RANGE = -141,
  ERR_SL_ENDPIXEL_NOT_IN_RANGE = -142,
  ERR_SL_STARTPIX_GT_ENDPIX = -143,
  ERR_SL_MFACTOR_OUT_OF_RANGE = -144,
  ERR_DEVICE_WILL_NOT_ACTIVATE = -200
};

/* Returned by the activation exports and OSP_GetHandleFromSerial when no device matched. */
#define INVALID_DEVICE_HANDLE 1000

/* ---- Exported functions -------------------------------------------------------------------- */
/* Declared here as they are built. */

/* Switches the library log on (non-zero) or off; works without OSP_Init. Always true. */
QUORIX_API bool OSP_EnableLogging(uint8_t enable);
/* Writes the library version "9.14.0.0" to text (at least 9 bytes); needs no OSP_Init. */
QUORIX_API int32_t OSP_GetDLLVersion(char* text);

/* Every other export logs its own name, returns its not-initialised value before OSP_Init (-20
 * unless noted) and never lets an exception escape. Handles are 0..999; a window is a winmsg
 * handle. A null pointer the caller passes gives -1 with nothing written (after the
 * not-initialised and unknown-handle values), unless noted. */

/* ---- Initialisation, enumeration, activation ---- */
/* selector: 0 USB, 1..254 nothing, 255..32767 Ethernet, negative both. Device count or -16.
 * Every program that uses the library shares the guard "OSPSemaphore" (a lock file in the runtime
 * folder) while an OSP_Init of it has succeeded, until OSP_Done; a failed one leaves it as it was. While
 * another program holds the guard alone, OSP_Init waits up to 5 s for it to be shared, then returns -20
 * and the library stays not initialised. */
QUORIX_API int32_t OSP_Init(int16_t selector);
/* Tears the registry down; 0 always. */
QUORIX_API int32_t OSP_Done(void);
QUORIX_API int32_t OSP_GetNrOfDevices(void);
QUORIX_API int32_t OSP_UpdateUSBDevices(void);
QUORIX_API int32_t OSP_UpdateETHDevices(uint32_t size, uint32_t* required, EthDeviceType* list);
QUORIX_API int32_t OSP_GetList(uint32_t size, uint32_t* required, OspIdentityType* list);
/* Not initialised or no match: 1000; text longer than 10 characters: -1. */
QUORIX_API int32_t OSP_GetHandleFromSerial(const char* serial);
QUORIX_API int32_t OSP_GetStatusBySerial(const char* serial, int32_t* status);
QUORIX_API int32_t OSP_GetComType(const OspIdentityType* identity, int32_t* type);
QUORIX_API int32_t OSP_GetIPAddress(const OspIdentityType* identity, char* address, int32_t* size);
QUORIX_API int32_t OSP_GetComPortName(const OspIdentityType* identity, char* address, int32_t* size);
/* WM_DEVICECHANGE (0x0219; wParam 0x8000 arrival, 0x8004 removal; lParam vendor << 16 | product)
 * for spectrometers on USB. False when not initialised or a registration failed. */
QUORIX_API bool OSP_Register(uintptr_t window);
/* Handle or 1000; m_Status of the record is updated. */
QUORIX_API int32_t OSP_Activate(OspIdentityType* identity);
QUORIX_API int32_t OSP_ActivateConn(OspIdentityType* identity, uintptr_t window);
QUORIX_API int32_t OSP_ActivateConnCb(OspIdentityType* identity, OspConnCallback callback);
QUORIX_API bool OSP_Deactivate(int32_t handle);

/* ---- Measurement and data ---- */
QUORIX_API int32_t OSP_PrepareMeasure(int32_t handle, MeasConfigType* config);
/* count: n scans, -1 until stopped, -2 store-to-RAM without end. */
QUORIX_API int32_t OSP_Measure(int32_t handle, uintptr_t window, int16_t count);
QUORIX_API int32_t OSP_MeasureCallback(int32_t handle, OspMeasCallback callback, int16_t count);
/* userEvent points to the caller's LabVIEW user-event reference; events are OspLvEventType. */
QUORIX_API int32_t OSP_MeasureLV(int32_t handle, uint32_t* userEvent, uint32_t unused, int16_t count);
/* Once either stop returns, no notification of the stopped measurement follows: one being delivered
 * when the stop came has been delivered. A notification routine must therefore not wait for a thread
 * that is stopping the measurement (it may stop it itself). */
QUORIX_API int32_t OSP_StopMeasure(int32_t handle);
QUORIX_API int32_t OSP_ForceStopMeas(OspIdentityType* identity);
QUORIX_API int32_t OSP_PollScan(int32_t handle);
QUORIX_API int32_t OSP_GetScopeData(int32_t handle, uint32_t* timeLabel, double* values);
QUORIX_API int32_t OSP_GetRawScopeData(int32_t handle, uint8_t acknowledge, uint32_t* timeLabel, uint16_t* averages,
                                       uint32_t* values);
QUORIX_API int32_t OSP_GetRawScopeDataCRC(int32_t handle, uint32_t* timeLabel, uint16_t* averages, uint32_t* crc,
                                          uint16_t* count, uint32_t* values);
QUORIX_API int32_t OSP_GetDarkPixelData(int32_t handle, double* values);
QUORIX_API int32_t OSP_GetSaturatedPixels(int32_t handle, uint8_t* flags);
QUORIX_API int32_t OSP_SuppressStrayLight(int32_t handle, float factor, double* in, double* out);
QUORIX_API int32_t OSP_GetLambda(int32_t handle, double* lambda);
QUORIX_API int32_t OSP_GetNumPixels(int32_t handle, uint16_t* count);
QUORIX_API int32_t OSP_GetMeasPixels(int32_t handle, uint32_t* count);
/* CRC-32 (IEEE 802.3) of the values: mode 0 over 4 x count bytes, else over their low 16 bits.
 * Needs no OSP_Init; a null pointer gives a CRC of 0. */
QUORIX_API bool OSP_CheckCRC(uint32_t crc, uint16_t count, uint8_t mode, const uint32_t* values);
QUORIX_API int32_t OSP_SetSyncMode(int32_t handle, uint8_t enable);
QUORIX_API int32_t OSP_SetPrescanMode(int32_t handle, uint8_t on);
QUORIX_API int32_t OSP_UseHighResAdc(int32_t handle, uint8_t on);
QUORIX_API int32_t OSP_SetSensitivityMode(int32_t handle, uint32_t mode);
/* Unknown handle: -2. */
QUORIX_API int32_t OSP_EnableSimulatedMeasurement(int32_t handle, uint8_t enable);
QUORIX_API int32_t OSP_GetDstrStatus(int32_t handle, DstrStatusType* status);
QUORIX_API int32_t OSP_SetDstrStatus(int32_t handle, uintptr_t window);
QUORIX_API int32_t OSP_SetDstrStatusCallback(int32_t handle, OspDstrCallback callback);

/* ---- Configuration, inputs and outputs, detector ---- */
/* size at least 63484 (required is always written). */
QUORIX_API int32_t OSP_GetParameter(int32_t handle, uint32_t size, uint32_t* required, DeviceConfigType* config);
QUORIX_API int32_t OSP_SetParameter(int32_t handle, DeviceConfigType* config);
QUORIX_API int32_t OSP_ResetParameter(int32_t handle);
QUORIX_API int32_t OSP_GetGoldenParameter(int32_t handle, DeviceConfigType* config);
QUORIX_API int32_t OSP_SetGoldenParameter(int32_t handle, DeviceConfigType* config);
/* oem: 4096 bytes. */
QUORIX_API int32_t OSP_GetOemParameter(int32_t handle, uint8_t* oem);
QUORIX_API int32_t OSP_SetOemParameter(int32_t handle, const uint8_t* oem);
QUORIX_API int32_t OSP_EnableMeasurementACK(int32_t handle, uint8_t enable);
QUORIX_API int32_t OSP_EnableCRC(int32_t handle, uint8_t enable);
/* name: 20 bytes; type 0 reads the type from the device. No log line, no OSP_Init needed. */
QUORIX_API int32_t OSP_GetDetectorName(int32_t handle, uint8_t type, char* name);
/* Unknown handle: 1000. */
QUORIX_API int32_t OSP_GetAnalogIn(int32_t handle, uint8_t input, float* value);
QUORIX_API int32_t OSP_GetDigIn(int32_t handle, uint8_t input, uint8_t* value);
QUORIX_API int32_t OSP_SetAnalogOut(int32_t handle, uint8_t output, float value);
QUORIX_API int32_t OSP_SetDigOut(int32_t handle, uint8_t output, uint8_t value);
QUORIX_API int32_t OSP_SetPwmOut(int32_t handle, uint8_t output, uint32_t frequency, uint8_t duty);
/* size at most 512. */
QUORIX_API int32_t OSP_ReadDetectorEeprom(int32_t handle, const char* code, uint32_t address, uint32_t size,
                                          uint8_t* data);
QUORIX_API int32_t OSP_WriteDetectorEeprom(int32_t handle, const char* code, uint32_t address, uint32_t size,
                                           const uint8_t* data);

/* ---- Versions, network, firmware, maintenance ---- */
/* By serial; not initialised: ERR_DLL_INITIALISATION, nothing written; no such device: 1000. */
QUORIX_API int32_t OSP_GetVersionNumbers(OspIdentityType identity, uint32_t* hardware, uint32_t* fpga,
                                         uint32_t* firmware);
QUORIX_API int32_t OSP_GetExtendedVersion(OspIdentityType identity, uint32_t* first, uint32_t* second, uint32_t* third);
/* texts: 12 bytes each. */
QUORIX_API int32_t OSP_GetExtendedCorvaneVersion(OspIdentityType identity, uint32_t* word1, uint32_t* word2,
                                                 uint32_t* word3, uint32_t* word4, uint32_t* word5, char* text1,
                                                 char* text2, char* text3, char* text4, char* text5);
/* Three 16-byte texts; the library's version is written in every case. */
QUORIX_API int32_t OSP_GetVersionInfo(int32_t handle, char* fpga, char* firmware, char* library);
QUORIX_API int32_t OSP_GetDeviceType(int32_t handle, int32_t* type);
QUORIX_API int32_t OSP_GetIpConfig(int32_t handle, uint8_t* config);
QUORIX_API int32_t OSP_HW_TestReport(int32_t handle, HwTestReportType* report);
QUORIX_API int32_t OSP_Heartbeat(int32_t handle, uint32_t* request, uint32_t* response);
QUORIX_API int32_t OSP_GetEP0Info(int32_t handle, const char* path);
QUORIX_API int32_t OSP_ResetDevice(int32_t handle);
QUORIX_API int32_t OSP_EnterMaintenanceMode(int32_t handle);
QUORIX_API int32_t OSP_TransferFW(int32_t handle, uint32_t position, uint32_t length, const uint8_t* block,
                                  int32_t* answer);
QUORIX_API int32_t OSP_StartWriteFWToROM(int32_t handle);
QUORIX_API int32_t OSP_UpdateFWToROMFinished(int32_t handle, int32_t* state);
QUORIX_API int32_t OSP_UpdateFWToROMErrors(int32_t handle, int32_t* errors);
QUORIX_API int32_t OSP_Start_SourceUpdate(int32_t handle, uint8_t first, uint32_t second);

#endif /* QUORIX_INCLUDE_QUORIX_H */

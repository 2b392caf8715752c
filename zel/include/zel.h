/* The scale communication library zel: its exports, types and constants.
 * Exports have C linkage; on 32-bit Windows they are __stdcall with undecorated names. */
#ifndef ZEL_H
#define ZEL_H

#include <stdint.h>

#if defined(_WIN32) && defined(__i386__)
#define ZEL_API __stdcall
#else
#define ZEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A device handle: never 0. */
typedef uint32_t ZEL_DEVICE;
/* A window that receives the library's messages (a HWND on Windows). */
typedef uintptr_t ZEL_WINDOW;

/* Result codes. */
#define ZEL_NO_ERROR 0
#define ERROR_INVALID_ARG (-1)
#define ERROR_OPEN_PORT (-2)
#define ERROR_ZEL_NOT_CONNECTED (-3)
#define ERROR_READ_WRITE (-4)
#define ERROR_OPEN_FILE (-5)
#define ERROR_FILE_FORMAT (-6)
#define ERROR_FILE_DENIED (-7)
#define ERROR_UDP_OPEN_INTERFACE (-21)
#define ERROR_UDP_NO_ANSWER (-22)
#define ERROR_TCP_CANT_CONNECT (-31)
#define ERROR_TCP_NETWORK_AFTER_CONNECT (-32)

int32_t ZEL_API Zel_LogSetup(const char* path);
int32_t ZEL_API Zel_Search(const char* connectionType, const char* connectionSettings,
                           ZEL_WINDOW window, uint32_t message);
int32_t ZEL_API Zel_IsDeviceConnected(const char* connectionType, const char* connectionSettings,
                                      int32_t timeoutMs);
ZEL_DEVICE ZEL_API Zel_CreateDevice(void);
void ZEL_API Zel_SetID(ZEL_DEVICE device, const char* userString, int32_t userParam);
const char* ZEL_API Zel_GetIDUserString(ZEL_DEVICE device);
int32_t ZEL_API Zel_GetIDUserParam(ZEL_DEVICE device);
int32_t ZEL_API Zel_Setup(ZEL_DEVICE device, const char* connectionType,
                          const char* connectionSettings);
void ZEL_API Zel_DestroyDevice(ZEL_DEVICE device);
const char* ZEL_API Zel_GetConnectionType(ZEL_DEVICE device);
const char* ZEL_API Zel_GetConnectionSettings(ZEL_DEVICE device);
int32_t ZEL_API Zel_Connect(ZEL_DEVICE device, ZEL_WINDOW window, uint32_t message);
int32_t ZEL_API Zel_Disconnect(ZEL_DEVICE device, ZEL_WINDOW window, uint32_t message);
uint8_t ZEL_API Zel_IsConnected(ZEL_DEVICE device);
uint8_t ZEL_API Zel_IsBusy(ZEL_DEVICE device);
int32_t ZEL_API Zel_GetStatus(ZEL_DEVICE device, ZEL_WINDOW window, uint32_t message);
int32_t ZEL_API Zel_ResetFiles(ZEL_DEVICE device, uint16_t files, ZEL_WINDOW window,
                               uint32_t message);
int32_t ZEL_API Zel_GetLastFileMask(ZEL_DEVICE device);
int32_t ZEL_API Zel_SendPLU(ZEL_DEVICE device, const void* record, int32_t size);
int32_t ZEL_API Zel_SendFile(ZEL_DEVICE device, const char* path, uint8_t fileType,
                             ZEL_WINDOW window, uint32_t message);
int32_t ZEL_API Zel_GetFile(ZEL_DEVICE device, const char* path, uint8_t fileType,
                            ZEL_WINDOW window, uint32_t message);

#ifdef __cplusplus
}
#endif

#endif /* ZEL_H */

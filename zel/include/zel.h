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

/* Inside the library: what it exports. Windows exports by the library's .def file instead. */
#if defined(ZEL_BUILDING_LIBRARY) && !defined(_WIN32)
#define ZEL_EXPORT __attribute__((visibility("default")))
#else
#define ZEL_EXPORT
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

/* The library's log file (8-bit path; null or empty: no log). Always 1. */
ZEL_EXPORT int32_t ZEL_API Zel_LogSetup(const char* path);

/* The serial and parallel port names ("COM...", "LPT...") the system knows, sorted. *list
 * receives a table of that many pointers to the names, in an area of the library that the next
 * call overwrites. Returns the count; 0 when there is none or the call failed. */
ZEL_EXPORT int32_t ZEL_API EnumPrintablePorts(char*** list);

ZEL_EXPORT int32_t ZEL_API Zel_Search(const char* connectionType, const char* connectionSettings,
                                      ZEL_WINDOW window, uint32_t message);
ZEL_EXPORT int32_t ZEL_API Zel_IsDeviceConnected(const char* connectionType,
                                                 const char* connectionSettings, int32_t timeoutMs);
ZEL_EXPORT ZEL_DEVICE ZEL_API Zel_CreateDevice(void);
ZEL_EXPORT void ZEL_API Zel_SetID(ZEL_DEVICE device, const char* userString, int32_t userParam);
ZEL_EXPORT const char* ZEL_API Zel_GetIDUserString(ZEL_DEVICE device);
ZEL_EXPORT int32_t ZEL_API Zel_GetIDUserParam(ZEL_DEVICE device);
ZEL_EXPORT int32_t ZEL_API Zel_Setup(ZEL_DEVICE device, const char* connectionType,
                                     const char* connectionSettings);
ZEL_EXPORT void ZEL_API Zel_DestroyDevice(ZEL_DEVICE device);
ZEL_EXPORT const char* ZEL_API Zel_GetConnectionType(ZEL_DEVICE device);
ZEL_EXPORT const char* ZEL_API Zel_GetConnectionSettings(ZEL_DEVICE device);
ZEL_EXPORT int32_t ZEL_API Zel_Connect(ZEL_DEVICE device, ZEL_WINDOW window, uint32_t message);
ZEL_EXPORT int32_t ZEL_API Zel_Disconnect(ZEL_DEVICE device, ZEL_WINDOW window, uint32_t message);
ZEL_EXPORT uint8_t ZEL_API Zel_IsConnected(ZEL_DEVICE device);
ZEL_EXPORT uint8_t ZEL_API Zel_IsBusy(ZEL_DEVICE device);
ZEL_EXPORT int32_t ZEL_API Zel_GetStatus(ZEL_DEVICE device, ZEL_WINDOW window, uint32_t message);
ZEL_EXPORT int32_t ZEL_API Zel_ResetFiles(ZEL_DEVICE device, uint16_t files, ZEL_WINDOW window,
                                          uint32_t message);
ZEL_EXPORT int32_t ZEL_API Zel_GetLastFileMask(ZEL_DEVICE device);
ZEL_EXPORT int32_t ZEL_API Zel_SendPLU(ZEL_DEVICE device, const void* record, int32_t size);
ZEL_EXPORT int32_t ZEL_API Zel_SendFile(ZEL_DEVICE device, const char* path, uint8_t fileType,
                                        ZEL_WINDOW window, uint32_t message);
ZEL_EXPORT int32_t ZEL_API Zel_GetFile(ZEL_DEVICE device, const char* path, uint8_t fileType,
                                       ZEL_WINDOW window, uint32_t message);

#if !defined(_WIN32)
/* Message windows, where the system has none that a library could post to (Linux). A window
 * belongs to the thread that made it and ends with that thread at the latest; its procedure
 * runs on that thread, inside Zel_DispatchMessages or, for a message that thread sends itself,
 * at once. The library posts its result messages and sends its progress messages to them. */
typedef intptr_t (*ZelWindowProc)(void* context, uintptr_t window, uint32_t message,
                                  uintptr_t wParam, intptr_t lParam);

/* A new window owned by the calling thread; 0 on failure. Handles are never used again. */
ZEL_EXPORT uintptr_t Zel_CreateMessageWindow(ZelWindowProc proc, void* context);
/* From then on the handle is not a window: queued messages are dropped and a thread waiting in
 * a send to it returns with 0. */
ZEL_EXPORT void Zel_DestroyMessageWindow(uintptr_t window);
/* On the owner's thread: waits up to waitMs for a first message, then runs the procedure for
 * every message queued by then (posted and sent) in arrival order. Returns how many ran; 0 on
 * any other thread or for a handle that is not a window. */
ZEL_EXPORT int32_t Zel_DispatchMessages(uintptr_t window, uint32_t waitMs);
#endif

#ifdef __cplusplus
}
#endif

#endif /* ZEL_H */

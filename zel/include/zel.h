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
#define ZEL_SUCCESS 1 /* in result and progress messages; the result of Zel_EnumCreated */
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

/* Starts a search for scales (Zel_SearchEx with a poll period of 650 ms and a duration of
 * 3000 ms); the discovery exports and their records follow in their own block. */
ZEL_EXPORT int32_t ZEL_API Zel_Search(const char* connectionType, const char* connectionSettings,
                                      ZEL_WINDOW window, uint32_t message);
ZEL_EXPORT int32_t ZEL_API Zel_IsDeviceConnected(const char* connectionType,
                                                 const char* connectionSettings, int32_t timeoutMs);

/* Devices.
 *
 * Every export that takes a device handle first looks it up; an unknown handle (0, or one
 * destroyed) gives the value named "unknown" below and nothing else happens. An export never
 * lets a failure out: it gives that same value instead. Texts are 8-bit, NUL-terminated, in the
 * system's ANSI code page. Pointers that cannot be read or written (Windows probes them; other
 * systems refuse null pointers) and windows that are not windows give ERROR_INVALID_ARG.
 *
 * The long operations (Zel_Connect, Zel_Disconnect, Zel_GetStatus, Zel_ResetFiles, Zel_SendFile,
 * Zel_GetFile, Zel_GetBlock) check their arguments, start a worker thread and return 0; a worker
 * that cannot be started gives ERROR_INVALID_ARG and nothing is reported. The operations of one
 * device run one after another, in the order they were requested; those of different devices run
 * side by side. Each worker reports to the window with the caller's message number:
 * - connect, disconnect, status and reset post a result message: wParam the result (ZEL_SUCCESS
 *   or a negative code, as a signed 32-bit value), lParam the device handle;
 * - send, receive and get-block send progress messages (the worker waits until the window's
 *   thread has handled each): wParam a pointer to a ZEL_PROGRESS_RECORD valid only while that
 *   message is handled, lParam the device handle.
 *
 * Threads and locks.
 *
 * Which thread may call what. Every export may be called from any thread, and different devices
 * from different threads at the same time (the table of EnumPrintablePorts is the one exception:
 * each call overwrites the one before, whichever thread made it). What a device keeps for its
 * caller (Zel_SetID, Zel_Setup and the texts and number they store) is set and read by one thread
 * at a time for that device. A message window (below, where the system has none) is dispatched on
 * the thread that made it, and only there.
 *
 * Order on one device. The long operations of one device run one after another on their worker
 * threads, in the order of the calls that requested them (each call takes its place in the
 * device's queue on the caller's thread, before its worker exists), whatever order the threads
 * start in; those of different devices run side by side. Zel_Setup, Zel_GetLastFileMask,
 * Zel_SendPLU and Zel_SendPLUs take the device's turn on the caller's thread, after the operations
 * requested before them. Zel_Connect and Zel_DestroyDevice do not queue: they cut the device's port
 * first, so an operation under way ends at its next exchange (within about one read time-out, 500
 * ms), wait about that long for it alone, and go before every operation still queued, which then
 * runs on the cut (or not yet opened) port and fails there.
 *
 * What a window receives, and on which thread. The device workers post their results
 * (connect, disconnect, status, reset) and send their progress (send, receive, get-block) from
 * their worker thread; a search sends each answer and its end from the search's thread (the end
 * is posted once the library is unloading); terminal configuration posts its outcome from the
 * exchange's thread; Zel_EnumCreated posts from the caller's thread. A posted message is handled
 * whenever the window's thread next dispatches; a sent one is handled by the window's thread while
 * the sender waits. The thread of a window that progress messages go to must keep handling its
 * messages while a transfer runs, with one exception: Zel_Connect and Zel_DestroyDevice for that
 * device may be called on it at any time, also while it handles a progress message. While they
 * wait for the transfer it sends no more progress (a message it gave up may still arrive on
 * Windows, its record intact). Zel_Setup, Zel_GetLastFileMask, Zel_SendPLU and Zel_SendPLUs wait
 * for the transfer instead: called on that thread while a transfer of that device runs, they never
 * return.
 *
 * Locks. Inside the library the locks are taken in one order: the device's lock, then its
 * connector's, then its port's; a lock is never waited for while a later one in that order is
 * held. The device table's lock is held only to find, add or remove a device, never while a
 * device's lock is waited for, so that a call for one device never waits for another device. No
 * message is sent (waited for) with the device table's lock held; a worker sends progress holding
 * its device's lock, which is why calls that wait for that lock must not be made on the window's
 * thread during a transfer (above). The log has a lock of its own, taken last and
 * only while one entry is written. When the library unloads, its workers, searches and exchanges
 * report nothing more, their ports are cut, and unloading waits until every one of its threads
 * has ended. */

/* The scale's file type of the PLU records, and the largest record Zel_SendPLU sends. */
#define ZEL_FILE_TYPE_PLU 101
#define ZEL_MAX_PLU_SIZE 1024

#pragma pack(push, 1)
/* A progress message's record: 13 bytes on 32-bit systems (Name is pointer-sized). */
typedef struct ZEL_PROGRESS_RECORD {
    /* ZEL_SUCCESS: the chunk CurNum is done; ZEL_NO_ERROR: the transfer has ended;
     * ERROR_READ_WRITE or ERROR_FILE_DENIED: it failed at chunk CurNum. */
    int32_t Result;
    /* The local file's path; empty for Zel_GetBlock. */
    const char* Name;
    uint8_t FileType;
    /* Chunks of the file (0 where not known), and the chunk concerned, from 1. */
    uint16_t Nums;
    uint16_t CurNum;
} ZEL_PROGRESS_RECORD;
#pragma pack(pop)

/* A new device (no port, not connected, last file mask -1); its handle, or 0. */
ZEL_EXPORT ZEL_DEVICE ZEL_API Zel_CreateDevice(void);
/* Ends the device: cuts its port, so that an operation running on it fails at its next
 * exchange, and waits for that operation to end; operations still waiting for the device then
 * fail too. Zel_DestoryDevice is the same function under a second name. */
ZEL_EXPORT void ZEL_API Zel_DestroyDevice(ZEL_DEVICE device);
ZEL_EXPORT void ZEL_API Zel_DestoryDevice(ZEL_DEVICE device);
/* Stores the caller's text (null: empty) and number with the device. */
ZEL_EXPORT void ZEL_API Zel_SetID(ZEL_DEVICE device, const char* userString, int32_t userParam);
/* The device's own texts, valid until the next Zel_SetID or Zel_Setup on it or its end;
 * unknown: null. */
ZEL_EXPORT const char* ZEL_API Zel_GetIDUserString(ZEL_DEVICE device);
/* Unknown: 0. */
ZEL_EXPORT int32_t ZEL_API Zel_GetIDUserParam(ZEL_DEVICE device);
/* Stores the connection type ("SERIAL", "LAN:TCP", "LAN:UDP") and settings for the next
 * Zel_Connect: 0; ERROR_INVALID_ARG (either empty or unreadable; nothing stored). Unknown: -1. */
ZEL_EXPORT int32_t ZEL_API Zel_Setup(ZEL_DEVICE device, const char* connectionType,
                                     const char* connectionSettings);
ZEL_EXPORT const char* ZEL_API Zel_GetConnectionType(ZEL_DEVICE device);
ZEL_EXPORT const char* ZEL_API Zel_GetConnectionSettings(ZEL_DEVICE device);
/* Drops the device's port (an operation running on it fails at its next exchange; this waits
 * for it to end), makes a new one from the stored texts and starts the connect worker:
 * 0; ERROR_INVALID_ARG (window, or connection refused). Result message: ZEL_SUCCESS connected,
 * ERROR_OPEN_PORT. Unknown: -1. */
ZEL_EXPORT int32_t ZEL_API Zel_Connect(ZEL_DEVICE device, ZEL_WINDOW window, uint32_t message);
/* Starts the disconnect worker: 0; ERROR_INVALID_ARG (window). Result message: ZEL_SUCCESS,
 * if the window is still one. Unknown: -1. */
ZEL_EXPORT int32_t ZEL_API Zel_Disconnect(ZEL_DEVICE device, ZEL_WINDOW window, uint32_t message);
/* 1 connected, 0 not; unknown: 0. */
ZEL_EXPORT uint8_t ZEL_API Zel_IsConnected(ZEL_DEVICE device);
/* Always 0. */
ZEL_EXPORT uint8_t ZEL_API Zel_IsBusy(ZEL_DEVICE device);
/* Asks the scale for its file mask: 0; ERROR_ZEL_NOT_CONNECTED. Result message: ZEL_SUCCESS
 * (the mask is then the last file mask), ERROR_READ_WRITE (last file mask -1). Unknown: -1. */
ZEL_EXPORT int32_t ZEL_API Zel_GetStatus(ZEL_DEVICE device, ZEL_WINDOW window, uint32_t message);
/* Asks the scale to clear the files of the mask: as Zel_GetStatus, with the mask the scale
 * answers. */
ZEL_EXPORT int32_t ZEL_API Zel_ResetFiles(ZEL_DEVICE device, uint16_t files, ZEL_WINDOW window,
                                          uint32_t message);
/* The mask of the last status or reset (-1 before any, or after one failed), once the
 * operations requested before have ended; unknown: -1. */
ZEL_EXPORT int32_t ZEL_API Zel_GetLastFileMask(ZEL_DEVICE device);
/* Sends one PLU record (at most ZEL_MAX_PLU_SIZE bytes) as a file of type ZEL_FILE_TYPE_PLU, on
 * the caller's thread: 0 accepted; ERROR_INVALID_ARG; ERROR_ZEL_NOT_CONNECTED; ERROR_READ_WRITE.
 * Unknown: -1. */
ZEL_EXPORT int32_t ZEL_API Zel_SendPLU(ZEL_DEVICE device, const void* record, int32_t size);
/* Gives Zel_SendPLUs its next record: 1 with *record and *size set (the bytes need stay only
 * until the next call), anything else when there are no more. */
typedef int32_t(ZEL_API* ZEL_NEXT_PLU)(void* context, const void** record, int32_t* size);
/* Sends the records `next` gives, one after another, each as Zel_SendPLU would, and stops at
 * the first that fails: its result, or 0 once `next` has no more; *sent counts the records
 * accepted. Each record is asked for while the scale answers the one before, so `next` runs on
 * the caller's thread in the device's turn and must not call the library for that device; the
 * record after one that fails may have been asked for, and is not sent. ERROR_INVALID_ARG
 * (no `next` or `sent`; nothing asked for). Unknown: -1. */
ZEL_EXPORT int32_t ZEL_API Zel_SendPLUs(ZEL_DEVICE device, ZEL_NEXT_PLU next, void* context,
                                        uint32_t* sent);
/* Sends a local file to the scale in chunks of 1024 bytes: 0; ERROR_ZEL_NOT_CONNECTED;
 * ERROR_OPEN_FILE. Progress: ZEL_SUCCESS for each chunk, then ZEL_NO_ERROR; or ERROR_READ_WRITE
 * for the chunk that failed, and nothing after it. A file of more than 65535 chunks is not sent:
 * one ERROR_READ_WRITE with Nums and CurNum 0. Unknown: -1. */
ZEL_EXPORT int32_t ZEL_API Zel_SendFile(ZEL_DEVICE device, const char* path, uint8_t fileType,
                                        ZEL_WINDOW window, uint32_t message);
/* Fetches a file of the scale into a local file, created or emptied here: 0;
 * ERROR_ZEL_NOT_CONNECTED; ERROR_OPEN_FILE. Progress: ZEL_SUCCESS for each chunk, or
 * ERROR_READ_WRITE / ERROR_FILE_DENIED for the chunk that failed; then always ZEL_NO_ERROR.
 * Unknown: -1. */
ZEL_EXPORT int32_t ZEL_API Zel_GetFile(ZEL_DEVICE device, const char* path, uint8_t fileType,
                                       ZEL_WINDOW window, uint32_t message);
/* Fetches chunk `chunk` of a file of the scale into the caller's buffer (which, like *received,
 * must stay valid until the progress message), waiting `answerMs` for the one try: 0;
 * ERROR_INVALID_ARG (buffer, count or window); ERROR_ZEL_NOT_CONNECTED. One progress message:
 * ZEL_SUCCESS with *received the bytes copied (at most bufferSize), ERROR_READ_WRITE or
 * ERROR_FILE_DENIED; Nums and CurNum as the scale answered. Unknown: -1. */
ZEL_EXPORT int32_t ZEL_API Zel_GetBlock(ZEL_DEVICE device, void* buffer, uint32_t bufferSize,
                                        uint32_t* received, uint8_t fileType, uint16_t chunk,
                                        ZEL_WINDOW window, uint32_t message, uint32_t answerMs);
/* Posts (ZEL_SUCCESS, handle) for every device made and not destroyed, in the order they were
 * made, then (0, 0): ZEL_SUCCESS; ERROR_INVALID_ARG (window). */
ZEL_EXPORT int32_t ZEL_API Zel_EnumCreated(ZEL_WINDOW window, uint32_t message);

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

/* LAN discovery, presence checks and terminal configuration: their records and exports.
 * Every record is packed, with no gap between its fields. */

#pragma pack(push, 1)

/* A scale's identity: the first 26 data bytes of its CMD_UDP_RES_ID answer, passed on as they
 * came. An answer with fewer data bytes leaves the rest 0. */
typedef struct UDP_RES_ID_DATA {
    uint8_t Bytes[26];
} UDP_RES_ID_DATA;

/* What a search message's lParam points to (wParam 1), valid only while the window procedure
 * handles that message; also what Zel_IsDeviceConnected2 fills (with a null Address). 30 bytes
 * on 32-bit systems. */
typedef struct DEVICE_REPORT {
    /* Where the answer came from: the scale's dotted IPv4 address, or the serial port name. */
    const char* Address;
    UDP_RES_ID_DATA Identity;
} DEVICE_REPORT;

/* What Zel_LookupLANDevice fills: 158 bytes. */
typedef struct LAN_DEVICE_INFO {
    char Address[128]; /* dotted IPv4 address, NUL-terminated, at most 127 characters */
    UDP_RES_ID_DATA Identity;
    uint32_t FileStatus; /* the scale's file mask; 0 when no TCP port was given */
} LAN_DEVICE_INFO;

/* The terminal's configuration block, 20 bytes the library passes on without reading them. */
typedef struct TERMINALPARAMS {
    uint8_t Bytes[20];
} TERMINALPARAMS, *PTERMINALPARAMS;

#pragma pack(pop)

/* Zel_Search is declared with the library's other exports: Zel_SearchEx with a poll period of
 * 650 ms and a duration of 3000 ms. */

/* Polls for scales through the given connection for `durationMs` (clamped to 100..15000), every
 * `periodMs` (clamped likewise), on a thread of the library. For each answer the message is
 * sent to the window with wParam 1 and lParam a DEVICE_REPORT*; at the end, once, with wParam 0
 * and lParam 0. 0 started; ERROR_INVALID_ARG (-1) not a window; -2 the connection was refused
 * or could not be opened, or no thread (no message follows). */
ZEL_EXPORT int32_t ZEL_API Zel_SearchEx(const char* connectionType, const char* connectionSettings,
                                        ZEL_WINDOW window, uint32_t message, uint32_t periodMs,
                                        uint32_t durationMs);

/* Zel_IsDeviceConnected is declared with the library's other exports. Both poll once through
 * the given connection and wait up to `timeoutMs` (clamped to 100..15000; a negative value
 * counts as a long one) for the first answer: 0 answered; ERROR_INVALID_ARG (-1) connection
 * refused; ERROR_OPEN_PORT (-2) could not open; ERROR_ZEL_NOT_CONNECTED (-3) no answer; 1 the
 * connection failed while waiting. Zel_IsDeviceConnected2 also fills the record, when it is
 * writable, with a null Address and the identity (meaningful only for 0). */
ZEL_EXPORT int32_t ZEL_API Zel_IsDeviceConnected2(const char* connectionType,
                                                  const char* connectionSettings, int32_t timeoutMs,
                                                  DEVICE_REPORT* record);

/* Broadcasts a poll to UDP port `udpPort` and takes the first scale that answers within
 * `timeoutMs` (clamped to 100..15000); with a TCP port other than 0 it then asks that scale for
 * its file status over TCP. 0 found; ERROR_INVALID_ARG (-1) the record is not writable;
 * ERROR_UDP_OPEN_INTERFACE (-21); ERROR_UDP_NO_ANSWER (-22, the record untouched);
 * ERROR_TCP_CANT_CONNECT (-31); ERROR_TCP_NETWORK_AFTER_CONNECT (-32); 1 the UDP port failed
 * while waiting. After -31 and -32 the address and identity are filled. */
ZEL_EXPORT int32_t ZEL_API Zel_LookupLANDevice(uint32_t timeoutMs, uint16_t udpPort,
                                               uint16_t tcpPort, LAN_DEVICE_INFO* record);

/* Terminal configuration on a thread of the library, which posts `message` to the window at the
 * end (if it is still a window) with wParam = `wParamValue`. The record must stay valid until
 * then: Wis_SetConfig reads it at every send, Wis_GetConfig writes it at the first answer.
 * The request is repeated every 4000 ms within `timeLimitMs` (not clamped).
 * Wis_SetConfig: lParam 1 confirmed, 0 not within the time limit.
 * Wis_GetConfig: lParam (value << 16) | 1 once the block and the 16-bit value came, else 0.
 * 0 started; ERROR_INVALID_ARG (-1) record not readable/writable, connection refused or no
 * thread; ERROR_OPEN_PORT (-2) could not open. No message follows a failure. */
ZEL_EXPORT int32_t ZEL_API Wis_SetConfig(const char* connectionType, const char* connectionSettings,
                                         uint32_t timeLimitMs, ZEL_WINDOW window, uint32_t message,
                                         uint32_t wParamValue, PTERMINALPARAMS params);
ZEL_EXPORT int32_t ZEL_API Wis_GetConfig(const char* connectionType, const char* connectionSettings,
                                         uint32_t timeLimitMs, ZEL_WINDOW window, uint32_t message,
                                         uint32_t wParamValue, PTERMINALPARAMS params);

#ifdef __cplusplus
}
#endif

#endif /* ZEL_H */

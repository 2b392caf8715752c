/* The exports of LAN discovery, presence checks and terminal configuration, with their records.
 * Plain C, as the library's public header is: this block belongs there and is kept apart only
 * until it moves in. Every record is packed, with no gap between its fields. */
#ifndef ZEL_DISCOVERY_API_H
#define ZEL_DISCOVERY_API_H

#include <stdint.h>

#include "zel.h"

#ifdef __cplusplus
extern "C" {
#endif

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
 * and lParam 0. 0 started; ERROR_INVALID_ARG (-1) not a window; -2 could not be started (no
 * message follows). */
ZEL_EXPORT int32_t ZEL_API Zel_SearchEx(const char* connectionType, const char* connectionSettings,
                                        ZEL_WINDOW window, uint32_t message, uint32_t periodMs,
                                        uint32_t durationMs);

/* Zel_IsDeviceConnected is declared with the library's other exports. Both poll once through
 * the given connection and wait up to `timeoutMs` (clamped to 100..15000, as unsigned) for the
 * first answer: 0 answered; ERROR_INVALID_ARG (-1) connection refused; ERROR_OPEN_PORT (-2)
 * could not open; ERROR_ZEL_NOT_CONNECTED (-3) no answer; 1 the connection failed while
 * waiting. Zel_IsDeviceConnected2 also fills the record, when it is writable, with a null
 * Address and the identity (meaningful only for 0). */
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

#endif /* ZEL_DISCOVERY_API_H */

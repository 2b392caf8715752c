// Command codes of the scale protocol: every code the library sends or acts on. A received code
// outside this table, or one the waiting command does not expect, is an unknown command to it.
#pragma once

#include <cstdint>

// Discovery and presence checks over UDP.
inline constexpr uint8_t CMD_UDP_POLL = 0x00;    // library -> scale, no data
inline constexpr uint8_t CMD_UDP_RES_ID = 0x01;  // scale -> library, the scale's identity

// Terminal configuration. CMD_WIS_GET_PARAMS and CMD_WIS_GET_WORD form the CMD_WIS_GET_* family.
inline constexpr uint8_t CMD_WIS_GET_PARAMS = 0x03;  // library -> scale, no data
inline constexpr uint8_t CMD_WIS_GET_WORD = 0x04;    // library -> scale, no data
inline constexpr uint8_t CMD_WIS_SET_CONFIG = 0x05;  // library -> scale, 20 bytes of parameters
inline constexpr uint8_t CMD_WIS_RETCODE_OK = 0x33;  // scale -> library, data not read
inline constexpr uint8_t CMD_WIS_DATA = 0x34;        // scale -> library, parameters or a word

// File transfer, answers of the scale.
inline constexpr uint8_t CMD_TCP_FILE_STATUS = 0x40;      // 32-bit file mask
inline constexpr uint8_t CMD_TCP_ACK_RESET_FILES = 0x41;  // 32-bit file mask
inline constexpr uint8_t CMD_TCP_ACK_DFILE = 0x42;        // 5 bytes, passed on unread
inline constexpr uint8_t CMD_TCP_BAD_DFILE = 0x43;        // 5 bytes, passed on unread
inline constexpr uint8_t CMD_TCP_UFILE = 0x45;            // chunk header and the chunk's bytes
inline constexpr uint8_t CMD_TCP_ERR_UFILE = 0x46;        // FileType, Nums, CurNum
inline constexpr uint8_t CMD_TCP_NACK = 0xF0;             // data not read

// File transfer, requests of the library.
inline constexpr uint8_t CMD_TCP_GET_STATUS = 0x80;   // no data
inline constexpr uint8_t CMD_TCP_RESET_FILES = 0x81;  // 32-bit file mask
inline constexpr uint8_t CMD_TCP_DFILE = 0x82;        // chunk header and the chunk's bytes
inline constexpr uint8_t CMD_TCP_REQ_UFILES = 0x85;   // FileType, Nums, CurNum

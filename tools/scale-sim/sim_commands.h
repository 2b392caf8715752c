// The command codes of the scale protocol as the simulated scale knows them, with their
// protocol names (the names its dump and its options use).
#pragma once

#include <cstdint>

namespace scalesim {
// Inline, so that a test can take in the codes alone with `using namespace scalesim::commands`.
inline namespace commands {

// Discovery and presence checks.
inline constexpr uint8_t CMD_UDP_POLL = 0x00;    // to the scale, no data
inline constexpr uint8_t CMD_UDP_RES_ID = 0x01;  // from the scale, its identity

// Terminal configuration.
inline constexpr uint8_t CMD_WIS_GET_PARAMS = 0x03;  // to the scale, no data
inline constexpr uint8_t CMD_WIS_GET_WORD = 0x04;    // to the scale, no data
inline constexpr uint8_t CMD_WIS_SET_CONFIG = 0x05;  // to the scale, 20 parameter bytes
inline constexpr uint8_t CMD_WIS_RETCODE_OK = 0x33;  // from the scale, no data
inline constexpr uint8_t CMD_WIS_DATA = 0x34;        // from the scale, parameters or a word

// File transfer, answers of the scale.
inline constexpr uint8_t CMD_TCP_FILE_STATUS = 0x40;      // 32-bit file mask
inline constexpr uint8_t CMD_TCP_ACK_RESET_FILES = 0x41;  // 32-bit file mask
inline constexpr uint8_t CMD_TCP_ACK_DFILE = 0x42;        // the chunk header's first 5 bytes
inline constexpr uint8_t CMD_TCP_BAD_DFILE = 0x43;        // the same, chunk refused
inline constexpr uint8_t CMD_TCP_UFILE = 0x45;            // chunk header and the chunk's bytes
inline constexpr uint8_t CMD_TCP_ERR_UFILE = 0x46;        // FileType, Nums, CurNum
inline constexpr uint8_t CMD_TCP_NACK = 0xF0;             // no data: ask again

// File transfer, requests to the scale.
inline constexpr uint8_t CMD_TCP_GET_STATUS = 0x80;   // no data
inline constexpr uint8_t CMD_TCP_RESET_FILES = 0x81;  // 32-bit file mask
inline constexpr uint8_t CMD_TCP_DFILE = 0x82;        // chunk header and the chunk's bytes
inline constexpr uint8_t CMD_TCP_REQ_UFILES = 0x85;   // FileType, Nums, CurNum

struct NamedCommand {
    uint8_t code;
    const char* name;
};

// Every code above with its name.
inline constexpr NamedCommand kNamedCommands[] = {
    {CMD_UDP_POLL, "CMD_UDP_POLL"},
    {CMD_UDP_RES_ID, "CMD_UDP_RES_ID"},
    {CMD_WIS_GET_PARAMS, "CMD_WIS_GET_PARAMS"},
    {CMD_WIS_GET_WORD, "CMD_WIS_GET_WORD"},
    {CMD_WIS_SET_CONFIG, "CMD_WIS_SET_CONFIG"},
    {CMD_WIS_RETCODE_OK, "CMD_WIS_RETCODE_OK"},
    {CMD_WIS_DATA, "CMD_WIS_DATA"},
    {CMD_TCP_FILE_STATUS, "CMD_TCP_FILE_STATUS"},
    {CMD_TCP_ACK_RESET_FILES, "CMD_TCP_ACK_RESET_FILES"},
    {CMD_TCP_ACK_DFILE, "CMD_TCP_ACK_DFILE"},
    {CMD_TCP_BAD_DFILE, "CMD_TCP_BAD_DFILE"},
    {CMD_TCP_UFILE, "CMD_TCP_UFILE"},
    {CMD_TCP_ERR_UFILE, "CMD_TCP_ERR_UFILE"},
    {CMD_TCP_GET_STATUS, "CMD_TCP_GET_STATUS"},
    {CMD_TCP_RESET_FILES, "CMD_TCP_RESET_FILES"},
    {CMD_TCP_DFILE, "CMD_TCP_DFILE"},
    {CMD_TCP_REQ_UFILES, "CMD_TCP_REQ_UFILES"},
    {CMD_TCP_NACK, "CMD_TCP_NACK"},
};

}  // namespace commands
}  // namespace scalesim

// A serial line played from a fuzzer's script, standing in for CSerialPort in the file-transfer
// harness: the harness links scripted_port.cpp, which defines CSerialPort's members, so the
// archive's real serial port stays out and the connector's "SERIAL" type makes this one. The
// connector, the frame routines and the commands are the library's own.
//
// Each read serves the script's next pieces: like a serial line (chunks gathered into the
// caller's buffer, the validator asked after each one, until it accepts, the piece ends the read
// or the buffer is full) or like a socket (one piece per read, no validator). The script's end is
// a dropped line: the read gives -1, so every command ends. Every write and read is recorded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace scripted {

struct Piece {
    std::vector<uint8_t> bytes;
    bool endsRead = false;  // serial: the read's deadline passes after this piece
};

struct Op {
    bool write = false;
    int result = 0;
    std::vector<uint8_t> bytes;  // written, or what the read left in the buffer
    uint32_t capacity = 0;       // a read's buffer size
};

struct Line {
    bool serial = true;
    std::vector<Piece> pieces;
    size_t next = 0;
    std::vector<int> writeResults;  // per write in order; past the end 1
    std::vector<Op> ops;
    std::string from = "COM1:";
    // The validator's broken promises, seen by the port.
    bool countRaised = false;
};

// The line the next scripted port serves.
Line& Current();

}  // namespace scripted

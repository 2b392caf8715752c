#!/usr/bin/env python3
"""Writes the seed corpus of every harness into fuzz/corpus/<harness>/ (small files, one
input each). Run again after changing a harness's input format."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def xmodem(data):
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else (crc << 1)
            crc &= 0xFFFF
    return crc


def crc(data):
    if not data:
        return 0
    if len(data) == 1:
        return data[0]
    return xmodem(data[:-2]) ^ ((data[-2] << 8) | data[-1])


def frame(command, data=b""):
    body = bytes([command]) + data
    return b"\xF8\x55\xCE" + struct.pack("<H", len(body)) + body + struct.pack("<H", crc(body))


def write(harness, name, data):
    folder = os.path.join(HERE, "corpus", harness)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def frames():
    write("frame", "status", frame(0x80))
    write("frame", "reset", frame(0x81, b"\xFF\xFF\x00\x00"))
    write("frame", "ufile", frame(0x45, bytes([101, 1, 0, 1, 0, 4, 0]) + b"abcd"))
    write("frame", "noise_then_frame", b"\x01\x02\x03" + frame(0x40, b"\x01\x00\x00\x00"))
    write("frame", "two_frames", frame(0xF0) + frame(0x42, b"12345"))
    write("frame", "cut_signature", b"\x10\x20\xF8\x55")


def piece(control, payload, code=None):
    """control bit 0: ends the read; bit 1: a frame of `code` and `payload`."""
    if code is not None:
        return bytes([control | 2, len(payload), code]) + payload
    return bytes([control, len(payload)]) + payload


def transfers():
    status = frame(0x40, b"\x05\x00\x00\x00")
    # GetStatus on a serial line: noise, the answer in two pieces.
    write("file_transfer", "status_serial",
          b"\x00" + b"\x00" + piece(0, b"\x00\x11" + status[:5]) + piece(1, status[5:]))
    # GetStatus over a socket: a NACK, a bad CRC, an ignored frame, then the answer.
    bad = bytearray(status)
    bad[-1] ^= 1
    write("file_transfer", "status_socket",
          b"\x04" + b"\x00" + piece(0, b"", 0xF0) + piece(0, bytes(bad)) +
          piece(0, b"\x01\x02\x03\x04", 0x41) + piece(0, b"\x05\x00\x00\x00", 0x40))
    write("file_transfer", "reset",
          b"\x05" + b"\x01\x00\x00\x00" + b"\x00" + piece(0, b"\x01\x00\x00\x00", 0x41))
    chunk = b"PLU-record-bytes"
    header = struct.pack("<BHHH", 101, 1, 1, len(chunk))
    write("file_transfer", "dfile_ack",
          b"\x02" + header + chunk + b"\x01\x02" + piece(0, b"", 0xF0) +
          piece(1, b"\x65\x01\x00\x01\x00", 0x42))
    write("file_transfer", "dfile_unknown",
          b"\x06" + header + chunk + b"\x00" + piece(0, b"\x00\x00\x00\x00", 0x40))
    ufile = struct.pack("<BHHH", 7, 3, 1, 9) + b"123456789"
    write("file_transfer", "rfile",
          b"\x03" + b"\x07\x00\x00\x01\x00" + b"\x0A" + b"\x00" + piece(1, ufile, 0x45))
    write("file_transfer", "rfile_error",
          b"\x07" + b"\x07\x00\x00\x02\x00" + b"\x04" + b"\x00" + piece(0, b"\x07\x03\x00\x02\x00", 0x46))
    write("file_transfer", "rfile_long_claim",
          b"\x03" + b"\x07\x00\x00\x01\x00" + b"\x0A" + b"\x00" +
          piece(0, struct.pack("<BHHH", 7, 1, 1, 2000) + b"xy", 0x45))


def settings_seeds():
    def fields(*items):
        return b"\x00".join(items)
    write("settings", "tcp", fields(b"\x04", b"CONNECT:127.0.0.1:5001"))
    write("settings", "tcp_subnet", fields(b"\x04", b"CONNECT:127.0.0.1:5001;SUBNET;127.0.0.0;255.0.0.0"))
    write("settings", "udp_to", fields(b"\x01", b"TO:127.0.0.1:5001"))
    write("settings", "udp_broadcast", fields(b"\x05", b"BROADCAST:5001/subnet/127.0.0.0/255.0.0.0"))
    write("settings", "serial", fields(b"\x02", b"COM3:57600,n,8,1,H"))
    write("settings", "unknown_type", fields(b"\x03serial", b"COM1:9600,N,8,1"))
    # SetParameter: PortType 1 (Int32), IP and TCPPort as texts, then Open.
    write("settings", "addin_tcp", fields(b"\x04", b"CONNECT:1.2.3.4:1", b"\x22", b"\x01\x01",
                                          b"\x04", b"\x06127.0.0.1", b"\x06", b"\x065001"))
    write("settings", "addin_serial", fields(b"\x02", b"COM1:57600,N,8,1", b"\x22", b"\x01\x02",
                                             b"\x08", b"\x063", b"\x01Other", b"\x06x"))
    # PortType 0 is the serial line: the Int32 0 is an empty text after the kind byte.
    write("settings", "addin_serial_zero", fields(b"\x02", b"COM1:57600,N,8,1", b"\x22", b"\x01",
                                                  b"\x08", b"\x067", b"\x24", b"\x02text"))


def goods_seeds():
    def record(plu, name, desc, code, price, life, weight):
        return (f'<Record PLU="{plu}" Name="{name}" Description="{desc}" Code="{code}" '
                f'Price="{price}" ShelfLife="{life}" IsWeightGoods="{weight}"/>')
    table = "<Table>" + record(1, "Сыр Российский", "Молоко, соль", 1001, "450,00", 30, "true") + \
        record(2, "Хлеб", "", 2002, "35.5", 3, "false") + "</Table>"
    write("goods", "two_goods", b"\x02\x15\x14\x01\x02" + table.encode())
    write("goods", "by_code", b"\x07\x15\x14\x01\x02" +
          ("<Table>" + record(7, "ABC", "", 5, "2", 10, "1") + "</Table>").encode())
    write("goods", "bad_boolean", b"\x02\x15\x14\x01\x02" +
          ("<Table>" + record(1, "A", "B", 1, "1", 1, "yes") + "</Table>").encode())
    write("goods", "missing_attribute", b"\x02\x15\x14\x01\x02" +
          b'<Table><Record PLU="1" Name="x"/></Table>')
    write("goods", "empty_table", b"\x82\x15\x14\x01\x02<Table></Table>")
    write("goods", "long_name", b"\x02\x15\x14\x01\x02" +
          ("<Table>" + record(3, "N" * 256, "d", 3, "1 234,5", 2, "TRUE") + "</Table>").encode())
    write("goods", "entities", b"\x83\x15\x14\x01\x02" +
          ("<?xml version=\"1.0\"?><Table><!-- c --><Record PLU=\" 1 2 \" Name=\"&lt;&amp;&#x410;\" "
           "Description=\"&#xD83D;\" Code=\"-5\" Price=\"1e2\" ShelfLife=\"99999999\" "
           "IsWeightGoods=\"0\" Extra=\"1\"/><Other/></Table>").encode())


    # Depth and width for the mutations to grow: nested elements, and a record of many
    # attributes.
    deep = "<Table>" + "<Group>" * 200 + "</Group>" * 200 + record(4, "D", "", 4, "1", 1, "1") + "</Table>"
    write("goods", "deep", b"\x01\x15\x14\x01\x02" + deep.encode())
    extra = " ".join(f'a{i}="{i}"' for i in range(1500))
    wide = "<Table>" + record(5, "W", "", 5, "1", 1, "1").replace("/>", " " + extra + "/>") + "</Table>"
    write("goods", "wide", b"\x01\x15\x14\x01\x02" + wide.encode())
    # The same, expanded by the harness: 2,000 elements inside a record, and a record of 1,000
    # attributes.
    head = record(6, "E", "", 6, "1", 1, "1")[:-2]
    write("goods", "deep_expanded", b"\x41\x15\x14\x01\x02" + b"\x01".join(
        [b"002", ("<Table>" + head + ">").encode(), b"<G>", b"", b"</G>", b"</Record></Table>"]))
    write("goods", "wide_expanded", b"\x41\x15\x14\x01\x02" + b"\x01".join(
        [b"001", ("<Table>" + head).encode(), b' x#="1"', b"", b"", b"/></Table>"]))
    # At full size: a record nested a megabyte deep, and one of 60,000 attributes.
    write("goods", "deep_full", b"\x41\x15\x14\x01\x02" + b"\x01".join(
        [b"999", ("<Table>" + head + ">").encode(), b"<G>", b"", b"</G>", b"</Record></Table>"]))
    write("goods", "wide_full", b"\x41\x15\x14\x01\x02" + b"\x01".join(
        [b"060", ("<Table>" + head).encode(), b' x#="1"', b"", b"", b"/></Table>"]))


def reg_seeds():
    text = ("Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software\\Kelvaro\\TavrixLBSDrvN8]\r\n"
            "\"DLLPath\"=\"C:\\\\Program Files\\\\Tavrix\\\\\"\r\n"
            "@=\"default\"\r\n"
            "\"Number\"=dword:0000002a\r\n"
            "\"Expand\"=hex(2):25,00,41,00,00,00\r\n"
            "\"Binary\"=hex:01,02,\\\r\n  03\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\r\n"
            "\"/dev/ttyUSB0\"=\"COM3\"\r\n"
            "[-HKEY_CURRENT_USER\\Software\\Old]\r\n"
            "[HKLM\\SOFTWARE\\TAVRIX\\Network\\Common]\r\n"
            "\"Subnet\"=\"192.168.1.0\"\r\n\"Mask\"=\"255.255.255.0\"\r\n\"Mask\"=-\r\n")
    write("reg_file", "utf8", text.encode())
    write("reg_file", "utf16", b"\xFF\xFE" + text.encode("utf-16-le"))
    write("reg_file", "regedit4", b"REGEDIT4\n[HKCU\\a\\b]\n\"x\"=\"\\\"q\\\"\"\n[hkcu\\A\\B]\n\"X\"=hex(4):01,00,00,00\n")
    write("reg_file", "cyrillic", "\ufeffWindows Registry Editor Version 5.00\n[HKCU\\Ключ]\n\"Имя\"=\"Значение\"\n[HKCU\\КЛЮЧ]\n\"ИМЯ\"=\"другое\"\n".encode())


def xml_flat_seeds():
    record = ('<Record PLU="1" Name="Сыр &amp; &#1071;" Description=\'a "b"\' Code="1001" '
              'Price="450,00" ShelfLife="30" IsWeightGoods="true"/>')
    write("xml_flat", "table", b"\x00" + ('<?xml version="1.0" encoding="UTF-8"?>\r\n<Table>\r\n  ' +
                                          record + '\r\n  <Record A="x"></Record>\r\n</Table>').encode())
    write("xml_flat", "utf16", b"\x80" + ("<Table><Record xmlns:p=\"u\" p:a='\U0001F600'/><Rec b=\"1\"/></Table>")
          .encode("utf-16-le"))
    write("xml_flat", "other_path", b"\x02" + b'<a x="1"><b y="2"/><b y="3" z="&gt;"/></a>')


def variant_seeds():
    area = 56
    def variant(vt, value=b"", rest=b""):
        return struct.pack("<H", vt) + value.ljust(area, b"\x00") + rest
    write("variant", "int", variant(3, struct.pack("<i", -12345)))
    write("variant", "short", variant(2, struct.pack("<h", -2)))
    write("variant", "double", variant(5, struct.pack("<d", -2.9)))
    write("variant", "float", variant(4, struct.pack("<f", 3e9)))
    write("variant", "date", variant(6, struct.pack("<d", 45000.75)))
    write("variant", "bool", variant(11, b"\x01"))
    write("variant", "byte", variant(14, b"\xFF"))
    write("variant", "error", variant(10, struct.pack("<i", 7)))
    write("variant", "wstr", variant(22, b"", "  -2147483648".encode("utf-16-le")))
    write("variant", "wstr_cyrillic", variant(0x1016, b"", "Привет".encode("utf-16-le")))
    write("variant", "pstr", variant(8, b"", b"12 text"))
    write("variant", "blob", variant(23, b"", b"\x00\x01\x02"))


frames()
transfers()
settings_seeds()
goods_seeds()
reg_seeds()
variant_seeds()
xml_flat_seeds()

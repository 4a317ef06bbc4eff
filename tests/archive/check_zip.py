#!/usr/bin/env python3
"""Reports, as one JSON object, what an independent zip reader finds in a one-entry archive.

Usage: check_zip.py ARCHIVE [SOURCE]

Python's zipfile reads the central directory; the local header is read by hand, since zipfile
does not expose it. With SOURCE, the entry's content is compared with that file: byte for byte
when it is small, by CRC-32 and size otherwise (a 4 GiB entry is inflated once, by testzip).
"""
import json
import struct
import sys
import zipfile
import zlib

BYTE_COMPARE_LIMIT = 64 * 1024 * 1024


def extra_ids(extra):
    ids, pos = [], 0
    while pos + 4 <= len(extra):
        header_id, size = struct.unpack_from("<HH", extra, pos)
        ids.append(header_id)
        pos += 4 + size
    return ids


def dos_to_tuple(dos_date, dos_time):
    return [(dos_date >> 9) + 1980, (dos_date >> 5) & 0xF, dos_date & 0x1F,
            dos_time >> 11, (dos_time >> 5) & 0x3F, (dos_time & 0x1F) * 2]


def local_header(archive, info):
    with open(archive, "rb") as f:
        f.seek(info.header_offset)
        (signature, version, flags, method, dos_time, dos_date, _crc, _csize, _usize,
         name_len, extra_len) = struct.unpack("<IHHHHHIIIHH", f.read(30))
        name = f.read(name_len)
        extra = f.read(extra_len)
    return {
        "signature_ok": signature == 0x04034B50,
        "version_needed": version,
        "flags": flags,
        "method": method,
        "date_time": dos_to_tuple(dos_date, dos_time),
        "name": name.decode("utf-8", errors="replace"),
        "zip64": 0x0001 in extra_ids(extra),
    }


def source_crc(path):
    crc, size = 0, 0
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            crc = zlib.crc32(chunk, crc)
            size += len(chunk)
    return crc, size


def main():
    archive = sys.argv[1]
    source = sys.argv[2] if len(sys.argv) > 2 else None
    report = {}
    with zipfile.ZipFile(archive) as z:
        infos = z.infolist()
        report["names"] = [i.filename for i in infos]
        report["testzip"] = z.testzip()
        report["comment"] = z.comment.decode("utf-8", errors="replace")
        if len(infos) == 1:
            info = infos[0]
            report["central"] = {
                "flags": info.flag_bits,
                "method": info.compress_type,
                "date_time": list(info.date_time),
                "size": info.file_size,
                "crc": info.CRC,
                "zip64": 0x0001 in extra_ids(info.extra),
            }
            report["local"] = local_header(archive, info)
            if source is not None:
                crc, size = source_crc(source)
                same = crc == info.CRC and size == info.file_size
                if same and size <= BYTE_COMPARE_LIMIT:
                    with open(source, "rb") as f:
                        same = z.read(info) == f.read()
                report["same_content"] = same
    json.dump(report, sys.stdout)


if __name__ == "__main__":
    main()

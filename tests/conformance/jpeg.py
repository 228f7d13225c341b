# SPDX-License-Identifier: LGPL-2.1-or-later
# Reads a JPEG file's structure (ITU-T T.81 Annex B): its markers in order and its size.
import struct


class JpegError(Exception):
    pass


# Start-of-frame markers (baseline, extended, progressive, lossless; Huffman and arithmetic).
SOF = {0xc0, 0xc1, 0xc2, 0xc3, 0xc5, 0xc6, 0xc7, 0xc9, 0xca, 0xcb, 0xcd, 0xce, 0xcf}


def jpeg_size(data):
    """(width, height) of the JPEG image @data, after checking that it starts with SOI, has a
    frame header before its first scan, and ends with EOI after the entropy-coded data."""
    if data[:2] != b'\xff\xd8':
        raise JpegError('the image does not start with the JPEG SOI marker (it starts %r)' % data[:4])
    if data[-2:] != b'\xff\xd9':
        raise JpegError('the image does not end with the JPEG EOI marker (it ends %r)' % data[-4:])
    size = None
    offset = 2
    while True:
        if offset + 4 > len(data) or data[offset] != 0xff:
            raise JpegError('no JPEG marker at byte %d' % offset)
        marker = data[offset + 1]
        if marker == 0xff:  # fill byte
            offset += 1
            continue
        if marker == 0xd9:
            raise JpegError('EOI before any scan')
        length = struct.unpack('!H', data[offset + 2:offset + 4])[0]
        if length < 2 or offset + 2 + length > len(data):
            raise JpegError('the segment of marker FF%02X at byte %d runs past the image' % (marker, offset))
        if marker in SOF:
            if length < 8:
                raise JpegError('a frame header of %d bytes' % length)
            height, width = struct.unpack('!HH', data[offset + 5:offset + 9])
            if width == 0 or height == 0:
                raise JpegError('a frame of %dx%d' % (width, height))
            size = (width, height)
        if marker == 0xda:  # SOS: entropy-coded data follows
            if size is None:
                raise JpegError('a scan before any frame header')
            return size
        offset += 2 + length

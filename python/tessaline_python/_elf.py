"""The dynamic symbol table of an ELF64 little-endian shared library: names and
sizes of the defined symbols. Standalone (no package imports), so the golden
list tool can use it without importing the package."""

import struct

_SHT_DYNSYM = 11


def dynamic_symbols(path):
    """Return {name: size} for every defined symbol in the library's .dynsym."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        raise ValueError("%s is not a 64-bit little-endian ELF file" % path)
    (e_shoff,) = struct.unpack_from("<Q", data, 0x28)
    e_shentsize, e_shnum = struct.unpack_from("<HH", data, 0x3A)
    sections = []
    for i in range(e_shnum):
        off = e_shoff + i * e_shentsize
        (name, stype, flags, addr, offset, size, link, info, align, entsize) = struct.unpack_from(
            "<IIQQQQIIQQ", data, off)
        sections.append((stype, offset, size, link, entsize))
    symbols = {}
    for stype, offset, size, link, entsize in sections:
        if stype != _SHT_DYNSYM:
            continue
        str_off = sections[link][1]
        for pos in range(offset, offset + size, entsize):
            st_name, st_info, st_other, st_shndx, st_value, st_size = struct.unpack_from("<IBBHQQ", data, pos)
            if st_shndx == 0 or st_name == 0:
                continue  # undefined or unnamed
            end = data.index(b"\0", str_off + st_name)
            symbols[data[str_off + st_name:end].decode("ascii")] = st_size
    return symbols

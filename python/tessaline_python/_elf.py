"""The dynamic symbol table of an ELF64 little-endian shared library: names and
sizes of the defined symbols, and the bytes of data symbols as the file holds
them. Standalone (no package imports), so the golden list tool can use it
without importing the package."""

import struct

_SHT_DYNSYM = 11
_SHT_NOBITS = 8


def dynamic_symbols(path):
    """Return {name: size} for every defined symbol in the library's .dynsym."""
    return {name: size for name, (size, _) in _symbols(path)[0].items()}


def symbol_bytes(path, names):
    """Return {name: bytes} of the named data symbols, read from the file
    without loading the library."""
    symbols, data = _symbols(path)
    out = {}
    for name in names:
        size, where = symbols[name]
        if where is None:
            raise ValueError("%s: %s has no bytes in the file" % (path, name))
        out[name] = data[where:where + size]
    return out


def _symbols(path):
    """({name: (size, file offset or None)}, file bytes) of the defined symbols."""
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
        sections.append((stype, offset, size, link, entsize, addr))
    symbols = {}
    for stype, offset, size, link, entsize, _ in sections:
        if stype != _SHT_DYNSYM:
            continue
        str_off = sections[link][1]
        for pos in range(offset, offset + size, entsize):
            st_name, st_info, st_other, st_shndx, st_value, st_size = struct.unpack_from("<IBBHQQ", data, pos)
            if st_shndx == 0 or st_name == 0:
                continue  # undefined or unnamed
            end = data.index(b"\0", str_off + st_name)
            where = None
            if st_shndx < len(sections) and sections[st_shndx][0] != _SHT_NOBITS:
                sec_type, sec_offset, _, _, _, sec_addr = sections[st_shndx]
                where = sec_offset + st_value - sec_addr
            symbols[data[str_off + st_name:end].decode("ascii")] = (st_size, where)
    return symbols, data

"""The library's embedded interface description, read at import time.

Every LINKWELL_META_* data symbol of the library is found through its dynamic
symbol table, read, parsed and checked: each description must parse to exactly
its symbol's size, each function, constructor and method checksum must match the
library's checksum export, and every item must match the golden list kept with
this package (item, checksum, length). Records and the enumeration are then
built from the descriptions, and the compiled call module (built from the same
descriptions, which it proves by their digest) makes the functions and the
object classes."""

import collections
import ctypes
import enum
import hashlib
import keyword

from . import _docs, _elf, _ffi, _objects, _wire

MODULE_PATH = "tessaline_python"
META_PREFIX = "LINKWELL_META_"

KIND_FUNCTION, KIND_METHOD, KIND_RECORD, KIND_ENUM, KIND_OBJECT, KIND_NAMESPACE, KIND_CONSTRUCTOR = 0, 1, 2, 3, 4, 6, 7

# Symbol-name prefix of each description kind (after LINKWELL_META_TESSALINE_PYTHON_).
_KIND_PREFIX = {
    KIND_FUNCTION: "FUNC_", KIND_METHOD: "METHOD_", KIND_RECORD: "RECORD_", KIND_ENUM: "ENUM_",
    KIND_OBJECT: "INTERFACE_", KIND_CONSTRUCTOR: "CONSTRUCTOR_",
}
_SCALARS = {2: _wire.U32, 3: _wire.U64, 4: _wire.I8, 6: _wire.I32, 9: _wire.F64, 10: _wire.BOOL,
            11: _wire.TEXT, 255: _wire.NOTHING}


class InterfaceMismatch(ImportError):
    """The library does not match the interface this module was built for."""


def checksum(data):
    """FNV-1a 64 over the bytes, folded to 16 bits."""
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return (h ^ (h >> 16) ^ (h >> 32) ^ (h >> 48)) & 0xFFFF


class _Cursor:
    def __init__(self, data, registry):
        self.data = data
        self.pos = 0
        self.registry = registry

    def u8(self):
        if self.pos >= len(self.data):
            raise ValueError("description ends early")
        b = self.data[self.pos]
        self.pos += 1
        return b

    def u16(self):
        return self.u8() | (self.u8() << 8)

    def _take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("description ends early")
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return bytes(chunk).decode("utf-8")

    def short(self):
        return self._take(self.u8())

    def long(self):
        return self._take(self.u16())

    def module(self):
        path = self.short()
        if path != MODULE_PATH:
            raise ValueError("foreign module path %r" % path)

    def zero(self, what):
        if self.u8() != 0:
            raise ValueError("unsupported %s" % what)

    def type(self):
        code = self.u8()
        if code in _SCALARS:
            return _SCALARS[code]
        if code == 12:
            return _wire.Optional(self.type())
        if code == 17:
            return _wire.Sequence(self.type())
        if code in (13, 14, 16):
            self.module()
            name = self.short()
            return self.registry.ref(code, name)
        raise ValueError("unknown type code %d" % code)

    def args(self):
        out = []
        for _ in range(self.u8()):
            name = self.short()
            t = self.type()
            self.zero("argument default")
            out.append((name, t))
        return out


class _Registry:
    """Records, enumerations and objects by name; references made before the
    item's own description is read are filled in afterwards."""

    def __init__(self):
        self.records = {}
        self.enums = {}
        self.objects = {}

    def ref(self, code, name):
        table, make = {13: (self.records, lambda: _wire.RecordType(name, None)),
                       14: (self.enums, lambda: _wire.EnumType(name, None)),
                       16: (self.objects, lambda: _wire.ObjectType(name))}[code]
        if name not in table:
            table[name] = make()
        return table[name]


Item = collections.namedtuple("Item", "kind symbol name owner args ret doc fields variants raw")


def parse(symbol, raw, registry):
    """Parse one description; it must account for every byte."""
    c = _Cursor(raw, registry)
    kind = c.u8()
    owner = args = ret = fields = variants = None
    doc = ""
    c.module()
    if kind == KIND_NAMESPACE:
        name = c.short()
    elif kind == KIND_OBJECT:
        name = c.short()
        doc = c.long()
        registry.ref(16, name)
    elif kind in (KIND_FUNCTION, KIND_METHOD, KIND_CONSTRUCTOR):
        if kind != KIND_FUNCTION:
            owner = c.short()
        name = c.short()
        c.zero("asynchronous item")
        args = c.args()
        ret = c.type()
        doc = c.long()
    elif kind == KIND_RECORD:
        name = c.short()
        fields = []
        for _ in range(c.u8()):
            fname = c.short()
            ftype = c.type()
            c.zero("field default")
            fields.append((fname, ftype, c.long()))
        doc = c.long()
        rec = registry.ref(13, name)
        rec.fields = [(f, t) for f, t, _ in fields]
    elif kind == KIND_ENUM:
        name = c.short()
        c.zero("enumeration shape")
        c.zero("enumeration number type")
        variants = []
        for _ in range(c.u8()):
            variants.append(c.short())
            c.zero("explicit variant number")
            c.zero("variant fields")
            c.long()
        c.zero("non-exhaustive enumeration")
        doc = c.long()
        registry.ref(14, name).variants = variants
    else:
        raise ValueError("unknown description kind %d" % kind)
    if c.pos != len(raw):
        raise ValueError("%d bytes left after the description" % (len(raw) - c.pos))
    expected = ("NAMESPACE_TESSALINE_PYTHON" if kind == KIND_NAMESPACE
                else "TESSALINE_PYTHON_" + _KIND_PREFIX[kind] +
                ((owner.upper() + "_") if owner else "") + name.upper())
    if symbol != META_PREFIX + expected:
        raise ValueError("describes %r, not what its symbol names" % expected)
    return Item(kind, symbol, name, owner, args, ret, doc, fields, variants, bytes(raw))


def checksum_export(item):
    if item.kind == KIND_FUNCTION:
        return "linkwell_tessaline_python_checksum_func_" + item.name
    if item.kind == KIND_CONSTRUCTOR:
        return "linkwell_tessaline_python_checksum_constructor_%s_%s" % (item.owner.lower(), item.name)
    if item.kind == KIND_METHOD:
        return "linkwell_tessaline_python_checksum_method_%s_%s" % (item.owner.lower(), item.name)
    return None


def read_items(lib):
    """Every description of the library, parsed, with its recorded size."""
    registry = _Registry()
    items = []
    for symbol, size in sorted(_elf.dynamic_symbols(lib.path).items()):
        if not symbol.startswith(META_PREFIX):
            continue
        raw = (ctypes.c_uint8 * size).in_dll(lib.cdll, symbol)
        try:
            items.append(parse(symbol, memoryview(raw).cast("B"), registry))
        except (ValueError, UnicodeDecodeError) as e:
            raise InterfaceMismatch("tessaline_python: description %s is malformed: %s" % (symbol, e)) from None
    return items, registry


def description_digest(items):
    """A 63-bit digest of every description, in symbol order."""
    h = hashlib.sha256()
    for item in sorted(items, key=lambda i: i.symbol):
        h.update(item.symbol.encode() + b"\0" + bytes(item.raw))
    return int.from_bytes(h.digest()[:8], "big") >> 1


def golden_key(symbol):
    return symbol[len(META_PREFIX):]


def verify(lib, items, golden):
    """Check checksums against the library's exports and every item against the
    golden list; raise InterfaceMismatch listing every difference."""
    problems = []
    for item in items:
        export = checksum_export(item)
        if export is not None:
            try:
                fn = getattr(lib.cdll, export)
            except AttributeError:
                problems.append("%s: checksum export %s is missing" % (item.symbol, export))
                continue
            fn.argtypes = []
            fn.restype = ctypes.c_uint16
            if fn() != checksum(item.raw):
                problems.append("%s: library checksum %d, description hashes to %d"
                                % (item.symbol, fn(), checksum(item.raw)))
    found = {golden_key(i.symbol): (checksum(i.raw), len(i.raw)) for i in items}
    wanted = {name: (cs, length) for name, cs, length in golden}
    for name in sorted(set(found) | set(wanted)):
        if name not in found:
            problems.append("%s: missing from the library" % name)
        elif name not in wanted:
            problems.append("%s: not in the golden list" % name)
        elif found[name] != wanted[name]:
            problems.append("%s: library has checksum %d and length %d, golden list %d and %d"
                            % ((name,) + found[name] + wanted[name]))
    if problems:
        raise InterfaceMismatch("tessaline_python: the library %s does not match this module:\n  %s"
                                % (lib.path, "\n  ".join(problems)))


def _field_name(name):
    return name + "_" if keyword.iskeyword(name) else name


def interface_types(items, registry):
    """Every interface type the items use, by its spelling."""
    found = {}

    def add(t):
        if repr(t) in found:
            return
        found[repr(t)] = t
        for inner in ([t.element] if isinstance(t, _wire.Sequence) else [t.inner] if isinstance(t, _wire.Optional)
                     else [ft for _, ft in t.fields or []] if isinstance(t, _wire.RecordType) else []):
            add(inner)

    for item in items:
        for _, t in item.args or []:
            add(t)
        if item.ret is not None:
            add(item.ret)
    for rec in registry.records.values():
        add(rec)
    return found


def calls_module(items):
    """The compiled call module, which must come from the library's own description."""
    from . import _calls
    if _calls.DESCRIPTION != description_digest(items):
        raise InterfaceMismatch("tessaline_python: the compiled call module was built for another library")
    return _calls


def build(lib, items, registry):
    """Python values for the items: record classes, enumerations, functions and
    object classes."""
    api = {}
    places = _docs.record_places(items)
    for name, rec in registry.records.items():
        if rec.fields is None:
            raise InterfaceMismatch("tessaline_python: record %s is referenced but not described" % name)
        rec.cls = collections.namedtuple(name, [_field_name(f) for f, _ in rec.fields])
        rec.cls.__module__ = MODULE_PATH
        rec.fields = [(_field_name(f), t) for f, t in rec.fields]
        where, described = _docs.record_text(name, rec.fields, places)
        rec.cls.__doc__ = _docs.record_doc(where, described)
        for f, _, meaning in described:
            getattr(rec.cls, f).__doc__ = meaning
        api[name] = rec.cls
    for name, en in registry.enums.items():
        if en.variants is None:
            raise InterfaceMismatch("tessaline_python: enumeration %s is referenced but not described" % name)
        en.cls = enum.IntEnum(name, [(v, i + 1) for i, v in enumerate(en.variants)], module=MODULE_PATH)
        api[name] = en.cls
    owners = {i.owner for i in items if i.kind in (KIND_CONSTRUCTOR, KIND_METHOD)}
    undescribed = owners - {i.name for i in items if i.kind == KIND_OBJECT}
    if undescribed:
        raise InterfaceMismatch("tessaline_python: members of undescribed objects: %s" % sorted(undescribed))
    calls = calls_module(items)
    found = interface_types(items, registry)
    try:
        wire = [found[spelling] for spelling in calls.types()]
    except KeyError as e:
        raise InterfaceMismatch("tessaline_python: the compiled call module has a type %s the description has not"
                                % e) from None
    functions, classes = calls.setup(wire, _wire.lift, _wire.series_for_integer, _objects.merge_arguments,
                                     _objects.finalizer, (_ffi.TessalineError, _wire.WireError, _ffi.status_error),
                                     _wire.numpy_forms())
    api.update(functions)
    api.update(classes)
    return api


def load(lib, golden):
    items, registry = read_items(lib)
    verify(lib, items, golden)
    return items, registry, build(lib, items, registry)

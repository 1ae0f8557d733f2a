"""Big-endian value forms of the binding library, one class per interface type.

Each type knows how it crosses the C boundary (``ctype`` when passed by value,
else it travels as a serialised ByteBuffer) and how to write and read its form.
The compiled module _calls converts the common values itself and asks `lift`
for any other; these classes define what a value's form is, and the module's
own conversions give the same bytes.

Writing a value checks it first, so a wrong argument is refused before any call
into the library:
- an integer type takes an int or a numpy integer (never a bool or a float);
- f64 takes a real number: int, float or a numpy integer or float scalar (never a
  bool, a string or a complex number);
- bool takes True or False (or a numpy bool);
- text takes a str;
- a sequence takes a list, tuple or other sequence of its elements, or a 1-D
  array (for seq<f64>: of integers or floats); strings, bytes, mappings, sets,
  iterators, object arrays and arrays of other dimensions are refused. Without
  numpy, a sequence of numbers or flags also takes an array-like (an object with
  __array__, a length and items, such as a Polars Series) by iterating it, each
  item checked as a list's element, except that a missing value (None) is NaN in
  a float sequence: the numbers numpy.asarray gives a Polars Series;
- a masked array (numpy.ma) gives NaN for each masked entry of a float sequence;
  a masked entry anywhere else (an integer or flag sequence, an integer or flag
  value) is refused, having no value to send;
- a record takes the record (any object with its fields as attributes, not a
  mapping; the record's own class with as many items as it has fields); an
  enumeration takes its member, its name, or its number.
A value of the wrong kind raises TypeError (a series given for an integer
argument: one naming the call's argument order, `series_for_integer`); a value
of the right kind outside the type's range (a negative or too large integer, an
unknown variant, an integer beyond the floats) raises ValueError.
"""

import ctypes
import math
import numbers
import operator
import struct
from array import array
from collections.abc import Mapping
from collections.abc import Sequence as _SequenceABC

__all__ = [
    "Scalar", "Text", "Sequence", "Optional", "RecordType", "EnumType", "ObjectType",
    "U32", "U64", "I8", "I32", "F64", "BOOL", "TEXT", "NOTHING",
]

try:  # optional fast path for numpy arrays
    import numpy as _np
except ImportError:  # pragma: no cover - numpy is optional
    _np = None
_MASKED = _np.ma.MaskedArray if _np is not None else ()


class WireError(ValueError):
    """A value that cannot be written or read in the wire form."""


class Scalar:
    by_value = True

    def __init__(self, name, fmt, ctype, check):
        self.name = name
        self.fmt = fmt
        self.size = struct.calcsize(">" + fmt)
        self.ctype = ctype
        self._check = check

    def __repr__(self):
        return self.name

    def to_c(self, value):
        return self._check(value)

    def from_c(self, value):
        return value

    def write(self, value, out):
        out += struct.pack(">" + self.fmt, self._check(value))

    def read(self, mv, pos):
        end = pos + self.size
        if end > len(mv):
            raise WireError("truncated %s" % self.name)
        return struct.unpack_from(">" + self.fmt, mv, pos)[0], end


def _kind(v):
    """The kind of a refused value, for messages."""
    if _np is not None and isinstance(v, _np.ndarray):
        return "a %d-D array of %s" % (v.ndim, v.dtype)
    return type(v).__name__


def _is_flag(v):
    return isinstance(v, bool) or (_np is not None and isinstance(v, _np.bool_))


def _array_like(v):
    """Whether v offers numpy's array protocol and has a length and items: what a series
    argument reads through numpy.asarray where numpy is installed."""
    return hasattr(v, "__array__") and hasattr(v, "__len__") and hasattr(v, "__iter__")


def _is_masked(v):
    """Whether v is a masked array (numpy.ma) with a masked entry."""
    return isinstance(v, _MASKED) and bool(_np.ma.is_masked(v))


def _int_range(lo, hi, name):
    def check(v):
        if _is_flag(v):
            raise TypeError("%s expects an integer, got a bool" % name)
        if _is_masked(v):
            raise TypeError("%s expects an integer, got a masked value" % name)
        try:
            v = operator.index(v)
        except TypeError:
            raise TypeError("%s expects an integer, got %s" % (name, _kind(v))) from None
        if not lo <= v <= hi:
            raise ValueError("%d is out of range for %s (%d to %d)" % (v, name, lo, hi))
        return v
    return check


def _float(v):
    if _is_flag(v) or not isinstance(v, numbers.Real):
        raise TypeError("f64 expects a real number, got %s" % _kind(v))
    try:
        return float(v)
    except OverflowError:
        raise ValueError("%s is out of range for f64" % v) from None


def _bool(v):
    if not _is_flag(v):
        raise TypeError("bool expects True or False, got %s" % _kind(v))
    return bool(v)


U32 = Scalar("u32", "I", ctypes.c_uint32, _int_range(0, 2**32 - 1, "u32"))
U64 = Scalar("u64", "Q", ctypes.c_uint64, _int_range(0, 2**64 - 1, "u64"))
I8 = Scalar("i8", "b", ctypes.c_int8, _int_range(-128, 127, "i8"))
I32 = Scalar("i32", "i", ctypes.c_int32, _int_range(-2**31, 2**31 - 1, "i32"))
F64 = Scalar("f64", "d", ctypes.c_double, _float)


class _Bool(Scalar):
    def __init__(self):
        super().__init__("bool", "?", ctypes.c_int8, _bool)

    def to_c(self, value):
        return 1 if self._check(value) else 0

    def from_c(self, value):
        return value != 0

    def write(self, value, out):
        out.append(self.to_c(value))

    def read(self, mv, pos):
        if pos >= len(mv):
            raise WireError("truncated bool")
        b = mv[pos]
        if b > 1:
            raise WireError("unexpected byte for Boolean")
        return b == 1, pos + 1


BOOL = _Bool()


class _Nothing:
    by_value = True
    ctype = None
    name = "nothing"

    def from_c(self, value):
        return None

    def __repr__(self):
        return "nothing"


NOTHING = _Nothing()


class Text:
    """A text at top level: its UTF-8 bytes fill the whole buffer."""

    by_value = False
    name = "text"

    def __repr__(self):
        return "text"

    def encode(self, value):
        if not isinstance(value, str):
            raise TypeError("text expects a str, got %s" % _kind(value))
        return value.encode("utf-8")

    def decode(self, data):
        return bytes(data).decode("utf-8", errors="surrogateescape")


TEXT = Text()


class _Composite:
    by_value = False

    def encode(self, value):
        out = bytearray()
        self.write(value, out)
        return out

    def decode(self, data):
        mv = memoryview(data)
        value, pos = self.read(mv, 0)
        if pos != len(mv):
            raise WireError("junk data left after %r (count: %d)" % (self, len(mv) - pos))
        return value


class Sequence(_Composite):
    def __init__(self, element):
        self.element = element

    def __repr__(self):
        return "seq<%r>" % (self.element,)

    def write(self, value, out):
        el = self.element
        values = self._elements(value)
        # The count sent is len(); the elements are what iteration gives (an
        # element's conversion may even change the list): a sequence whose two
        # differ is refused rather than sent with a wrong count.
        n = len(values)
        self._count(n, out)
        if el is F64:
            if _np is not None and isinstance(values, _np.ndarray):  # integers or floats
                raw = _np.ascontiguousarray(values, dtype=">f8").tobytes()
            else:
                for t in set(map(type, values)):
                    if issubclass(t, bool) or not issubclass(t, numbers.Real):
                        raise TypeError("%r expects real numbers, got an element of type %s" % (self, t.__name__))
                try:
                    arr = array("d", values)
                except OverflowError:
                    raise ValueError("%r holds an integer beyond the floats" % self) from None
                except IndexError:
                    if len(values) == n:
                        raise
                    raise self._miscounted() from None  # a list that shrank while it was read
                if struct.pack("=d", 1.0) != struct.pack(">d", 1.0):
                    arr.byteswap()
                raw = arr.tobytes()
            written = len(raw) // 8
            out += raw
        else:
            written = 0
            for item in values:
                el.write(item, out)
                written += 1
        if written != n or len(values) != n:
            raise self._miscounted()

    def _miscounted(self):
        return ValueError("%r got a sequence whose len() is not the number of its elements" % self)

    def _elements(self, value):
        """The value as a 1-D array or a sequence, or TypeError for anything else."""
        if isinstance(value, (list, tuple)):
            return value
        if isinstance(value, (str, bytes, bytearray, Mapping)):
            raise TypeError("%r expects a sequence or a 1-D array, got %s" % (self, _kind(value)))
        if _np is not None and (isinstance(value, (_np.ndarray, memoryview, array)) or hasattr(value, "__array__")):
            arr = _np.asarray(value)
            if arr.ndim != 1:
                raise TypeError("%r expects a 1-D array, got %s" % (self, _kind(arr)))
            if arr.dtype.kind in "OSUVcMmb" and not (arr.dtype.kind == "b" and self.element is BOOL):
                raise TypeError("%r cannot take %s" % (self, _kind(arr)))
            if _is_masked(value):
                return self._unmasked(arr, _np.ma.getmaskarray(value))
            return arr
        if isinstance(value, _SequenceABC):
            return value
        if _np is None and isinstance(self.element, Scalar) and _array_like(value):
            # Without numpy an array-like (a Polars Series) is read by iterating it: its numbers
            # are those numpy.asarray gives, and each is checked as a list's element is; a missing
            # value (None) is NaN in a float sequence, as numpy.asarray makes a Series' null.
            items = list(value)
            return [math.nan if v is None else v for v in items] if self.element is F64 else items
        raise TypeError("%r expects a sequence or a 1-D array, got %s" % (self, _kind(value)))

    def _unmasked(self, arr, mask):
        """The values of a masked array: NaN for a masked entry of a float
        sequence; no other element has a missing value."""
        if self.element is not F64:
            raise TypeError("%r cannot take a masked entry (index %d): only a float sequence reads one, as NaN"
                            % (self, int(mask.argmax())))
        return _np.where(mask, _np.nan, arr.astype(_np.float64))

    @staticmethod
    def _count(n, out):
        if n > 2**31 - 1:
            raise WireError("a sequence holds at most 2147483647 elements, got %d" % n)
        out += struct.pack(">i", n)

    def read(self, mv, pos):
        if pos + 4 > len(mv):
            raise WireError("truncated sequence count")
        (n,) = struct.unpack_from(">i", mv, pos)
        pos += 4
        if n < 0:
            raise WireError("negative sequence count")
        el = self.element
        if isinstance(el, Scalar) and el is not BOOL:
            end = pos + n * el.size
            if end > len(mv):
                raise WireError("truncated sequence")
            arr = array({"d": "d", "I": "I", "Q": "Q", "b": "b", "i": "i"}[el.fmt])
            if arr.itemsize != el.size:  # pragma: no cover - exotic platforms
                return [el.read(mv, pos + i * el.size)[0] for i in range(n)], end
            arr.frombytes(mv[pos:end])
            if struct.pack("=I", 1) != struct.pack(">I", 1):
                arr.byteswap()
            return arr.tolist(), end
        items = []
        for _ in range(n):
            item, pos = el.read(mv, pos)
            items.append(item)
        return items, pos


class Optional(_Composite):
    def __init__(self, inner):
        self.inner = inner

    def __repr__(self):
        return "opt<%r>" % (self.inner,)

    def write(self, value, out):
        if value is None:
            out.append(0)
        else:
            out.append(1)
            self.inner.write(value, out)

    def read(self, mv, pos):
        if pos >= len(mv):
            raise WireError("truncated optional tag")
        tag = mv[pos]
        if tag == 0:
            return None, pos + 1
        if tag != 1:
            raise WireError("unexpected optional tag %d" % tag)
        return self.inner.read(mv, pos + 1)


class RecordType(_Composite):
    """A record: fields in declaration order. ``cls`` builds the Python value."""

    def __init__(self, name, fields, cls=None):
        self.name = name
        self.fields = fields  # list of (name, type)
        self.cls = cls

    def __repr__(self):
        return self.name

    def write(self, value, out):
        if isinstance(value, Mapping):
            raise TypeError("expected a %s record, got %s" % (self.name, _kind(value)))
        if self.cls is not None and isinstance(value, self.cls) and len(value) != len(self.fields):
            raise TypeError("expected a %s record of %d fields, got one of length %d"
                            % (self.name, len(self.fields), len(value)))
        for fname, ftype in self.fields:
            try:
                field = getattr(value, fname)
            except AttributeError:
                raise TypeError("expected a %s record, got %s without field %r"
                                % (self.name, _kind(value), fname)) from None
            ftype.write(field, out)

    def read(self, mv, pos):
        values = []
        for _, ftype in self.fields:
            v, pos = ftype.read(mv, pos)
            values.append(v)
        return self.cls(*values), pos

    def flat_struct(self):
        """The struct.Struct of a record of plain numbers (read in one unpack), else None."""
        flat = self.__dict__.get("_flat", False)
        if flat is False:
            flat = self._flat = (struct.Struct(">" + "".join(t.fmt for _, t in self.fields))
                                 if all(isinstance(t, Scalar) and t is not BOOL for _, t in self.fields) else None)
        return flat

    def decode(self, data):
        flat = self.flat_struct()
        if flat is None or len(data) != flat.size:
            return _Composite.decode(self, data)
        return self.cls._make(flat.unpack(data))


class EnumType(_Composite):
    """An enumeration sent as its variant's number counted from 1."""

    def __init__(self, name, variants, cls=None):
        self.name = name
        self.variants = variants
        self.cls = cls

    def __repr__(self):
        return self.name

    def write(self, value, out):
        if isinstance(value, str):
            try:
                value = self.cls[value]
            except KeyError:
                raise ValueError("%r is not a variant of %s" % (value, self.name)) from None
        elif _is_flag(value):
            raise TypeError("%s expects a variant, its name or its number, got a bool" % self.name)
        else:
            try:
                value = operator.index(value)
            except TypeError:
                raise TypeError("%s expects a variant, its name or its number, got %s"
                                % (self.name, _kind(value))) from None
            if not 1 <= value <= len(self.variants):
                raise ValueError("%d is not a variant number of %s (1 to %d)" % (value, self.name, len(self.variants)))
        out += struct.pack(">i", int(value))

    def read(self, mv, pos):
        if pos + 4 > len(mv):
            raise WireError("truncated enumeration")
        (v,) = struct.unpack_from(">i", mv, pos)
        return self.cls(v), pos + 4


def lift(t, value, label):
    """The form of an argument value of type `t` as the compiled module sends it:
    the number (or 0/1 for a flag) of a by-value type, the bytes of any other.
    A refused value raises TypeError or ValueError, its message prefixed with
    the argument's `label`."""
    try:
        return t.to_c(value) if t.by_value else t.encode(value)
    except (TypeError, ValueError) as e:
        if type(e) not in (TypeError, ValueError):
            raise
        raise type(e)("%s: %s" % (label, e)) from None


def _series_kind(v):
    """'a list', 'a tuple' or 'an array' (any other sequence: 'a' and its type's
    name) for a series-like value; None for anything else, strings included."""
    if isinstance(v, list):
        return "a list"
    if isinstance(v, tuple):
        return "a tuple"
    if isinstance(v, (str, bytes, bytearray)):
        return None
    if _np is not None and isinstance(v, _np.ndarray):
        return "an array" if v.ndim else None
    if isinstance(v, (array, memoryview)) or (hasattr(v, "__array__") and hasattr(v, "__len__")):
        return "an array"
    if isinstance(v, _SequenceABC):
        name = type(v).__name__
        return ("an " if name[:1].lower() in "aeiou" else "a ") + name
    return None


def series_for_integer(t, value, label, names, k):
    """The TypeError for a series given for argument names[k] of type `t` of the
    call `label` ("rsi()") when `t` is an integer type: the arguments were given
    out of order (TA-Lib's rsi(close)), so it names the call's order. None for
    any other value or type, whose own message stands. Asked only once the
    value's conversion has failed."""
    kind = _series_kind(value) if t in (U32, U64, I8, I32) else None
    if kind is None:
        return None
    call = label[:-2] if label.endswith("()") else label
    return TypeError("%s: %r must be an integer, got %s; the call is %s(%s)"
                     % (label, names[k], kind, call, ", ".join(names)))


def numpy_forms():
    """What the compiled module reads numpy arguments and makes numpy results
    with: the array type, numpy.empty, numpy.asarray, numpy.ma.MaskedArray,
    numpy.ma.getmask, numpy.ma.nomask and the dtype of each number type; None
    without numpy."""
    if _np is None:
        return None
    dtypes = {"f64": _np.dtype(_np.float64), "u64": _np.dtype(_np.uint64), "u32": _np.dtype(_np.uint32),
              "i32": _np.dtype(_np.int32), "i8": _np.dtype(_np.int8), "bool": _np.dtype(_np.bool_)}
    return _np.ndarray, _np.empty, _np.asarray, _np.ma.MaskedArray, _np.ma.getmask, _np.ma.nomask, dtypes


class ObjectType:
    """A streaming object, passed as its handle by value."""

    by_value = True
    ctype = ctypes.c_uint64

    def __init__(self, name):
        self.name = name

    def __repr__(self):
        return self.name

    def from_c(self, value):
        return value


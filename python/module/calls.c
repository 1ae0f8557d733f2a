/* The machinery of tessaline_python._calls (see calls.h): one way to call any
 * item of the library from Python.
 *
 * A call binds its arguments (positional in declared order; anything else goes
 * through the loader's merge_arguments and its messages), converts each to the
 * library's form, calls the export with a zeroed status, raises TessalineError
 * with the library's text on failure, and converts the result back.
 *
 * Conversions have a fast path here for the values Python users pass most (exact
 * floats and ints, True and False, lists and tuples of them, 1-D numpy arrays of
 * numbers, the loader's own records and enumeration members, str) and otherwise
 * ask the loader's type (tessaline_python._wire) through its `lift`: that checks
 * the value, raises the TypeError or ValueError a wrong one deserves, and returns
 * the value's form. Both give the same bytes for any value both take. A series
 * refused for an integer argument raises the loader's series_for_integer
 * instead, which names the call's argument order.
 *
 * Sequences cross in bulk: a list is read item by item into one buffer, a numpy
 * array through its array interface (__array_struct__) in one byte-swapping
 * pass (a masked array's masked entries then written as NaN in a float
 * sequence; any other sequence with a masked entry is the loader's to refuse);
 * a result is read into a list, or, when some sequence argument was a numpy
 * array, into numpy arrays: a sequence of numbers as a 1-D array, of records
 * as the record holding one array per field (masked arrays under an optional
 * record, each with its own mask), of equal-length number sequences as a 2-D
 * array.
 *
 * The GIL: a function over sequences of some size (32 KiB of arguments) lets
 * other threads run while the library works, and so does the swap of a large
 * array; everything else (steps, constructors, other methods, functions over
 * scalars or short sequences) keeps it, since it is short and never waits for
 * Python. An object's own lock is only ever taken inside one library call, so a
 * thread never waits for it holding what another thread needs. */
#include "calls.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define TL_MAX_ARGS 16

/* Elements from which a bulk swap runs without the GIL. */
#define TL_BIG_RUN 65536
/* Argument bytes from which a function over sequences runs without the GIL:
 * below, taking it back would cost more than the call. */
#define TL_BIG_CALL 32768

/* ---- Module state, set once by setup() -------------------------------------------- */

static struct {
  int ready;
  PyObject **wire;          /* per type: the loader's _wire type */
  PyObject **records;       /* per record or enumeration type: its class */
  allocfunc *alloc;         /* per record type: its class's allocation */
  Py_ssize_t *flat;         /* per record type: the size of its form if it holds numbers only, else -1 */
  PyObject **field_names;   /* per record type: its fields' names, as the loader reads them */
  PyObject **members;       /* per enumeration type: its members, in wire order */
  PyObject **classes;       /* per object: its class */
  PyObject **give_up;       /* per object: the callable that frees one reference */
  PyObject *lift;           /* _wire.lift(t, value, label) */
  PyObject *series_for_integer;  /* _wire.series_for_integer(t, value, label, names, k) */
  PyObject *merge;          /* _objects.merge_arguments(label, names, values, kwargs) */
  PyObject *adopt;          /* _objects.finalizer(instance, give_up, handle) */
  PyObject *tessaline_error;
  PyObject *wire_error;
  PyObject *status_error;   /* _ffi.status_error(code, message) */
  PyObject *ndarray;        /* numpy.ndarray, or NULL without numpy */
  PyObject *empty;          /* numpy.empty */
  PyObject *asarray;        /* numpy.asarray */
  PyObject *masked;         /* numpy.ma.MaskedArray */
  PyObject *getmask;        /* numpy.ma.getmask */
  PyObject *nomask;         /* numpy.ma.nomask */
  PyObject *dtype[TL_BOOL + 1];  /* per number kind */
  PyObject *empty_tuple;
  PyObject *trace;          /* called with an item's label before its export, or NULL */
} S;

/* ---- Numpy's array interface (the published __array_struct__ layout) ----------- */

typedef struct {
  int two;
  int nd;
  char typekind;
  int itemsize;
  int flags;
  Py_intptr_t *shape;
  Py_intptr_t *strides;
  void *data;
  PyObject *descr;
} tl_array_interface;

#define TL_ARRAY_ALIGNED 0x100
#define TL_ARRAY_NOTSWAPPED 0x200

/* The array interface of `v` (a new capsule in *capsule), or NULL without error
 * set if `v` offers none. */
static tl_array_interface *array_of(PyObject *v, PyObject **capsule) {
  *capsule = PyObject_GetAttrString(v, "__array_struct__");
  if (*capsule == NULL) {
    PyErr_Clear();
    return NULL;
  }
  tl_array_interface *a = PyCapsule_GetPointer(*capsule, NULL);
  if (a == NULL || a->two != 2) {
    PyErr_Clear();
    Py_CLEAR(*capsule);
    return NULL;
  }
  return a;
}

/* A new array of n elements of a number kind (rows x n when rows >= 0) and where
 * its data is. */
static PyObject *new_array(enum tl_kind kind, Py_ssize_t rows, Py_ssize_t n, uint8_t **data) {
  PyObject *shape = rows >= 0 ? Py_BuildValue("(nn)", rows, n) : PyLong_FromSsize_t(n);
  if (shape == NULL) return NULL;
  PyObject *arr = PyObject_CallFunctionObjArgs(S.empty, shape, S.dtype[kind], NULL);
  Py_DECREF(shape);
  if (arr == NULL) return NULL;
  PyObject *capsule;
  tl_array_interface *a = array_of(arr, &capsule);
  if (a == NULL) {
    Py_DECREF(arr);
    PyErr_SetString(PyExc_RuntimeError, "numpy.empty gave no array interface");
    return NULL;
  }
  *data = a->data;
  Py_DECREF(capsule);  /* the array keeps its data */
  return arr;
}

/* ---- Big-endian numbers ------------------------------------------------------------ */

static inline uint64_t load_be64(const uint8_t *p) {
  uint64_t u;
  memcpy(&u, p, 8);
  return __builtin_bswap64(u);
}
static inline uint32_t load_be32(const uint8_t *p) {
  uint32_t u;
  memcpy(&u, p, 4);
  return __builtin_bswap32(u);
}
static inline void store_be64(uint8_t *p, uint64_t u) {
  u = __builtin_bswap64(u);
  memcpy(p, &u, 8);
}
static inline void store_be32(uint8_t *p, uint32_t u) {
  u = __builtin_bswap32(u);
  memcpy(p, &u, 4);
}

static int is_number(enum tl_kind k) { return k <= TL_BOOL; }

/* Bytes of a number kind's form. */
static size_t size_of(enum tl_kind k) {
  switch (k) {
    case TL_F64:
    case TL_U64:
      return 8;
    case TL_U32:
    case TL_I32:
      return 4;
    default:
      return 1;
  }
}

/* ---- Failures ------------------------------------------------------------------- */

/* Raises the failure of a status (TessalineError with the library's text) and
 * releases its message buffer. */
static void raise_status(CallStatus *st) {
  PyObject *msg = PyUnicode_DecodeUTF8((const char *)st->error_buf.data, (Py_ssize_t)st->error_buf.len, "replace");
  CallStatus quiet = {0};
  ffi_tessaline_python_bytebuffer_free(st->error_buf, &quiet);
  if (quiet.code) {
    CallStatus ignore = {0};
    ffi_tessaline_python_bytebuffer_free(quiet.error_buf, &ignore);
  }
  const int code = st->code;
  st->code = 0;
  st->error_buf = (ByteBuffer){0, 0, NULL};
  if (msg == NULL) return;
  if (code == 2) {
    PyErr_SetObject(S.tessaline_error, msg);
  } else {
    PyObject *e = PyObject_CallFunction(S.status_error, "iO", code, msg);
    if (e != NULL) {
      PyErr_SetObject((PyObject *)Py_TYPE(e), e);
      Py_DECREF(e);
    }
  }
  Py_DECREF(msg);
}

/* Releases a buffer the library made; -1 with TessalineError if that fails. */
static int release(ByteBuffer b) {
  CallStatus st = {0};
  ffi_tessaline_python_bytebuffer_free(b, &st);
  if (st.code) {
    raise_status(&st);
    return -1;
  }
  return 0;
}

static void wire_error(const char *format, ...) {
  va_list va;
  va_start(va, format);
  PyObject *msg = PyUnicode_FromFormatV(format, va);
  va_end(va);
  if (msg != NULL) {
    PyErr_SetObject(S.wire_error, msg);
    Py_DECREF(msg);
  }
}

/* ---- Writing the library's forms --------------------------------------------------- */

/* A library buffer being filled; it grows through the contract's reserve. */
typedef struct {
  ByteBuffer b;
} writer;

static int room(writer *w, uint64_t n) {
  if (w->b.capacity - w->b.len >= n) return 0;
  CallStatus st = {0};
  w->b = ffi_tessaline_python_bytebuffer_reserve(w->b, n, &st);
  if (st.code) {
    raise_status(&st);
    return -1;
  }
  return 0;
}

enum { SLOW = 0, DONE = 1, FAILED = -1 };

/* A number taken as it is: exact floats and ints (an int as a float for f64),
 * True and False; SLOW for anything else and for an int out of range. */
static int number_fast(enum tl_kind kind, PyObject *v, tl_value *out) {
  if (kind == TL_BOOL) {
    if (v == Py_True || v == Py_False) {
      out->i8 = v == Py_True;
      return DONE;
    }
    return SLOW;
  }
  if (kind == TL_F64) {
    if (PyFloat_CheckExact(v)) {
      out->f64 = PyFloat_AsDouble(v);
      return DONE;
    }
    if (!PyLong_CheckExact(v)) return SLOW;
    const double d = PyLong_AsDouble(v);
    if (d == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      return SLOW;
    }
    out->f64 = d;
    return DONE;
  }
  if (!PyLong_CheckExact(v)) return SLOW;
  int overflow = 0;
  if (kind == TL_U64) {
    const unsigned long long x = PyLong_AsUnsignedLongLong(v);
    if (x == (unsigned long long)-1 && PyErr_Occurred()) {
      PyErr_Clear();
      return SLOW;
    }
    out->u64 = x;
    return DONE;
  }
  const long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
  if (overflow || (x == -1 && PyErr_Occurred())) {
    PyErr_Clear();
    return SLOW;
  }
  switch (kind) {
    case TL_U32:
      if (x < 0 || x > 0xFFFFFFFFLL) return SLOW;
      out->u32 = (uint32_t)x;
      return DONE;
    case TL_I32:
      if (x < INT32_MIN || x > INT32_MAX) return SLOW;
      out->i32 = (int32_t)x;
      return DONE;
    case TL_I8:
      if (x < -128 || x > 127) return SLOW;
      out->i8 = (int8_t)x;
      return DONE;
    default:
      return SLOW;
  }
}

static void put_number(uint8_t *p, enum tl_kind kind, const tl_value *x) {
  switch (kind) {
    case TL_F64: {
      uint64_t u;
      memcpy(&u, &x->f64, 8);
      store_be64(p, u);
      break;
    }
    case TL_U64:
      store_be64(p, x->u64);
      break;
    case TL_U32:
      store_be32(p, x->u32);
      break;
    case TL_I32:
      store_be32(p, (uint32_t)x->i32);
      break;
    default:
      *p = (uint8_t)x->i8;
      break;
  }
}

static int encode(writer *w, const tl_type *t, PyObject *v, int *numpy);

/* The elements of a list or tuple. */
static int encode_items(writer *w, const tl_type *el, PyObject *v, int *numpy) {
  const int is_list = PyList_CheckExact(v);
  const Py_ssize_t n = is_list ? PyList_Size(v) : PyTuple_Size(v);
  if (n > INT32_MAX) return SLOW;
  /* The count and, for numbers, every element: one reservation. */
  if (room(w, 4 + (is_number(el->kind) ? (uint64_t)n * size_of(el->kind) : 0))) return FAILED;
  store_be32(w->b.data + w->b.len, (uint32_t)n);
  w->b.len += 4;
  if (el->kind == TL_F64) {
    /* The common case by itself: exact floats, read and swapped in one loop. */
    uint8_t *p = w->b.data + w->b.len;
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject *item = is_list ? PyList_GetItem(v, i) : PyTuple_GetItem(v, i);
      tl_value x;
      if (PyFloat_CheckExact(item))
        x.f64 = PyFloat_AsDouble(item);
      else if (number_fast(TL_F64, item, &x) != DONE)
        return SLOW;
      uint64_t u;
      memcpy(&u, &x.f64, 8);
      store_be64(p + 8 * i, u);
    }
    w->b.len += (uint64_t)n * 8;
    return DONE;
  }
  if (is_number(el->kind)) {
    const size_t s = size_of(el->kind);
    uint8_t *p = w->b.data + w->b.len;
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject *item = is_list ? PyList_GetItem(v, i) : PyTuple_GetItem(v, i);
      tl_value x;
      if (number_fast(el->kind, item, &x) != DONE) return SLOW;
      put_number(p + (size_t)i * s, el->kind, &x);
    }
    w->b.len += (uint64_t)n * s;
    return DONE;
  }
  /* An element may run Python code (an array subclass's attributes) or let
   * other threads run (a long array swap) while it is written, and either may
   * shorten the list: each element is held while it is written, and a list
   * found shorter is the loader's to read. */
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject *item = is_list ? PyList_GetItem(v, i) : PyTuple_GetItem(v, i);
    if (item == NULL) {
      PyErr_Clear();
      return SLOW;
    }
    Py_INCREF(item);
    const int r = encode(w, el, item, numpy);
    Py_DECREF(item);
    if (r != DONE) return r;
  }
  return DONE;
}

/* Element i of an array as a double, for an array of numbers. */
static inline double array_f64(const tl_array_interface *a, const uint8_t *p) {
  switch (a->typekind) {
    case 'f':
      if (a->itemsize == 8) {
        double d;
        memcpy(&d, p, 8);
        return d;
      } else {
        float f;
        memcpy(&f, p, 4);
        return (double)f;
      }
    case 'i':
      switch (a->itemsize) {
        case 1: return (double)*(const int8_t *)p;
        case 2: return (double)*(const int16_t *)p;
        case 4: return (double)*(const int32_t *)p;
        default: return (double)*(const int64_t *)p;
      }
    default:
      switch (a->itemsize) {
        case 1: return (double)*(const uint8_t *)p;
        case 2: return (double)*(const uint16_t *)p;
        case 4: return (double)*(const uint32_t *)p;
        default: return (double)*(const uint64_t *)p;
      }
  }
}

/* Whether the array's element type is one this path reads for `el`: floats of
 * 4 or 8 bytes or integers for f64, integers for the integer kinds, bools for
 * bool. Integers out of an integer kind's range are left to the loader. */
static int array_fits(const tl_array_interface *a, enum tl_kind el) {
  const int whole = (a->typekind == 'i' || a->typekind == 'u') &&
                    (a->itemsize == 1 || a->itemsize == 2 || a->itemsize == 4 || a->itemsize == 8);
  switch (el) {
    case TL_F64:
      return whole || (a->typekind == 'f' && (a->itemsize == 8 || a->itemsize == 4));
    case TL_U64:
    case TL_U32:
    case TL_I32:
    case TL_I8:
      return whole;
    case TL_BOOL:
      return a->typekind == 'b' && a->itemsize == 1;
    default:
      return 0;
  }
}

/* An integer element of an array as a value of an integer kind; 0 if out of range. */
static int array_integer(const tl_array_interface *a, const uint8_t *p, enum tl_kind el, tl_value *out) {
  long long s = 0;
  unsigned long long u = 0;
  int negative = 0;
  if (a->typekind == 'i') {
    switch (a->itemsize) {
      case 1: s = *(const int8_t *)p; break;
      case 2: s = *(const int16_t *)p; break;
      case 4: s = *(const int32_t *)p; break;
      default: s = *(const int64_t *)p; break;
    }
    negative = s < 0;
    u = (unsigned long long)s;
  } else {
    switch (a->itemsize) {
      case 1: u = *(const uint8_t *)p; break;
      case 2: u = *(const uint16_t *)p; break;
      case 4: u = *(const uint32_t *)p; break;
      default: u = *(const uint64_t *)p; break;
    }
    s = (long long)u;
  }
  switch (el) {
    case TL_U64:
      if (negative) return 0;
      out->u64 = u;
      return 1;
    case TL_U32:
      if (negative || u > 0xFFFFFFFFULL) return 0;
      out->u32 = (uint32_t)u;
      return 1;
    case TL_I32:
      if (!negative && u > INT32_MAX) return 0;
      if (negative && s < INT32_MIN) return 0;
      out->i32 = (int32_t)s;
      return 1;
    default:
      if (!negative && u > 127) return 0;
      if (negative && s < -128) return 0;
      out->i8 = (int8_t)s;
      return 1;
  }
}

/* n 8-byte numbers `stride` bytes apart at `from`, byte-swapped to `to` one
 * after another (either side big-endian, the other native). The compiler makes
 * an AVX2 form of the loop (a byte shuffle per vector), chosen at load time
 * where the processor has it. */
__attribute__((target_clones("avx2", "default"), optimize("vect-cost-model=dynamic")))
static void swap_f64s(const uint8_t *restrict from, Py_ssize_t stride, uint8_t *restrict to, Py_ssize_t n) {
  if (stride == 8) {
    for (Py_ssize_t i = 0; i < n; ++i) {
      uint64_t u;
      memcpy(&u, from + 8 * i, 8);
      u = __builtin_bswap64(u);
      memcpy(to + 8 * i, &u, 8);
    }
  } else {
    for (Py_ssize_t i = 0; i < n; ++i) {
      uint64_t u;
      memcpy(&u, from + i * stride, 8);
      u = __builtin_bswap64(u);
      memcpy(to + 8 * i, &u, 8);
    }
  }
}

/* Whether a mask (one byte per element, `stride` apart) masks any of n elements. */
static int any_masked(const uint8_t *mask, Py_ssize_t stride, Py_ssize_t n) {
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (mask[i * stride]) return 1;
  }
  return 0;
}

/* The NaN of a masked entry over each masked one of n big-endian f64 at `to`. */
static void mask_nans(const uint8_t *mask, Py_ssize_t stride, uint8_t *to, Py_ssize_t n) {
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (mask[i * stride]) store_be64(to + 8 * i, 0x7FF8000000000000ULL);
  }
}

/* A 1-D numpy array of numbers, in one pass. A masked array's (numpy.ma)
 * masked entries are NaN in a float sequence; in any other sequence they are
 * left to the loader, which refuses them. */
static int encode_array(writer *w, const tl_type *el, PyObject *v) {
  /* The mask first (numpy.ma.getmask is Python code), the data's interface
   * last: no Python code runs between taking it and reading the data. */
  PyObject *mask = NULL, *mask_capsule = NULL, *capsule;
  tl_array_interface *m = NULL;
  if (Py_TYPE(v) != (PyTypeObject *)S.ndarray && PyObject_TypeCheck(v, (PyTypeObject *)S.masked)) {
    mask = PyObject_CallFunctionObjArgs(S.getmask, v, NULL);
    if (mask == NULL) return FAILED;
    if (mask == S.nomask) Py_CLEAR(mask);
    else m = array_of(mask, &mask_capsule);
  }
  tl_array_interface *a = array_of(v, &capsule);
  int r = SLOW;
  if (a != NULL && a->nd == 1 && (a->flags & TL_ARRAY_ALIGNED) && (a->flags & TL_ARRAY_NOTSWAPPED) &&
      array_fits(a, el->kind) && a->shape[0] <= INT32_MAX &&
      (mask == NULL || (m != NULL && m->nd == 1 && m->shape[0] == a->shape[0] && m->typekind == 'b' &&
                        m->itemsize == 1))) {
    const Py_ssize_t n = a->shape[0];
    const uint8_t *masked = m != NULL ? m->data : NULL;
    const Py_ssize_t mask_stride = m != NULL && m->strides ? m->strides[0] : 1;
    const Py_ssize_t stride = a->strides ? a->strides[0] : a->itemsize;
    const size_t s = size_of(el->kind);
    r = FAILED;
    if (room(w, 4 + (uint64_t)n * s) == 0) {
      uint8_t *p = w->b.data + w->b.len;
      store_be32(p, (uint32_t)n);
      p += 4;
      const uint8_t *from = a->data;
      r = DONE;
      if (el->kind == TL_F64) {
        PyThreadState *released = n >= TL_BIG_RUN ? PyEval_SaveThread() : NULL;
        if (a->typekind == 'f' && a->itemsize == 8) {
          swap_f64s(from, stride, p, n);
        } else {
          for (Py_ssize_t i = 0; i < n; ++i) {
            const double d = array_f64(a, from + i * stride);
            uint64_t u;
            memcpy(&u, &d, 8);
            store_be64(p + 8 * i, u);
          }
        }
        if (masked != NULL) mask_nans(masked, mask_stride, p, n);
        if (released != NULL) PyEval_RestoreThread(released);
      } else if (masked != NULL && any_masked(masked, mask_stride, n)) {
        r = SLOW;
      } else if (el->kind == TL_BOOL) {
        for (Py_ssize_t i = 0; i < n; ++i) p[i] = from[i * stride] != 0;
      } else {
        for (Py_ssize_t i = 0; i < n && r == DONE; ++i) {
          tl_value x;
          if (!array_integer(a, from + i * stride, el->kind, &x))
            r = SLOW;
          else
            put_number(p + (size_t)i * s, el->kind, &x);
        }
      }
      if (r == DONE) w->b.len += 4 + (uint64_t)n * s;
    }
  }
  Py_XDECREF(capsule);
  Py_XDECREF(mask_capsule);
  Py_XDECREF(mask);
  return r;
}

/* Writes v in t's form: DONE, SLOW (a value this path does not take; the caller
 * asks the loader's type instead) or FAILED (a Python error is set). Notes in
 * *numpy whether a sequence came as a numpy array. */
static int encode(writer *w, const tl_type *t, PyObject *v, int *numpy) {
  switch (t->kind) {
    case TL_SEQ:
      if (PyList_CheckExact(v) || PyTuple_CheckExact(v)) return encode_items(w, t->inner, v, numpy);
      if (S.ndarray != NULL && PyObject_TypeCheck(v, (PyTypeObject *)S.ndarray)) {
        *numpy = 1;
        return encode_array(w, t->inner, v);
      }
      return SLOW;
    case TL_OPT:
      if (room(w, 1)) return FAILED;
      w->b.data[w->b.len++] = v != Py_None;
      return v == Py_None ? DONE : encode(w, t->inner, v, numpy);
    case TL_RECORD:
      /* The record's own class (a tuple) with one item per field; any other
       * item count is the loader's to refuse. */
      if ((PyObject *)Py_TYPE(v) != S.records[t->index] || PyTuple_Size(v) != t->nfields) return SLOW;
      for (int f = 0; f < t->nfields; ++f) {
        const int r = encode(w, t->fields[f], PyTuple_GetItem(v, f), numpy);
        if (r != DONE) return r;
      }
      return DONE;
    case TL_ENUM: {
      if ((PyObject *)Py_TYPE(v) != S.records[t->index]) return SLOW;
      const long x = PyLong_AsLong(v);
      if (x == -1 && PyErr_Occurred()) return FAILED;
      if (room(w, 4)) return FAILED;
      store_be32(w->b.data + w->b.len, (uint32_t)x);
      w->b.len += 4;
      return DONE;
    }
    case TL_TEXT: {
      if (!PyUnicode_CheckExact(v)) return SLOW;
      PyObject *bytes = PyUnicode_AsUTF8String(v);
      if (bytes == NULL) {
        PyErr_Clear();  /* the loader's own encoding raises the error */
        return SLOW;
      }
      const Py_ssize_t n = PyBytes_Size(bytes);
      int r = FAILED;
      if (room(w, (uint64_t)n) == 0) {
        memcpy(w->b.data + w->b.len, PyBytes_AsString(bytes), (size_t)n);
        w->b.len += (uint64_t)n;
        r = DONE;
      }
      Py_DECREF(bytes);
      return r;
    }
    default: {
      if (!is_number(t->kind)) return SLOW;
      tl_value x;
      if (number_fast(t->kind, v, &x) != DONE) return SLOW;
      const size_t s = size_of(t->kind);
      if (room(w, s)) return FAILED;
      put_number(w->b.data + w->b.len, t->kind, &x);
      w->b.len += s;
      return DONE;
    }
  }
}

/* ---- Arguments -------------------------------------------------------------------- */

/* The loader's own conversion of a value the fast path did not take: a number or
 * flag for a by-value type, the bytes of the form otherwise. */
static PyObject *ask_loader(const tl_item *item, int k, PyObject *v) {
  PyObject *label = PyUnicode_FromFormat("%s argument '%s'", item->label, item->names[k]);
  if (label == NULL) return NULL;
  PyObject *r = PyObject_CallFunctionObjArgs(S.lift, S.wire[item->args[k]->index], v, label, NULL);
  Py_DECREF(label);
  return r;
}

static int by_value(const tl_type *t) { return is_number(t->kind) || t->kind == TL_OBJECT; }

static int is_integer(enum tl_kind k) { return k == TL_U64 || k == TL_U32 || k == TL_I32 || k == TL_I8; }

/* With a TypeError set for a call that failed: if `v`, given for argument k, is
 * a series and k an integer argument, the arguments came out of order (TA-Lib's
 * rsi(close) puts the series where rsi(period, series) takes the period), and
 * the loader's series_for_integer gives the TypeError that names the call's
 * order instead; 1 when it did. Only ever on the failure path (kept out of
 * line, so the converting code stays as it was); any other refusal stands. */
__attribute__((cold, noinline)) static int name_the_order(const tl_item *item, int k, PyObject *v) {
  if (!is_integer(item->args[k]->kind) || !PyErr_ExceptionMatches(PyExc_TypeError)) return 0;
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  PyObject *names = PyTuple_New(item->nargs);
  for (int j = 0; names != NULL && j < item->nargs; ++j) {
    PyObject *name = PyUnicode_FromString(item->names[j]);
    if (name == NULL || PyTuple_SetItem(names, j, name)) Py_CLEAR(names);
  }
  PyObject *e = names == NULL ? NULL
                              : PyObject_CallFunction(S.series_for_integer, "OOsOi", S.wire[item->args[k]->index], v,
                                                      item->label, names, k);
  Py_XDECREF(names);
  if (e == NULL || !PyExceptionInstance_Check(e)) {
    /* None (another kind of value), or a failure of its own: the first refusal stands. */
    PyErr_Clear();
    Py_XDECREF(e);
    PyErr_Restore(type, value, tb);
    return 0;
  }
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(tb);
  PyErr_SetObject((PyObject *)Py_TYPE(e), e);
  Py_DECREF(e);
  return 1;
}

/* After binding failed with a TypeError (a missing, surplus or repeated
 * argument): a series among the positional values of integer arguments is what
 * went wrong (rsi(close) leaves 'series' missing because the series went to
 * 'period'), and its message names the call's order. An unknown keyword's
 * message stands: it names the mistake itself. */
__attribute__((cold, noinline)) static void bound_out_of_order(const tl_item *item, PyObject *const *args,
                                                               Py_ssize_t nargs, PyObject *kwnames) {
  const Py_ssize_t nkw = kwnames == NULL ? 0 : PyTuple_Size(kwnames);
  for (Py_ssize_t j = 0; j < nkw; ++j) {
    PyObject *key = PyTuple_GetItem(kwnames, j);
    int known = 0;
    for (int k = 0; k < item->nargs && !known; ++k) known = PyUnicode_CompareWithASCIIString(key, item->names[k]) == 0;
    if (!known) return;
  }
  for (Py_ssize_t k = 0; k < nargs && k < item->nargs; ++k) {
    if (name_the_order(item, (int)k, args[k])) return;
  }
}

/* Whether a value the loader converted holds a numpy array where a sequence
 * goes, its record fields read by name as the loader reads them: the call then
 * answers in numpy, as when the fast path meets the array (a record's fast
 * path stops at its first field it does not take). */
static int holds_array(const tl_type *t, PyObject *v) {
  if (t->kind == TL_SEQ) return PyObject_TypeCheck(v, (PyTypeObject *)S.ndarray);
  if (t->kind == TL_OPT) return v != Py_None && holds_array(t->inner, v);
  if (t->kind != TL_RECORD) return 0;
  int found = 0;
  for (int f = 0; f < t->nfields && !found; ++f) {
    PyObject *x = PyObject_GetAttr(v, PyTuple_GetItem(S.field_names[t->index], f));
    if (x == NULL) {
      PyErr_Clear();
      continue;
    }
    found = holds_array(t->fields[f], x);
    Py_DECREF(x);
  }
  return found;
}

/* Argument k of `item` in its C form. */
static int lift_arg(const tl_item *item, int k, PyObject *v, tl_value *out, int *numpy) {
  const tl_type *t = item->args[k];
  if (by_value(t)) {
    if (t->kind != TL_OBJECT && number_fast(t->kind, v, out) == DONE) return 0;
    PyObject *x = ask_loader(item, k, v);
    if (x == NULL) {
      name_the_order(item, k, v);
      return -1;
    }
    int r = 0;
    switch (t->kind) {
      case TL_F64:
        out->f64 = PyFloat_AsDouble(x);
        r = out->f64 == -1.0 && PyErr_Occurred() ? -1 : 0;
        break;
      case TL_U64:
      case TL_OBJECT:
        out->u64 = PyLong_AsUnsignedLongLong(x);
        r = PyErr_Occurred() ? -1 : 0;
        break;
      default: {
        const long long y = PyLong_AsLongLong(x);
        r = PyErr_Occurred() ? -1 : 0;
        if (t->kind == TL_U32) out->u32 = (uint32_t)y;
        else if (t->kind == TL_I32) out->i32 = (int32_t)y;
        else out->i8 = (int8_t)y;
      }
    }
    Py_DECREF(x);
    return r;
  }
  writer w = {{0, 0, NULL}};
  /* Room for a small value at once (a sequence of numbers asks for its own). */
  if (!(t->kind == TL_SEQ && is_number(t->inner->kind)) && room(&w, 256)) return -1;
  const int r = encode(&w, t, v, numpy);
  if (r == DONE) {
    out->buf = w.b;
    return 0;
  }
  if (r == SLOW) {
    w.b.len = 0;
    PyObject *form = ask_loader(item, k, v);
    if (form != NULL) {
      const int bytes = PyBytes_Check(form);
      const char *data = NULL;
      Py_ssize_t n = 0;
      if (bytes || PyByteArray_Check(form)) {
        data = bytes ? PyBytes_AsString(form) : PyByteArray_AsString(form);
        n = bytes ? PyBytes_Size(form) : PyByteArray_Size(form);
      } else {
        PyErr_Format(PyExc_SystemError, "the loader gave no bytes for %s", t->spelling);
      }
      if (data != NULL && room(&w, (uint64_t)n) == 0) {
        memcpy(w.b.data, data, (size_t)n);
        w.b.len = (uint64_t)n;
        Py_DECREF(form);
        out->buf = w.b;
        if (!*numpy && S.ndarray != NULL) *numpy = holds_array(t, v);
        return 0;
      }
      Py_DECREF(form);
    }
  }
  if (w.b.capacity) {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    release(w.b);
    PyErr_Restore(type, value, tb);
  }
  return -1;
}

static void release_args(const tl_item *item, tl_value *vals, int made) {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  for (int k = 0; k < made; ++k) {
    if (!by_value(item->args[k]) && release(vals[k].buf)) PyErr_Clear();
  }
  PyErr_Restore(type, value, tb);
}

/* The arguments bound by the loader's merge_arguments, with its messages: a
 * new list of the values in declared order, or NULL with its TypeError (or the
 * one naming the call's order, when a series went to an integer argument).
 * Kept out of line: a call with its arguments in order never comes here. */
__attribute__((noinline)) static PyObject *bound_by_loader(const tl_item *item, PyObject *const *args,
                                                           Py_ssize_t nargs, PyObject *kwnames) {
  PyObject *merged = NULL;
  PyObject *names = PyTuple_New(item->nargs);
  PyObject *label = PyUnicode_FromString(item->label);
  PyObject *given = PyTuple_New(nargs);
  PyObject *keywords = PyDict_New();
  int ok = names != NULL && label != NULL && given != NULL && keywords != NULL;
  for (int k = 0; ok && k < item->nargs; ++k) {
    PyObject *name = PyUnicode_FromString(item->names[k]);
    ok = name != NULL && PyTuple_SetItem(names, k, name) == 0;
  }
  for (Py_ssize_t k = 0; ok && k < nargs; ++k) {
    Py_INCREF(args[k]);
    ok = PyTuple_SetItem(given, k, args[k]) == 0;
  }
  const Py_ssize_t nkw = kwnames == NULL ? 0 : PyTuple_Size(kwnames);
  for (Py_ssize_t k = 0; ok && k < nkw; ++k) ok = PyDict_SetItem(keywords, PyTuple_GetItem(kwnames, k), args[nargs + k]) == 0;
  if (ok) merged = PyObject_CallFunctionObjArgs(S.merge, label, names, given, keywords, NULL);
  Py_XDECREF(names);
  Py_XDECREF(label);
  Py_XDECREF(given);
  Py_XDECREF(keywords);
  if (merged == NULL) {
    bound_out_of_order(item, args, nargs, kwnames);
    return NULL;
  }
  if (!PyList_Check(merged) || PyList_Size(merged) != item->nargs) {
    PyErr_Format(PyExc_SystemError, "%s: merge_arguments gave no list of %d values", item->label, item->nargs);
    Py_DECREF(merged);
    return NULL;
  }
  return merged;
}

/* The arguments bound to the declared names, in declared order, converted:
 * buffers made here belong to the call from then on. The arguments come as a
 * vectorcall gives them: `nargs` positional ones, then one per name of
 * `kwnames` (NULL without keywords). */
static int lift_args(const tl_item *item, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                     tl_value *vals, int *numpy) {
  PyObject *merged = NULL;
  PyObject *values[TL_MAX_ARGS];
  if (kwnames == NULL && nargs == item->nargs) {
    for (int k = 0; k < item->nargs; ++k) values[k] = args[k];
  } else {
    /* Anything else is bound by the loader. */
    merged = bound_by_loader(item, args, nargs, kwnames);
    if (merged == NULL) return -1;
    for (int k = 0; k < item->nargs; ++k) values[k] = PyList_GetItem(merged, k);
  }
  for (int k = 0; k < item->nargs; ++k) {
    if (lift_arg(item, k, values[k], &vals[k], numpy)) {
      release_args(item, vals, k);
      Py_XDECREF(merged);
      return -1;
    }
  }
  Py_XDECREF(merged);
  return 0;
}

/* ---- Reading the library's forms ---------------------------------------------------- */

typedef struct {
  const uint8_t *p;
  size_t left;
} reader;

static int need(reader *r, size_t n, const char *what) {
  if (r->left < n) {
    wire_error("truncated %s", what);
    return -1;
  }
  return 0;
}

static const char *number_name(enum tl_kind k) {
  static const char *names[] = {"f64", "u64", "u32", "i32", "i8", "bool"};
  return names[k];
}

/* A number of kind k at p, as a Python value; NULL for a bool byte above 1. */
static PyObject *number_value(enum tl_kind k, const uint8_t *p) {
  switch (k) {
    case TL_F64: {
      const uint64_t u = load_be64(p);
      double d;
      memcpy(&d, &u, 8);
      return PyFloat_FromDouble(d);
    }
    case TL_U64:
      return PyLong_FromUnsignedLongLong(load_be64(p));
    case TL_U32:
      return PyLong_FromUnsignedLong(load_be32(p));
    case TL_I32:
      return PyLong_FromLong((int32_t)load_be32(p));
    case TL_I8:
      return PyLong_FromLong((int8_t)*p);
    default:
      if (*p > 1) {
        wire_error("unexpected byte for Boolean");
        return NULL;
      }
      return PyBool_FromLong(*p);
  }
}

/* The big-endian number of kind k at p into element i of a native array at
 * `to`; -1 for a bool byte above 1. */
static inline int put_native(enum tl_kind k, const uint8_t *p, uint8_t *to, Py_ssize_t i) {
  switch (size_of(k)) {
    case 8: {
      const uint64_t u = load_be64(p);
      memcpy(to + 8 * i, &u, 8);
      return 0;
    }
    case 4: {
      const uint32_t u = load_be32(p);
      memcpy(to + 4 * i, &u, 4);
      return 0;
    }
    default:
      if (k == TL_BOOL && *p > 1) return -1;
      to[i] = *p;
      return 0;
  }
}

/* A record of type t, its fields to be set. */
static PyObject *new_record(const tl_type *t) {
  return S.alloc[t->index]((PyTypeObject *)S.records[t->index], t->nfields);
}

static PyObject *decode(reader *r, const tl_type *t, int numpy);

static int read_count(reader *r, Py_ssize_t *n) {
  if (need(r, 4, "sequence count")) return -1;
  const int32_t c = (int32_t)load_be32(r->p);
  r->p += 4;
  r->left -= 4;
  if (c < 0) {
    wire_error("negative sequence count");
    return -1;
  }
  *n = c;
  return 0;
}

/* A sequence of numbers: a list, or a numpy array. */
static PyObject *decode_numbers(reader *r, enum tl_kind k, Py_ssize_t n, int numpy) {
  const size_t s = size_of(k);
  if (r->left < (size_t)n * s) {
    wire_error("truncated sequence");
    return NULL;
  }
  const uint8_t *p = r->p;
  PyObject *out;
  if (numpy) {
    uint8_t *to;
    out = new_array(k, -1, n, &to);
    if (out == NULL) return NULL;
    if (k == TL_F64 || k == TL_U64) {
      PyThreadState *released = n >= TL_BIG_RUN ? PyEval_SaveThread() : NULL;
      swap_f64s(p, 8, to, n);
      if (released != NULL) PyEval_RestoreThread(released);
    } else if (s == 4) {
      for (Py_ssize_t i = 0; i < n; ++i) {
        const uint32_t u = load_be32(p + 4 * i);
        memcpy(to + 4 * i, &u, 4);
      }
    } else {
      for (Py_ssize_t i = 0; i < n; ++i) {
        if (k == TL_BOOL && p[i] > 1) {
          Py_DECREF(out);
          wire_error("unexpected byte for Boolean");
          return NULL;
        }
        to[i] = p[i];
      }
    }
  } else {
    out = PyList_New(n);
    if (out == NULL) return NULL;
    if (k == TL_F64) {
      for (Py_ssize_t i = 0; i < n; ++i) {
        const uint64_t u = load_be64(p + 8 * i);
        double d;
        memcpy(&d, &u, 8);
        PyObject *x = PyFloat_FromDouble(d);
        if (x == NULL) {
          Py_DECREF(out);
          return NULL;
        }
        PyList_SetItem(out, i, x);
      }
    }
    for (Py_ssize_t i = 0; i < n && k != TL_F64; ++i) {
      PyObject *x = number_value(k, p + (size_t)i * s);
      if (x == NULL) {
        Py_DECREF(out);
        return NULL;
      }
      PyList_SetItem(out, i, x);
    }
  }
  r->p += (size_t)n * s;
  r->left -= (size_t)n * s;
  return out;
}

/* Columns of a sequence of records: one array (or list) per field, in the
 * shape of the record; an optional value adds a mask that is set where it is
 * absent. */
typedef struct column {
  const tl_type *t;
  PyObject *obj;          /* a number field: its array; an optional: its mask; else: a list */
  uint8_t *data;          /* a number field's or a mask's elements */
  struct column *kids;    /* a record's fields, an optional's value */
} column;

static void drop_columns(column *c) {
  Py_CLEAR(c->obj);
  if (c->kids != NULL) {
    const int n = c->t->kind == TL_RECORD ? c->t->nfields : 1;
    for (int f = 0; f < n; ++f) drop_columns(&c->kids[f]);
    free(c->kids);
    c->kids = NULL;
  }
}

static int make_columns(column *c, const tl_type *t, Py_ssize_t n) {
  c->t = t;
  if (is_number(t->kind)) {
    c->obj = new_array(t->kind, -1, n, &c->data);
    return c->obj == NULL ? -1 : 0;
  }
  if (t->kind != TL_RECORD && t->kind != TL_OPT) {
    c->obj = PyList_New(n);
    return c->obj == NULL ? -1 : 0;
  }
  const int kids = t->kind == TL_RECORD ? t->nfields : 1;
  c->kids = calloc((size_t)kids, sizeof(column));
  if (c->kids == NULL) {
    PyErr_NoMemory();
    return -1;
  }
  if (t->kind == TL_OPT) {
    c->obj = new_array(TL_BOOL, -1, n, &c->data);
    if (c->obj == NULL) return -1;
    memset(c->data, 0, (size_t)n);
    return make_columns(&c->kids[0], t->inner, n);
  }
  for (int f = 0; f < kids; ++f) {
    if (make_columns(&c->kids[f], t->fields[f], n)) return -1;
  }
  return 0;
}

/* Row i where its optional value is absent: NaN, 0, False or None, and every
 * mask below set. */
static void absent_row(column *c, Py_ssize_t i) {
  const tl_type *t = c->t;
  if (is_number(t->kind)) {
    const size_t s = size_of(t->kind);
    if (t->kind == TL_F64) {
      const double nan = NAN;
      memcpy(c->data + 8 * i, &nan, 8);
    } else {
      memset(c->data + s * (size_t)i, 0, s);
    }
  } else if (t->kind == TL_OPT) {
    c->data[i] = 1;
    absent_row(&c->kids[0], i);
  } else if (t->kind == TL_RECORD) {
    for (int f = 0; f < t->nfields; ++f) absent_row(&c->kids[f], i);
  } else {
    Py_INCREF(Py_None);
    PyList_SetItem(c->obj, i, Py_None);
  }
}

static int read_row(column *c, reader *r, Py_ssize_t i) {
  const tl_type *t = c->t;
  if (is_number(t->kind)) {
    const size_t s = size_of(t->kind);
    if (need(r, s, number_name(t->kind))) return -1;
    if (put_native(t->kind, r->p, c->data, i)) {
      wire_error("unexpected byte for Boolean");
      return -1;
    }
    r->p += s;
    r->left -= s;
    return 0;
  }
  if (t->kind == TL_OPT) {
    if (need(r, 1, "optional tag")) return -1;
    const uint8_t tag = *r->p;
    r->p += 1;
    r->left -= 1;
    if (tag > 1) {
      wire_error("unexpected optional tag %d", (int)tag);
      return -1;
    }
    if (tag == 0) {
      absent_row(c, i);
      return 0;
    }
    return read_row(&c->kids[0], r, i);
  }
  if (t->kind == TL_RECORD) {
    for (int f = 0; f < t->nfields; ++f) {
      if (read_row(&c->kids[f], r, i)) return -1;
    }
    return 0;
  }
  PyObject *x = decode(r, t, 1);
  if (x == NULL) return -1;
  PyList_SetItem(c->obj, i, x);
  return 0;
}

/* The finished value of a column: an array (masked by `mask` when an optional
 * value holds it), a list, or the record of its fields' values. Each masked
 * array owns its mask, so that editing one field leaves the others: the first
 * takes `mask` (*taken is then set), the others a copy. */
static PyObject *finish_columns(column *c, PyObject *mask, int *taken) {
  const tl_type *t = c->t;
  if (t->kind == TL_OPT) {
    int own = 0;
    return finish_columns(&c->kids[0], c->obj, &own);
  }
  if (t->kind == TL_RECORD) {
    PyObject *rec = new_record(t);
    if (rec == NULL) return NULL;
    for (int f = 0; f < t->nfields; ++f) {
      PyObject *x = finish_columns(&c->kids[f], mask, taken);
      if (x == NULL) {
        Py_DECREF(rec);
        return NULL;
      }
      PyTuple_SetItem(rec, f, x);
    }
    return rec;
  }
  if (mask != NULL && is_number(t->kind)) {
    PyObject *own = *taken ? PyObject_CallMethod(mask, "copy", NULL) : (Py_INCREF(mask), mask);
    if (own == NULL) return NULL;
    *taken = 1;
    PyObject *out = PyObject_CallFunctionObjArgs(S.masked, c->obj, own, NULL);
    Py_DECREF(own);
    return out;
  }
  Py_INCREF(c->obj);
  return c->obj;
}

/* Whether every value of t has one size and only numbers (records of them
 * included): such rows are read by a flat loop over their numbers. */
static int flat_numbers(const tl_type *t, size_t *size, int *count) {
  if (is_number(t->kind)) {
    *size += size_of(t->kind);
    *count += 1;
    return 1;
  }
  if (t->kind != TL_RECORD) return 0;
  for (int f = 0; f < t->nfields; ++f) {
    if (!flat_numbers(t->fields[f], size, count)) return 0;
  }
  return 1;
}

typedef struct {
  enum tl_kind kind;
  uint8_t *data;
} leaf;

static void collect_leaves(column *c, leaf *out, int *k) {
  if (is_number(c->t->kind)) {
    out[(*k)++] = (leaf){c->t->kind, c->data};
    return;
  }
  for (int f = 0; f < c->t->nfields; ++f) collect_leaves(&c->kids[f], out, k);
}

static PyObject *decode_columns(reader *r, const tl_type *el, Py_ssize_t n) {
  column top = {0};
  PyObject *out = NULL;
  int taken = 0;
  size_t size = 0;
  int count = 0;
  const int flat = flat_numbers(el, &size, &count);
  /* The bytes are there before the columns are made: a flat row takes its
   * size, any other row a byte or more. */
  const size_t row_bytes = flat ? size : 1;
  if (row_bytes > 0 && r->left / row_bytes < (size_t)n) {
    wire_error("truncated %s", el->spelling);
    return NULL;
  }
  if (make_columns(&top, el, n)) goto done;
  if (flat) {
    leaf *leaves = malloc(sizeof(leaf) * (size_t)(count > 0 ? count : 1));
    if (leaves == NULL) {
      PyErr_NoMemory();
      goto done;
    }
    int k = 0;
    collect_leaves(&top, leaves, &k);
    const uint8_t *p = r->p;
    int bad = 0;
    if (size == 8 * (size_t)count) {
      /* 8-byte numbers only (the usual record of floats): no test per field. */
      for (Py_ssize_t i = 0; i < n; ++i) {
        for (int j = 0; j < count; ++j, p += 8) {
          const uint64_t u = load_be64(p);
          memcpy(leaves[j].data + 8 * i, &u, 8);
        }
      }
    }
    for (Py_ssize_t i = 0; i < n && !bad && size != 8 * (size_t)count; ++i) {
      for (int j = 0; j < count; ++j) {
        bad |= put_native(leaves[j].kind, p, leaves[j].data, i);
        p += size_of(leaves[j].kind);
      }
    }
    free(leaves);
    if (bad) {
      wire_error("unexpected byte for Boolean");
      goto done;
    }
    r->p += (size_t)n * size;
    r->left -= (size_t)n * size;
  } else {
    for (Py_ssize_t i = 0; i < n; ++i) {
      if (read_row(&top, r, i)) goto done;
    }
  }
  out = finish_columns(&top, NULL, &taken);
done:
  drop_columns(&top);
  return out;
}

/* A sequence of number sequences: a 2-D array when all have one length, else a
 * list of 1-D arrays. */
static PyObject *decode_rows(reader *r, const tl_type *row, Py_ssize_t n) {
  const size_t s = size_of(row->inner->kind);
  reader scan = *r;
  Py_ssize_t width = -1;
  int equal = 1;
  for (Py_ssize_t i = 0; i < n && equal; ++i) {
    Py_ssize_t m;
    if (read_count(&scan, &m)) return NULL;
    if (width >= 0 && m != width) equal = 0;
    width = m;
    if (scan.left < (size_t)m * s) {
      wire_error("truncated sequence");
      return NULL;
    }
    scan.p += (size_t)m * s;
    scan.left -= (size_t)m * s;
  }
  if (!equal) {
    PyObject *out = PyList_New(n);
    if (out == NULL) return NULL;
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject *x = decode(r, row, 1);
      if (x == NULL) {
        Py_DECREF(out);
        return NULL;
      }
      PyList_SetItem(out, i, x);
    }
    return out;
  }
  if (width < 0) width = 0;
  uint8_t *to;
  PyObject *out = new_array(row->inner->kind, n, width, &to);
  if (out == NULL) return NULL;
  for (Py_ssize_t i = 0; i < n; ++i) {
    Py_ssize_t m;
    if (read_count(r, &m)) goto fail;
    if (r->left < (size_t)m * s) {
      wire_error("truncated sequence");
      goto fail;
    }
    for (Py_ssize_t j = 0; j < m; ++j) {
      if (put_native(row->inner->kind, r->p + (size_t)j * s, to, i * width + j)) {
        wire_error("unexpected byte for Boolean");
        goto fail;
      }
    }
    r->p += (size_t)m * s;
    r->left -= (size_t)m * s;
  }
  return out;
fail:
  Py_DECREF(out);
  return NULL;
}

static PyObject *decode(reader *r, const tl_type *t, int numpy) {
  if (is_number(t->kind)) {
    const size_t s = size_of(t->kind);
    if (need(r, s, number_name(t->kind))) return NULL;
    PyObject *x = number_value(t->kind, r->p);
    r->p += s;
    r->left -= s;
    return x;
  }
  switch (t->kind) {
    case TL_SEQ: {
      Py_ssize_t n;
      if (read_count(r, &n)) return NULL;
      const tl_type *el = t->inner;
      if (is_number(el->kind)) return decode_numbers(r, el->kind, n, numpy);
      if (numpy && el->kind == TL_RECORD) return decode_columns(r, el, n);
      if (numpy && el->kind == TL_SEQ && is_number(el->inner->kind)) return decode_rows(r, el, n);
      if ((size_t)n > r->left) {
        /* Every element takes a byte or more: the first one missing fails. */
        for (Py_ssize_t i = 0; i < n; ++i) {
          PyObject *x = decode(r, el, numpy);
          if (x == NULL) return NULL;
          Py_DECREF(x);
        }
      }
      PyObject *out = PyList_New(n);
      if (out == NULL) return NULL;
      for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *x = decode(r, el, numpy);
        if (x == NULL) {
          Py_DECREF(out);
          return NULL;
        }
        PyList_SetItem(out, i, x);
      }
      return out;
    }
    case TL_OPT: {
      if (need(r, 1, "optional tag")) return NULL;
      const uint8_t tag = *r->p;
      r->p += 1;
      r->left -= 1;
      if (tag == 0) Py_RETURN_NONE;
      if (tag != 1) {
        wire_error("unexpected optional tag %d", (int)tag);
        return NULL;
      }
      return decode(r, t->inner, numpy);
    }
    case TL_RECORD: {
      /* A record of numbers only (a step's record) is read field after field
       * in place, its size checked once. */
      const int flat = S.flat[t->index] >= 0 && r->left >= (size_t)S.flat[t->index];
      PyObject *rec = new_record(t);
      if (rec == NULL) return NULL;
      for (int f = 0; f < t->nfields; ++f) {
        const tl_type *ft = t->fields[f];
        PyObject *x = flat ? number_value(ft->kind, r->p) : decode(r, ft, numpy);
        if (x == NULL) {
          Py_DECREF(rec);
          return NULL;
        }
        if (flat) {
          r->p += size_of(ft->kind);
          r->left -= size_of(ft->kind);
        }
        PyTuple_SetItem(rec, f, x);
      }
      return rec;
    }
    case TL_ENUM: {
      if (need(r, 4, "enumeration")) return NULL;
      const int32_t v = (int32_t)load_be32(r->p);
      r->p += 4;
      r->left -= 4;
      PyObject *members = S.members[t->index];
      if (v >= 1 && v <= PyTuple_Size(members)) {
        PyObject *m = PyTuple_GetItem(members, v - 1);
        Py_INCREF(m);
        return m;
      }
      PyObject *cls = PyObject_GetAttrString(S.wire[t->index], "cls");
      PyObject *m = cls ? PyObject_CallFunction(cls, "i", v) : NULL;  /* raises its ValueError */
      Py_XDECREF(cls);
      return m;
    }
    default:
      PyErr_Format(PyExc_TypeError, "no value of type %s is read from a buffer", t->spelling);
      return NULL;
  }
}

/* A result buffer that a numpy array took over: its numbers moved to the front
 * in native order, offered through the array interface, and released with the
 * last array that holds it. */
typedef struct {
  PyObject_HEAD
  ByteBuffer buf;
  PyObject *interface;
} tl_numbers;

static void numbers_dealloc(PyObject *self) {
  tl_numbers *o = (tl_numbers *)self;
  PyTypeObject *tp = Py_TYPE(self);
  CallStatus st = {0};
  ffi_tessaline_python_bytebuffer_free(o->buf, &st);
  if (st.code) {
    CallStatus ignore = {0};
    ffi_tessaline_python_bytebuffer_free(st.error_buf, &ignore);
  }
  Py_CLEAR(o->interface);
  freefunc release_memory = (freefunc)PyType_GetSlot(tp, Py_tp_free);
  release_memory(self);
  Py_DECREF(tp);
}

static PyMemberDef NUMBERS_MEMBERS[] = {
    {"__array_interface__", T_OBJECT, offsetof(tl_numbers, interface), READONLY, NULL},
    {NULL, 0, 0, 0, NULL},
};
static PyType_Slot NUMBERS_SLOTS[] = {
    {Py_tp_dealloc, (void *)numbers_dealloc},
    {Py_tp_members, NUMBERS_MEMBERS},
    {Py_tp_doc, (void *)"The library's result buffer under a numpy array."},
    {0, NULL},
};
static PyType_Spec NUMBERS_CLASS = {"tessaline_python._calls.ResultNumbers", sizeof(tl_numbers), 0, Py_TPFLAGS_DEFAULT,
                                   NUMBERS_SLOTS};
static PyObject *numbers_type;

/* A whole result buffer holding a sequence of numbers as a numpy array over
 * the buffer itself: no second block, the numbers swapped in place. */
static PyObject *adopt_numbers(const tl_type *t, ByteBuffer b) {
  const enum tl_kind k = t->inner->kind;
  const size_t s = size_of(k);
  reader r = {b.data, (size_t)b.len};
  Py_ssize_t n = 0;
  if (read_count(&r, &n) || r.left != (size_t)n * s) {
    if (!PyErr_Occurred()) wire_error("a sequence of %zd numbers in %zu bytes", n, (size_t)b.len);
    if (release(b)) PyErr_Clear();
    return NULL;
  }
  /* Each element moves 4 bytes towards the front: read before written, in order. */
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (put_native(k, b.data + 4 + (size_t)i * s, b.data, i)) {
      wire_error("unexpected byte for Boolean");
      if (release(b)) PyErr_Clear();
      return NULL;
    }
  }
  static const char *typestr[] = {"<f8", "<u8", "<u4", "<i4", "|i1", "|b1"};
  tl_numbers *owner = PyObject_New(tl_numbers, (PyTypeObject *)numbers_type);
  if (owner == NULL) {
    if (release(b)) PyErr_Clear();
    return NULL;
  }
  owner->buf = b;
  owner->interface = Py_BuildValue("{s:(n),s:s,s:(NO),s:i}", "shape", n, "typestr", typestr[k], "data",
                                   PyLong_FromVoidPtr(b.data), Py_False, "version", 3);
  PyObject *out = owner->interface ? PyObject_CallFunctionObjArgs(S.asarray, (PyObject *)owner, NULL) : NULL;
  Py_DECREF(owner);  /* the array holds it */
  return out;
}

/* The value of a whole result buffer, which is released. */
static PyObject *decode_result(const tl_type *t, ByteBuffer b, int numpy) {
  PyObject *out;
  if (numpy && t->kind == TL_SEQ && is_number(t->inner->kind)) return adopt_numbers(t, b);
  if (t->kind == TL_TEXT) {
    out = PyUnicode_DecodeUTF8((const char *)b.data, (Py_ssize_t)b.len, "surrogateescape");
  } else {
    reader r = {b.data, (size_t)b.len};
    out = decode(&r, t, numpy);
    if (out != NULL && r.left != 0) {
      Py_CLEAR(out);
      wire_error("junk data left after %s (count: %zu)", t->spelling, r.left);
    }
  }
  if (release(b)) Py_CLEAR(out);
  return out;
}

/* The Python value of an export's result. */
static PyObject *result_value(const tl_type *t, tl_value *r, int numpy) {
  switch (t->kind) {
    case TL_F64:
      return PyFloat_FromDouble(r->f64);
    case TL_U64:
    case TL_OBJECT:
      return PyLong_FromUnsignedLongLong(r->u64);
    case TL_U32:
      return PyLong_FromUnsignedLong(r->u32);
    case TL_I32:
      return PyLong_FromLong(r->i32);
    case TL_I8:
      return PyLong_FromLong(r->i8);
    case TL_BOOL:
      return PyBool_FromLong(r->i8 != 0);
    case TL_NOTHING:
      Py_RETURN_NONE;
    default:
      return decode_result(t, r->buf, numpy);
  }
}

/* ---- Calls ------------------------------------------------------------------------ */

/* Tells the trace (if one is set) that `item` is about to call the library;
 * -1 if the trace raised, with the arguments released. */
static int traced(const tl_item *item, tl_value *vals) {
  if (S.trace == NULL) return 0;
  PyObject *r = PyObject_CallFunction(S.trace, "s", item->label);
  if (r == NULL) {
    release_args(item, vals, item->nargs);
    return -1;
  }
  Py_DECREF(r);
  return 0;
}

PyObject *tl_function(const tl_item *item, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  tl_value vals[TL_MAX_ARGS];
  int numpy = 0;
  if (lift_args(item, args, nargs, kwnames, vals, &numpy) || traced(item, vals)) return NULL;
  tl_value ret;
  CallStatus st = {0};
  uint64_t bytes = 0;
  for (int k = 0; k < item->nargs; ++k) bytes += by_value(item->args[k]) ? 0 : vals[k].buf.len;
  if (item->releases_gil && bytes >= TL_BIG_CALL) {
    Py_BEGIN_ALLOW_THREADS
    item->call(0, vals, &ret, &st);
    Py_END_ALLOW_THREADS
  } else {
    item->call(0, vals, &ret, &st);
  }
  if (st.code) {
    raise_status(&st);
    return NULL;
  }
  return result_value(item->ret, &ret, numpy);
}

/* A method call: its arguments converted, a clone of the instance's reference
 * (the method consumes one), then the method. */
PyObject *tl_method(const tl_item *item, PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                    PyObject *kwnames) {
  tl_value vals[TL_MAX_ARGS];
  int numpy = 0;
  if (lift_args(item, args, nargs, kwnames, vals, &numpy) || traced(item, vals)) return NULL;
  CallStatus st = {0};
  const uint64_t handle = item->object->clone(((tl_instance *)self)->handle, &st);
  if (st.code) {
    raise_status(&st);
    release_args(item, vals, item->nargs);
    return NULL;
  }
  tl_value ret;
  item->call(handle, vals, &ret, &st);
  if (st.code) {
    raise_status(&st);
    return NULL;
  }
  return result_value(item->ret, &ret, numpy);
}

/* The instance takes over a new handle: the finalizer gives it up when the
 * instance goes (or at exit). */
static int adopt(PyObject *self, const tl_object *object, uint64_t handle) {
  PyObject *h = PyLong_FromUnsignedLongLong(handle);
  PyObject *finalizer = h ? PyObject_CallFunctionObjArgs(S.adopt, self, S.give_up[object->index], h, NULL) : NULL;
  Py_XDECREF(h);
  if (finalizer == NULL) {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    CallStatus st = {0};
    object->free(handle, &st);
    if (st.code) {
      CallStatus ignore = {0};
      ffi_tessaline_python_bytebuffer_free(st.error_buf, &ignore);
    }
    PyErr_Restore(type, value, tb);
    return -1;
  }
  tl_instance *o = (tl_instance *)self;
  PyObject *old = o->finalizer;
  o->handle = handle;
  o->finalizer = finalizer;
  Py_XDECREF(old);  /* a second __init__: the first finalizer still gives its reference up */
  return 0;
}

static int construct(const tl_item *item, PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                     PyObject *kwnames) {
  tl_value vals[TL_MAX_ARGS];
  int numpy = 0;
  if (lift_args(item, args, nargs, kwnames, vals, &numpy) || traced(item, vals)) return -1;
  tl_value ret;
  CallStatus st = {0};
  item->call(0, vals, &ret, &st);
  if (st.code) {
    raise_status(&st);
    return -1;
  }
  return adopt(self, item->object, ret.u64);
}

/* The class call: its arguments as a tuple and a dictionary, laid out as a
 * vectorcall gives them. */
int tl_construct(const tl_item *item, PyObject *self, PyObject *args, PyObject *kwargs) {
  const Py_ssize_t nargs = PyTuple_Size(args);
  const Py_ssize_t nkw = kwargs == NULL ? 0 : PyDict_Size(kwargs);
  if (nargs + nkw > TL_MAX_ARGS) {
    PyErr_Format(PyExc_TypeError, "%s takes %d arguments, got %zd", item->label, item->nargs, nargs + nkw);
    return -1;
  }
  PyObject *flat[TL_MAX_ARGS];
  for (Py_ssize_t k = 0; k < nargs; ++k) flat[k] = PyTuple_GetItem(args, k);
  PyObject *kwnames = NULL;
  if (nkw > 0) {
    kwnames = PyTuple_New(nkw);
    if (kwnames == NULL) return -1;
    Py_ssize_t pos = 0, k = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      Py_INCREF(key);
      PyTuple_SetItem(kwnames, k, key);
      flat[nargs + k++] = value;
    }
  }
  const int r = construct(item, self, flat, nargs, kwnames);
  Py_XDECREF(kwnames);
  return r;
}

PyObject *tl_construct_named(const tl_item *item, PyObject *cls, PyObject *const *args, Py_ssize_t nargs,
                             PyObject *kwnames) {
  newfunc make = (newfunc)PyType_GetSlot((PyTypeObject *)cls, Py_tp_new);
  if (make == NULL) {
    PyErr_Format(PyExc_TypeError, "%s: the class makes no instances", item->label);
    return NULL;
  }
  PyObject *self = make((PyTypeObject *)cls, S.empty_tuple, NULL);
  if (self == NULL) return NULL;
  /* A subclass's __new__ may give anything: only an instance holds a handle. */
  if (!PyObject_TypeCheck(self, (PyTypeObject *)S.classes[item->object->index])) {
    PyErr_Format(PyExc_TypeError, "%s: __new__ gave no %s instance", item->label, item->object->name);
    Py_DECREF(self);
    return NULL;
  }
  if (construct(item, self, args, nargs, kwnames)) {
    Py_DECREF(self);
    return NULL;
  }
  return self;
}

int tl_made_by_name(const tl_object *object, PyObject *self, PyObject *args, PyObject *kwargs) {
  (void)self, (void)args, (void)kwargs;
  PyErr_Format(PyExc_TypeError, "%s objects are made by their named constructor", object->name);
  return -1;
}

PyObject *tl_refuse_copy(PyObject *self, PyObject *args) {
  (void)args;
  const char *name = "tessaline_python";
  for (int i = 0; i < TL_OBJECT_COUNT; ++i) {
    if (S.classes != NULL && S.classes[i] != NULL && PyObject_TypeCheck(self, (PyTypeObject *)S.classes[i])) {
      name = TL_OBJECTS[i]->name;
      break;
    }
  }
  PyErr_Format(PyExc_TypeError, "a %s object cannot be copied or pickled: it owns a library object", name);
  return NULL;
}

void tl_dealloc(PyObject *self) {
  tl_instance *o = (tl_instance *)self;
  PyTypeObject *tp = Py_TYPE(self);
  if (o->weakrefs != NULL) PyObject_ClearWeakRefs(self);  /* runs the finalizer */
  Py_CLEAR(o->finalizer);
  freefunc release_memory = (freefunc)PyType_GetSlot(tp, Py_tp_free);
  release_memory(self);
  Py_DECREF(tp);
}

PyMemberDef TL_INSTANCE_MEMBERS[] = {
    {"_handle", T_ULONGLONG, offsetof(tl_instance, handle), 0, "the handle of the reference this instance owns"},
    {"_finalizer", T_OBJECT, offsetof(tl_instance, finalizer), READONLY, "gives the reference up"},
    {"__weaklistoffset__", T_PYSSIZET, offsetof(tl_instance, weakrefs), READONLY, NULL},
    {NULL, 0, 0, 0, NULL},
};

/* give_up(handle): frees one reference of the object whose index is `self`. */
static PyObject *give_up(PyObject *self, PyObject *arg) {
  const tl_object *object = TL_OBJECTS[PyLong_AsLong(self)];
  const uint64_t handle = PyLong_AsUnsignedLongLong(arg);
  if (PyErr_Occurred()) return NULL;
  CallStatus st = {0};
  object->free(handle, &st);
  if (st.code) {
    raise_status(&st);
    return NULL;
  }
  Py_RETURN_NONE;
}

static PyMethodDef GIVE_UP = {"give_up", give_up, METH_O, "frees one reference of a library object"};

/* ---- The module ------------------------------------------------------------------- */

static int keep(PyObject **slot, PyObject *v) {
  Py_XINCREF(v);
  *slot = v;
  return 0;
}

/* setup(wire_types, lift, series_for_integer, merge, adopt, errors, numpy) -> (functions, classes)
 *
 * wire_types: the loader's _wire type of every entry of types(), in order;
 * errors: (TessalineError, WireError, status_error); numpy: None, or
 * (ndarray, empty, asarray, MaskedArray, getmask, nomask, {number spelling: dtype}). */
static PyObject *setup(PyObject *module, PyObject *args) {
  PyObject *wire, *lift, *series_for_integer, *merge, *adopt_fn, *errors, *numpy;
  if (!PyArg_ParseTuple(args, "OOOOOOO", &wire, &lift, &series_for_integer, &merge, &adopt_fn, &errors, &numpy))
    return NULL;
  if (S.ready) {
    PyErr_SetString(PyExc_RuntimeError, "tessaline_python._calls is set up once");
    return NULL;
  }
  if (!PyList_Check(wire) || PyList_Size(wire) != TL_TYPE_COUNT) {
    PyErr_SetString(PyExc_ValueError, "setup() needs one wire type per entry of types()");
    return NULL;
  }
  S.wire = calloc(TL_TYPE_COUNT, sizeof(PyObject *));
  S.records = calloc(TL_TYPE_COUNT, sizeof(PyObject *));
  S.members = calloc(TL_TYPE_COUNT, sizeof(PyObject *));
  S.alloc = calloc(TL_TYPE_COUNT, sizeof(allocfunc));
  S.flat = calloc(TL_TYPE_COUNT, sizeof(Py_ssize_t));
  S.field_names = calloc(TL_TYPE_COUNT, sizeof(PyObject *));
  S.classes = calloc(TL_OBJECT_COUNT, sizeof(PyObject *));
  S.give_up = calloc(TL_OBJECT_COUNT, sizeof(PyObject *));
  if (!S.wire || !S.records || !S.alloc || !S.flat || !S.field_names || !S.members || !S.classes || !S.give_up)
    return PyErr_NoMemory();
  for (int i = 0; i < TL_TYPE_COUNT; ++i) {
    PyObject *w = PyList_GetItem(wire, i);
    keep(&S.wire[i], w);
    const tl_type *t = TL_TYPES[i];
    if (t->kind == TL_RECORD || t->kind == TL_ENUM) {
      PyObject *cls = PyObject_GetAttrString(w, "cls");
      if (cls == NULL) return NULL;
      S.records[i] = cls;
      if (!PyType_Check(cls)) {
        PyErr_Format(PyExc_TypeError, "setup(): the class of %s is no type", t->spelling);
        return NULL;
      }
      if (t->kind == TL_ENUM && (S.members[i] = PySequence_Tuple(cls)) == NULL) return NULL;
      if (t->kind == TL_RECORD) {
        S.alloc[i] = (allocfunc)PyType_GetSlot((PyTypeObject *)cls, Py_tp_alloc);
        S.flat[i] = 0;
        for (int f = 0; f < t->nfields; ++f) {
          const tl_type *ft = t->fields[f];
          S.flat[i] = is_number(ft->kind) && S.flat[i] >= 0 ? S.flat[i] + (Py_ssize_t)size_of(ft->kind) : -1;
        }
        PyObject *fields = PyObject_GetAttrString(w, "fields");
        S.field_names[i] = fields != NULL ? PyTuple_New(t->nfields) : NULL;
        for (int f = 0; S.field_names[i] != NULL && f < t->nfields; ++f) {
          PyObject *field = PySequence_GetItem(fields, f);
          PyObject *name = field != NULL ? PySequence_GetItem(field, 0) : NULL;
          Py_XDECREF(field);
          if (name == NULL || PyTuple_SetItem(S.field_names[i], f, name)) Py_CLEAR(S.field_names[i]);
        }
        Py_XDECREF(fields);
        if (S.field_names[i] == NULL) return NULL;
      }
    }
  }
  keep(&S.lift, lift);
  keep(&S.series_for_integer, series_for_integer);
  keep(&S.merge, merge);
  keep(&S.adopt, adopt_fn);
  if (!PyArg_ParseTuple(errors, "OOO", &S.tessaline_error, &S.wire_error, &S.status_error)) return NULL;
  Py_INCREF(S.tessaline_error);
  Py_INCREF(S.wire_error);
  Py_INCREF(S.status_error);
  if (numpy != Py_None) {
    PyObject *dtypes;
    if (!PyArg_ParseTuple(numpy, "O!OOO!OOO!", &PyType_Type, &S.ndarray, &S.empty, &S.asarray, &PyType_Type,
                          &S.masked, &S.getmask, &S.nomask, &PyDict_Type, &dtypes))
      return NULL;
    Py_INCREF(S.ndarray);
    Py_INCREF(S.empty);
    Py_INCREF(S.asarray);
    Py_INCREF(S.masked);
    Py_INCREF(S.getmask);
    Py_INCREF(S.nomask);
    for (int k = TL_F64; k <= TL_BOOL; ++k) {
      S.dtype[k] = PyDict_GetItemString(dtypes, number_name(k));
      if (S.dtype[k] == NULL) {
        PyErr_Format(PyExc_ValueError, "no dtype for %s", number_name(k));
        return NULL;
      }
      Py_INCREF(S.dtype[k]);
    }
  }
  S.empty_tuple = PyTuple_New(0);
  numbers_type = PyType_FromSpec(&NUMBERS_CLASS);
  if (S.empty_tuple == NULL || numbers_type == NULL) return NULL;

  PyObject *functions = PyDict_New();
  PyObject *module_name = PyUnicode_FromString("tessaline_python");
  PyObject *classes = PyDict_New();
  if (functions == NULL || module_name == NULL || classes == NULL) return NULL;
  for (PyMethodDef *def = TL_FUNCTIONS; def->ml_name != NULL; ++def) {
    PyObject *fn = PyCFunction_NewEx(def, NULL, module_name);
    if (fn == NULL || PyDict_SetItemString(functions, def->ml_name, fn)) return NULL;
    Py_DECREF(fn);
  }
  Py_DECREF(module_name);
  for (int i = 0; i < TL_OBJECT_COUNT; ++i) {
    const tl_object *object = TL_OBJECTS[i];
    PyObject *cls = PyType_FromSpec(object->class_def);
    if (cls == NULL) return NULL;
    S.classes[i] = cls;
    PyObject *index = PyLong_FromLong(i);
    S.give_up[i] = PyCFunction_NewEx(&GIVE_UP, index, NULL);
    Py_DECREF(index);
    if (S.give_up[i] == NULL || PyDict_SetItemString(classes, object->name, cls)) return NULL;
  }
  S.ready = 1;
  (void)module;
  return Py_BuildValue("(NN)", functions, classes);
}

/* types() -> the spelling of every interface type of the table, in order. */
static PyObject *types(PyObject *module, PyObject *unused) {
  (void)module, (void)unused;
  PyObject *out = PyList_New(TL_TYPE_COUNT);
  for (int i = 0; out != NULL && i < TL_TYPE_COUNT; ++i) {
    PyObject *spelling = PyUnicode_FromString(TL_TYPES[i]->spelling);
    if (spelling == NULL) Py_CLEAR(out);
    else PyList_SetItem(out, i, spelling);
  }
  return out;
}

/* trace(callable or None): for tests, a callable told the label of every item
 * call that has converted its arguments and is about to call the library. */
static PyObject *trace(PyObject *module, PyObject *callable) {
  (void)module;
  PyObject *old = S.trace;
  S.trace = callable == Py_None ? NULL : callable;
  Py_XINCREF(S.trace);
  Py_XDECREF(old);
  Py_RETURN_NONE;
}

static PyMethodDef MODULE_METHODS[] = {
    {"setup", setup, METH_VARARGS,
     "setup(wire_types, lift, series_for_integer, merge, adopt, errors, numpy) -> (functions, classes)"},
    {"types", types, METH_NOARGS, "types() -> the spellings of the table's interface types, in order"},
    {"trace", trace, METH_O, "trace(callable or None): told the label of every item call about to reach the library"},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef MODULE = {
    PyModuleDef_HEAD_INIT, "tessaline_python._calls",
    "The compiled call path of tessaline_python: every function, constructor and method.", -1, MODULE_METHODS,
    NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit__calls(void) {
  PyObject *m = PyModule_Create(&MODULE);
  if (m == NULL) return NULL;
  if (PyModule_AddObject(m, "DESCRIPTION", PyLong_FromUnsignedLongLong(TL_DESCRIPTION_DIGEST))) {
    Py_DECREF(m);
    return NULL;
  }
  return m;
}

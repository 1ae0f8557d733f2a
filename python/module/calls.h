/* The compiled call path of the tessaline_python loader: the module
 * tessaline_python._calls, through which every function, constructor and method
 * of the library is called.
 *
 * Two files share this header. calls.c (written by hand) holds the machinery:
 * binding arguments, converting Python values to the library's forms and back,
 * calling an export with its status, the object classes. The table (written at
 * build time by python/calls_module.py from the library's interface description)
 * holds what differs per item: the export declarations, one type record per
 * interface type, one item record and one call thunk per function, constructor
 * and method, the Python entry points of the functions and methods, and one
 * class description per object. */
#ifndef TESSALINE_CALLS_H
#define TESSALINE_CALLS_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <stdint.h>
#include <structmember.h>

/* ---- The calling contract of the library --------------------------------------- */

typedef struct {
  uint64_t capacity;
  uint64_t len;
  uint8_t *data;
} ByteBuffer;

typedef struct {
  int8_t code;
  ByteBuffer error_buf;
} CallStatus;

void ffi_tessaline_python_bytebuffer_free(ByteBuffer buf, CallStatus *status);
ByteBuffer ffi_tessaline_python_bytebuffer_reserve(ByteBuffer buf, uint64_t additional, CallStatus *status);

/* ---- Interface types ---------------------------------------------------------- */

enum tl_kind {
  TL_F64,
  TL_U64,
  TL_U32,
  TL_I32,
  TL_I8,
  TL_BOOL,
  TL_TEXT,
  TL_NOTHING,
  TL_OBJECT,
  TL_SEQ,
  TL_OPT,
  TL_RECORD,
  TL_ENUM,
};

typedef struct tl_type {
  enum tl_kind kind;
  const char *spelling;                 /* as the loader writes the type: "seq<f64>", "MacdResult" */
  int index;                            /* position in TL_TYPES */
  const struct tl_type *inner;          /* a sequence's element, an optional's value */
  int nfields;                          /* a record's fields, in declaration order */
  const struct tl_type *const *fields;
} tl_type;

/* A value as it crosses the boundary: by value, or as a buffer. */
typedef union {
  double f64;
  uint64_t u64;
  uint32_t u32;
  int32_t i32;
  int8_t i8;
  ByteBuffer buf;
} tl_value;

/* Calls one export: the handle (methods only), the arguments in declared order,
 * the result, the status. */
typedef void (*tl_thunk)(uint64_t handle, const tl_value *args, tl_value *result, CallStatus *status);

struct tl_object;

typedef struct tl_item {
  const char *label;                    /* "sma()", "Ema()", "BullBearHMM.bull_bear()", "Ema.next()" */
  int nargs;
  const char *const *names;             /* declared argument names */
  const tl_type *const *args;
  const tl_type *ret;
  tl_thunk call;
  int releases_gil;                     /* a function over sequences: a long call runs without the GIL */
  const struct tl_object *object;       /* the object of a constructor or a method */
} tl_item;

typedef struct tl_object {
  const char *name;                     /* the class name */
  int index;                            /* position in TL_OBJECTS */
  uint64_t (*clone)(uint64_t handle, CallStatus *status);
  void (*free)(uint64_t handle, CallStatus *status);
  PyType_Spec *class_def;
} tl_object;

/* An instance of an object class: the handle of the one reference it owns, and
 * the finalizer that gives that reference up. */
typedef struct {
  PyObject_HEAD
  uint64_t handle;
  PyObject *finalizer;
  PyObject *weakrefs;
} tl_instance;

/* ---- The table (calls_table.c) ------------------------------------------------ */

extern const tl_type *const TL_TYPES[];
extern const int TL_TYPE_COUNT;
extern PyMethodDef TL_FUNCTIONS[];            /* ends with an entry whose name is NULL */
extern const tl_object *const TL_OBJECTS[];
extern const int TL_OBJECT_COUNT;
extern const unsigned long long TL_DESCRIPTION_DIGEST;

/* ---- The machinery (calls.c), for the table's entry points ---------------------- */
/* Functions, methods and named constructors take their arguments as a
 * vectorcall gives them (METH_FASTCALL | METH_KEYWORDS: no tuple is made for a
 * call); the class call (tp_init) as a tuple and a dictionary. */

PyObject *tl_function(const tl_item *item, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
PyObject *tl_method(const tl_item *item, PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
int tl_construct(const tl_item *item, PyObject *self, PyObject *args, PyObject *kwargs);
PyObject *tl_construct_named(const tl_item *item, PyObject *cls, PyObject *const *args, Py_ssize_t nargs,
                             PyObject *kwnames);
int tl_made_by_name(const tl_object *object, PyObject *self, PyObject *args, PyObject *kwargs);
PyObject *tl_refuse_copy(PyObject *self, PyObject *args);
void tl_dealloc(PyObject *self);
extern PyMemberDef TL_INSTANCE_MEMBERS[];

/* What every object class has beside its own methods and its initialiser. */
#define TL_REFUSED_COPIES                                                    \
  {"__copy__", (PyCFunction)tl_refuse_copy, METH_VARARGS, NULL},             \
  {"__deepcopy__", (PyCFunction)tl_refuse_copy, METH_VARARGS, NULL},         \
  {"__reduce__", (PyCFunction)tl_refuse_copy, METH_VARARGS, NULL},           \
  {"__reduce_ex__", (PyCFunction)tl_refuse_copy, METH_VARARGS, NULL},        \
  {"__getstate__", (PyCFunction)tl_refuse_copy, METH_VARARGS, NULL}
#define TL_INSTANCE_SLOTS {Py_tp_dealloc, (void *)tl_dealloc}, {Py_tp_members, TL_INSTANCE_MEMBERS}

#endif

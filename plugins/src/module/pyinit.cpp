// The Python extension-module entry: `import tessaline_plugins` gives a module that
// holds only `__version__` and `__all__`. Built against the limited API.
#include <Python.h>

#include <atomic>
#include <cstdint>
#include <exception>

#define TESSALINE_EXPORT __attribute__((visibility("default")))

namespace {

PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT,
    "tessaline_plugins",  // name
    "",                   // docstring
    0,                    // per-module state size
    nullptr,              // functions
    nullptr,              // slots
    nullptr,              // traverse
    nullptr,              // clear
    nullptr,              // free
};

// The interpreter that first initialised the module (-1: none yet), and the module.
std::atomic<std::int64_t> g_interpreter{-1};
PyObject* g_module = nullptr;
PyObject* g_fault_type = nullptr;

struct Ref {  // owns one reference
  PyObject* p = nullptr;
  explicit Ref(PyObject* o) : p(o) {}
  ~Ref() { Py_XDECREF(p); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  PyObject* release() {
    PyObject* o = p;
    p = nullptr;
    return o;
  }
};

// A C++ fault inside the entry becomes an exception of this type.
void set_fault(const char* message) {
  if (g_fault_type == nullptr) {
    g_fault_type = PyErr_NewException("tessaline_plugins.PanicException", PyExc_BaseException, nullptr);
    if (g_fault_type == nullptr) return;  // that error is set instead
  }
  PyErr_SetString(g_fault_type, message);
}

struct BodyFault {
  const char* message;
};

// Runs the module body; false with the exception set on failure.
bool module_body(PyObject* module) {
  Ref name(PyUnicode_FromStringAndSize("__version__", 11));
  if (!name.p) return false;
  Ref version(PyUnicode_FromString(TESSALINE_VERSION));  // the project's (pyproject.toml)
  if (!version.p) return false;
  Ref all_name(PyUnicode_FromStringAndSize("__all__", 7));
  if (!all_name.p) return false;

  Ref all(PyObject_GetAttr(module, all_name.p));
  if (!all.p) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    all.p = PyList_New(0);
    if (!all.p) return false;
    if (PyObject_SetAttr(module, all_name.p, all.p) != 0) return false;
  } else if (!PyList_Check(all.p)) {
    PyErr_SetString(PyExc_TypeError, "__all__ is not a list");
    return false;
  }
  if (PyList_Append(all.p, name.p) != 0) throw BodyFault{"could not append __name__ to __all__"};
  return PyObject_SetAttr(module, name.p, version.p) == 0;
}

PyObject* init() {
  PyInterpreterState* interp = PyInterpreterState_Get();
  const std::int64_t id = interp ? PyInterpreterState_GetID(interp) : -1;
  if (id == -1) {
    if (!PyErr_Occurred())
      PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    return nullptr;
  }
  std::int64_t expected = -1;
  if (!g_interpreter.compare_exchange_strong(expected, id) && expected != id) {
    PyErr_SetString(PyExc_ImportError,
                    "tessaline_plugins does not support sub-interpreters: it can be imported "
                    "in one interpreter per process only");
    return nullptr;
  }
  if (g_module != nullptr) {
    Py_INCREF(g_module);
    return g_module;
  }
  Ref module(PyModule_Create2(&g_module_def, 3));
  if (!module.p) return nullptr;
  try {
    if (!module_body(module.p)) return nullptr;
  } catch (const BodyFault& f) {
    PyErr_Clear();
    set_fault(f.message);
    return nullptr;
  }
  g_module = module.release();
  Py_INCREF(g_module);
  return g_module;
}

}  // namespace

extern "C" TESSALINE_EXPORT PyObject* PyInit_tessaline_plugins() {
  try {
    return init();
  } catch (const std::exception& e) {
    set_fault(e.what());
  } catch (...) {
    set_fault("unknown fault");
  }
  return nullptr;
}

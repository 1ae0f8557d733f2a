#!/usr/bin/env python3
"""Writes the table of tessaline_python._calls (python/module/calls.h says what
it holds) from the interface description of the built library:

- the declaration of every export the loader calls;
- one type record per interface type the items use;
- per function, constructor and method: its call thunk (the export called
  with its arguments in their C types), its item record (label, argument names
  and types, result type) and its Python entry point;
- per object: its methods, its class (initialiser, documentation)
- the documentation strings, from _docs (what help() shows)
  and its clone and free exports;
- a digest of the whole description, which the loader compares with the
  library it loads.

The descriptions are read from the library file with the loader's own reader
(the library is not loaded: it may be a sanitizer build).

    calls_module.py <libtessaline_python.so> <output.c>
"""
import importlib
import os
import re
import sys
import types

SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tessaline_python")


def loader_modules():
    """The loader's _elf, _interface and _wire, imported without the package's
    __init__ (which would load a library)."""
    package = types.ModuleType("_tessaline_python_source")
    package.__path__ = [SOURCE_DIR]
    sys.modules[package.__name__] = package
    return [importlib.import_module(package.__name__ + "." + m) for m in ("_elf", "_interface", "_wire", "_docs")]


def read_items(library, elf, interface):
    names = sorted(s for s in elf.dynamic_symbols(library) if s.startswith(interface.META_PREFIX))
    registry = interface._Registry()
    raw = elf.symbol_bytes(library, names)
    return [interface.parse(name, memoryview(raw[name]), registry) for name in names]


def c_string(text):
    """A C string literal of the UTF-8 text (bytes outside printable ASCII as
    octal escapes)."""
    out = []
    for b in text.encode("utf-8"):
        c = chr(b)
        if c in '"\\':
            out.append("\\" + c)
        elif c == "\n":
            out.append("\\n")
        elif 32 <= b < 127:
            out.append(c)
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'


def ident(text):
    return re.sub(r"[^0-9A-Za-z]+", "_", text).strip("_")


def signature(name, item):
    """The first line of an item's documentation: name, typed arguments, result."""
    return "%s(%s) -> %r" % (name, ", ".join("%s: %r" % a for a in item.args), item.ret)


class Table:
    SCALAR_KINDS = {"f64": "TL_F64", "u64": "TL_U64", "u32": "TL_U32", "i32": "TL_I32", "i8": "TL_I8",
                    "bool": "TL_BOOL", "text": "TL_TEXT", "nothing": "TL_NOTHING"}
    # The C type of a value at the boundary, and the member of tl_value holding it.
    C_TYPES = {"f64": ("double", "f64"), "u64": ("uint64_t", "u64"), "u32": ("uint32_t", "u32"),
               "i32": ("int32_t", "i32"), "i8": ("int8_t", "i8"), "bool": ("int8_t", "i8")}

    def __init__(self, wire):
        self.wire = wire
        self.types = {}  # spelling -> (index, C name), in dependency order
        self.type_lines = []

    def c_type(self, t):
        if isinstance(t, self.wire.ObjectType):
            return "uint64_t", "u64"
        if repr(t) == "nothing":
            return "void", None
        return self.C_TYPES.get(repr(t), ("ByteBuffer", "buf"))

    def type_ref(self, t):
        """The C name of t's type record, written (after the types it holds) if new."""
        spelling = repr(t)
        if spelling in self.types:
            return self.types[spelling][1]
        w = self.wire
        inner, fields = "NULL", "0, NULL"
        if isinstance(t, (w.Sequence, w.Optional)):
            inner = "&" + self.type_ref(t.element if isinstance(t, w.Sequence) else t.inner)
            kind = "TL_SEQ" if isinstance(t, w.Sequence) else "TL_OPT"
        elif isinstance(t, w.RecordType):
            refs = [self.type_ref(ft) for _, ft in t.fields]
            self.type_lines.append("static const tl_type *const F_%s[] = {%s};"
                                   % (ident(spelling), ", ".join("&" + r for r in refs)))
            fields = "%d, F_%s" % (len(refs), ident(spelling))
            kind = "TL_RECORD"
        elif isinstance(t, w.EnumType):
            kind = "TL_ENUM"
        elif isinstance(t, w.ObjectType):
            kind = "TL_OBJECT"
        else:
            kind = self.SCALAR_KINDS[spelling]
        name = "T_" + ident(spelling)
        index = len(self.types)
        self.types[spelling] = (index, name)
        self.type_lines.append("static const tl_type %s = {%s, %s, %d, %s, %s};"
                               % (name, kind, c_string(spelling), index, inner, fields))
        return name


def export_name(item, interface):
    if item.kind == interface.KIND_FUNCTION:
        return "linkwell_tessaline_python_fn_func_" + item.name
    kind = "constructor" if item.kind == interface.KIND_CONSTRUCTOR else "method"
    return "linkwell_tessaline_python_fn_%s_%s_%s" % (kind, item.owner.lower(), item.name)


def item_code(item, key, label, interface, wire, table, object_ref):
    """Declaration, thunk and item record of one function, constructor or method."""
    export = export_name(item, interface)
    ret_c, ret_member = table.c_type(item.ret)
    params = ["uint64_t handle"] if item.kind == interface.KIND_METHOD else []
    params += ["%s %s" % (table.c_type(t)[0], a) for a, t in item.args] + ["CallStatus *status"]
    decl = "%s %s(%s);" % (ret_c, export, ", ".join(params))
    call_args = (["handle"] if item.kind == interface.KIND_METHOD else [])
    call_args += ["a[%d].%s" % (k, table.c_type(t)[1]) for k, (_, t) in enumerate(item.args)] + ["status"]
    call = "%s(%s);" % (export, ", ".join(call_args))
    if ret_member is not None:
        call = "r->%s = %s" % (ret_member, call)
    unused = "".join("(void)%s; " % v for v, used in (("handle", item.kind == interface.KIND_METHOD),
                                                      ("a", bool(item.args)), ("r", ret_member is not None))
                     if not used)
    lines = ["/* %s */" % signature(label, item).replace("*/", "* /"),
             "static void call_%s(uint64_t handle, const tl_value *a, tl_value *r, CallStatus *status) {" % key,
             "  %s%s" % (unused, call), "}"]
    if item.args:
        lines.append("static const char *const N_%s[] = {%s};" % (key, ", ".join(c_string(a) for a, _ in item.args)))
        lines.append("static const tl_type *const A_%s[] = {%s};"
                     % (key, ", ".join("&" + table.type_ref(t) for _, t in item.args)))
    over_sequences = item.kind == interface.KIND_FUNCTION and any(isinstance(t, wire.Sequence) for _, t in item.args)
    lines.append("static const tl_item I_%s = {%s, %d, %s, %s, &%s, call_%s, %d, %s};"
                 % (key, c_string(label + "()"), len(item.args), "N_" + key if item.args else "NULL",
                    "A_" + key if item.args else "NULL", table.type_ref(item.ret), key, over_sequences, object_ref))
    return decl, lines


# The calling convention of every entry point but the class call.
FAST = "METH_FASTCALL | METH_KEYWORDS"


def method_def(name, entry, flags, doc):
    return "  {%s, (PyCFunction)(void (*)(void))%s, %s, %s}," % (c_string(name), entry, flags, c_string(doc))


def write_table(items, interface, wire, docs_module, digest):
    table = Table(wire)
    decls, bodies, function_defs = [], [], []
    objects = [i for i in items if i.kind == interface.KIND_OBJECT]
    members = {o.name: ([], []) for o in objects}
    for item in items:
        if item.kind == interface.KIND_FUNCTION:
            key = "func_" + item.name
            decl, lines = item_code(item, key, item.name, interface, wire, table, "NULL")
            decls.append(decl)
            bodies += lines + ["static PyObject *py_%s(PyObject *m, PyObject *const *a, Py_ssize_t n, PyObject *k) {"
                               % key, "  (void)m;", "  return tl_function(&I_%s, a, n, k);" % key, "}", ""]
            function_defs.append(method_def(item.name, "py_" + key, FAST, docs_module.function_doc(item)))
        elif item.kind in (interface.KIND_CONSTRUCTOR, interface.KIND_METHOD):
            members[item.owner][item.kind == interface.KIND_METHOD].append(item)

    object_code = []
    for index, obj in enumerate(objects):
        low = obj.name.lower()
        constructors, methods = members[obj.name]
        object_code += ["", "/* ---- %s ---- */" % obj.name, "static const tl_object O_%s;" % low]
        defs, init = [], None
        for item in constructors + methods:
            if item.kind == interface.KIND_CONSTRUCTOR:
                label = obj.name if item.name == "new" else obj.name + "." + item.name
                key = "ctor_%s_%s" % (low, item.name)
            else:
                label, key = obj.name + "." + item.name, "method_%s_%s" % (low, item.name)
            decl, lines = item_code(item, key, label, interface, wire, table, "&O_" + low)
            decls.append(decl)
            object_code += lines
            if item.kind == interface.KIND_METHOD:
                object_code += ["static PyObject *py_%s(PyObject *self, PyObject *const *a, Py_ssize_t n, PyObject *k) {"
                                % key, "  return tl_method(&I_%s, self, a, n, k);" % key, "}"]
                defs.append(method_def(item.name, "py_" + key, FAST, docs_module.method_doc(obj.name, item)))
            elif item.name == "new":
                init = "  return tl_construct(&I_%s, self, a, k);" % key
            else:
                object_code += ["static PyObject *py_%s(PyObject *cls, PyObject *const *a, Py_ssize_t n, PyObject *k) {"
                                % key, "  return tl_construct_named(&I_%s, cls, a, n, k);" % key, "}"]
                defs.append(method_def(item.name, "py_" + key, "METH_CLASS | " + FAST,
                                       docs_module.method_doc(obj.name, item)))
        object_code += ["static int init_%s(PyObject *self, PyObject *a, PyObject *k) {" % low,
                        init or "  return tl_made_by_name(&O_%s, self, a, k);" % low, "}",
                        "static PyMethodDef M_%s[] = {" % low] + defs + [
                        "  TL_REFUSED_COPIES,", "  {NULL, NULL, 0, NULL},", "};"]
        doc = docs_module.object_doc(obj.name, constructors + methods)
        object_code += [
            "static PyType_Slot S_%s[] = {" % low,
            "  {Py_tp_init, (void *)init_%s}, {Py_tp_methods, M_%s}," % (low, low),
            "  {Py_tp_doc, (void *)%s}," % c_string(doc),
            "  TL_INSTANCE_SLOTS, {0, NULL},", "};",
            "static PyType_Spec P_%s = {%s, sizeof(tl_instance), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, S_%s};"
            % (low, c_string("tessaline_python." + obj.name), low),
            "static const tl_object O_%s = {%s, %d, linkwell_tessaline_python_fn_clone_%s, "
            "linkwell_tessaline_python_fn_free_%s, &P_%s};" % (low, c_string(obj.name), index, low, low, low)]
        decls += ["uint64_t linkwell_tessaline_python_fn_clone_%s(uint64_t handle, CallStatus *status);" % low,
                  "void linkwell_tessaline_python_fn_free_%s(uint64_t handle, CallStatus *status);" % low]

    types_list = sorted(table.types.values())
    return "\n".join(
        ["/* The table of tessaline_python._calls, written by python/calls_module.py from the",
         " * interface description of the library it was built with. Do not edit. */",
         '#include "calls.h"', "", "/* ---- Exports ---- */"] + decls +
        ["", "/* ---- Interface types ---- */"] + table.type_lines +
        ["const tl_type *const TL_TYPES[] = {%s};" % ", ".join("&" + name for _, name in types_list),
         "const int TL_TYPE_COUNT = %d;" % len(types_list),
         "", "/* ---- Functions ---- */"] + bodies +
        ["PyMethodDef TL_FUNCTIONS[] = {"] + function_defs + ["  {NULL, NULL, 0, NULL},", "};",
         "", "/* ---- Objects ---- */"] + object_code +
        ["", "const tl_object *const TL_OBJECTS[] = {%s};" % ", ".join("&O_" + o.name.lower() for o in objects),
         "const int TL_OBJECT_COUNT = %d;" % len(objects),
         "const unsigned long long TL_DESCRIPTION_DIGEST = %dULL;" % digest, ""])


def main():
    library, output = sys.argv[1:3]
    elf, interface, wire, docs_module = loader_modules()
    items = read_items(library, elf, interface)
    source = write_table(items, interface, wire, docs_module, interface.description_digest(items))
    with open(output, "w") as f:
        f.write(source)


if __name__ == "__main__":
    main()

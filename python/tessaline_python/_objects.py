"""What the compiled module _calls asks of Python for the calls it makes: the
binding of arguments given by keyword (or in the wrong number), and the
finalizers of object instances.

The object classes themselves are made by _calls from the interface
description: one class per object item, its `new` constructor the class call
and any other constructor a class method of its name, its methods those of the
description. An instance owns the one reference its constructor returned and
gives it up exactly once, when it is collected (or at interpreter exit): its
`_finalizer` does. A method call consumes a reference, so each call clones
first, after its arguments have been checked and converted; an argument refused
before the call costs nothing. One instance may be used from several threads at
once: the library serialises the steps of one object, and a step keeps the GIL
while it runs. An instance cannot be copied or pickled (two wrappers of one
reference would give it up twice)."""

import weakref


def merge_arguments(label, names, values, kwargs):
    """Positional then keyword values in declared order; TypeError for an unknown,
    surplus, repeated or missing argument. An unknown keyword is named first, as
    Python names it: a misspelt name would otherwise read as a missing argument.
    (Looked for only once binding has failed: a call that binds pays nothing.)"""
    if len(values) > len(names):
        raise _refused(label, names, kwargs, "takes %d arguments, got %d" % (len(names), len(values)))
    for a in names[:len(values)]:
        if a in kwargs:
            raise _refused(label, names, kwargs, "got multiple values for argument %r" % a)
    merged = list(values)
    for a in names[len(values):]:
        if a not in kwargs:
            raise _refused(label, names, kwargs, "missing argument %r" % a)
        merged.append(kwargs.pop(a))
    if kwargs:
        raise _refused(label, names, kwargs, None)
    return merged


def _refused(label, names, kwargs, reason):
    """The TypeError of a call that does not bind: the first unknown keyword if
    there is one, else `reason`."""
    unknown = [a for a in kwargs if a not in names]
    if unknown:
        return TypeError("%s got an unexpected keyword argument %r" % (label, unknown[0]))
    return TypeError("%s %s" % (label, reason))


def finalizer(instance, give_up, handle):
    """Gives up the reference `handle` through `give_up` once `instance` is gone
    (or at exit)."""
    return weakref.finalize(instance, give_up, handle)

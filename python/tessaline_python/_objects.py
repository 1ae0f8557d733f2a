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
    """Positional then keyword values in declared order; TypeError for a missing,
    surplus, repeated or unknown argument."""
    if len(values) > len(names):
        raise TypeError("%s takes %d arguments, got %d" % (label, len(names), len(values)))
    for a in names[:len(values)]:
        if a in kwargs:
            raise TypeError("%s got multiple values for argument %r" % (label, a))
    merged = list(values)
    for a in names[len(values):]:
        if a not in kwargs:
            raise TypeError("%s missing argument %r" % (label, a))
        merged.append(kwargs.pop(a))
    if kwargs:
        raise TypeError("%s got unexpected arguments %s" % (label, sorted(kwargs)))
    return merged


def finalizer(instance, give_up, handle):
    """Gives up the reference `handle` through `give_up` once `instance` is gone
    (or at exit)."""
    return weakref.finalize(instance, give_up, handle)

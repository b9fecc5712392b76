"""The tellusyn module as Python code sees it: namespace, docs, the call, the
argument converters, their messages and exception types."""
import ctypes
import itertools
import os
import sys
import traceback

import numpy
import pytest

import native
import tellusyn
from hostpython import (PY2, RECURSION_ERROR, VECTORCALL_ARGUMENTS_OFFSET, by_version, fresh,
                        long_int, pointer_of, tp_call, vectorcall_entry)
from shared import MESSAGES, NAMES, self_containing

CONVERSION_ORDER = ("itype", "elong", "alt", "date", "colat", "isv")
GOOD = dict(isv=0, date=2015.0, itype=1, alt=0.0, colat=90.0, elong=0.0)

MODULE_DOC = ("This module 'tellusyn' is auto-generated with f2py (version:2).\nFunctions:\n"
              "  x,y,z,f = igrf12syn(isv,date,itype,alt,colat,elong)\n.")
ROUTINE_DOC = ("x,y,z,f = igrf12syn(isv,date,itype,alt,colat,elong)\n\nWrapper for ``igrf12syn``."
               "\n\nParameters\n----------\nisv : input int\ndate : input float\nitype : input int"
               "\nalt : input float\ncolat : input float\nelong : input float\n\nReturns\n-------"
               "\nx : float\ny : float\nz : float\nf : float\n")


def call(**changes):
    args = dict(GOOD, **changes)
    return tellusyn.igrf12syn(*[args[name] for name in NAMES])


def test_namespace_and_docs():
    bookkeeping = set(["__name__", "__file__", "__package__", "__loader__", "__spec__"])
    assert set(vars(tellusyn)) - bookkeeping == set(["__doc__", "__version__", "igrf12syn"])
    assert tellusyn.__doc__ == MODULE_DOC
    assert tellusyn.__version__ == "$Revision: $"
    assert tellusyn.igrf12syn.__doc__ == ROUTINE_DOC
    assert type(tellusyn.igrf12syn).__name__ == "fortran"
    assert not hasattr(tellusyn, "error")


def test_result_is_a_tuple_of_four_floats():
    result = call()
    assert type(result) is tuple and [type(v) for v in result] == [float] * 4


def test_positional_and_keyword_calls_agree():
    expected = native.bits(tellusyn.igrf12syn(0, 2015.0, 1, 0.0, 90.0, 0.0))
    for order in itertools.islice(itertools.permutations(NAMES), 0, None, 37):
        assert native.bits(tellusyn.igrf12syn(**dict((n, GOOD[n]) for n in order))) == expected
    assert native.bits(tellusyn.igrf12syn(0, 2015.0, 1, colat=90.0, elong=0.0, alt=0.0)) == expected


def test_refused_date_returns_the_sentinel():
    assert call(date=1899.0) == native.REFUSED


class FloatSubclass(float):
    def __float__(self):
        raise AssertionError("a float's own value is taken")


class IntSubclass(int):
    def __int__(self):
        raise AssertionError("an int's own value is taken")


class ComplexSubclass(complex):
    pass


class HasFloat(object):
    def __float__(self):
        return 2015.5


class HasInt(object):
    def __int__(self):
        return 1


class OldStyle:
    pass


def raises(exception):
    class Raising(object):
        def __float__(self):
            raise exception

        def __int__(self):
            raise exception
    return Raising()


# (argument, value given, value it must act as): each step of the converters.
EQUIVALENT = [
    ("date", FloatSubclass(2015.5), 2015.5),
    ("date", 2015, 2015.0),
    ("date", long_int(2015), 2015.0),
    ("date", b"2015.5", 2015.5),
    ("date", "2015.5", 2015.5),
    ("date", u" 2015.5 ", 2015.5),
    ("date", bytearray(b"2015.5"), 2015.5),
    ("date", HasFloat(), 2015.5),
    ("date", 2015.0 + 3j, 2015.0),
    ("date", ComplexSubclass(2015.5, -1.0), 2015.5),
    ("date", [2015.0], 2015.0),
    ("date", (2015.0, "x"), 2015.0),
    ("date", [[["2015.5"]]], 2015.5),
    ("date", [2016 + 0j], 2016.0),
    ("date", numpy.float64(2015.5), 2015.5),
    ("date", numpy.array([2015.5, 1.0]), 2015.5),
    ("date", numpy.array([[2015.5]]), 2015.5),
    ("alt", True, 1.0),
    ("alt", 2 ** 80, float(2 ** 80)),
    ("alt", 1e400j, 0.0),
    ("isv", True, 1),
    ("isv", IntSubclass(1), 1),
    ("isv", long_int(1), 1),
    ("isv", b"1", 1),
    ("isv", 4294967297, 1),                # low 32 bits
    ("isv", -4294967295, 1),
    ("isv", 2 ** 70 + 1, 1),               # beyond 64 bits too
    ("isv", 2 ** 32 + 2, 2),
    ("isv", 1.9, 1),                       # truncated toward zero
    ("isv", -0.9, 0),
    ("isv", 1e30 + 2.0 ** 80, 0),          # low 32 bits of an exact float
    ("isv", "1", 1),
    ("isv", u"1", 1),
    ("isv", HasInt(), 1),
    ("isv", 1 + 5j, 1),
    ("isv", ["1"], 1),
    ("isv", (numpy.int64(1),), 1),
    ("isv", numpy.int32(1), 1),
    ("itype", 2.9, 2),
    ("itype", 2 ** 33 + 2, 2),
]


# Other arguments set so that the converted value shows in the result.
SHOWS = {"isv": {"date": 2012.0}, "itype": {"alt": 7000.0}}


@pytest.mark.parametrize("name, given, same_as", EQUIVALENT)
def test_converted_values(name, given, same_as):
    other = SHOWS.get(name, {})
    assert (native.bits(call(**dict(other, **{name: given})))
            == native.bits(call(**dict(other, **{name: same_as}))))


# (argument, value given, exception type raised with that argument's message)
FAILURES = [
    ("date", None, TypeError),
    ("date", "2015.5.1", ValueError),
    ("date", u"twenty fifteen", ValueError),
    ("date", [], IndexError),
    ("date", (), IndexError),
    ("date", [None], TypeError),
    ("date", {}, TypeError),
    ("date", object(), TypeError),
    ("date", numpy.array([]), IndexError),
    ("date", numpy.array(2015.0 + 1j), IndexError),   # 0-d: no item 0
    # Python 2: an old-style instance passes the sequence check, which
    # clears the refusal; Python 3 has no old-style classes.
    ("date", OldStyle(), by_version("tellusyn.error", TypeError)),
    ("date", self_containing(), RECURSION_ERROR),
    ("date", raises(KeyboardInterrupt), KeyboardInterrupt),
    ("date", raises(MemoryError("no room")), MemoryError),
    ("isv", "1.5", ValueError),
    ("isv", float("nan"), ValueError),
    ("isv", float("inf"), OverflowError),
    ("isv", [], IndexError),
    ("isv", None, TypeError),
    ("itype", raises(ZeroDivisionError), ZeroDivisionError),
]


@pytest.mark.parametrize("name, given, exception", FAILURES)
def test_conversion_failures(name, given, exception):
    with pytest.raises(BaseException) as info:
        call(**{name: given})
    raised = info.value
    if exception == "tellusyn.error":
        assert type(raised).__module__ + "." + type(raised).__name__ == "tellusyn.error"
        assert isinstance(raised, Exception)
    else:
        assert type(raised) is exception
    assert str(raised) == MESSAGES[name]


class TwoArgumentError(Exception):
    def __init__(self, code, detail):
        Exception.__init__(self, code, detail)


class TwoArgumentValueError(ValueError):
    def __init__(self, code, detail):
        ValueError.__init__(self, code, detail)


# (argument, value given, exception type raised with that argument's
# message): the pending exception's type cannot be made from one message,
# so the nearest base in its method resolution order that can is raised.
# Python 2 converts unicode text to ASCII before it parses a number.
UNMAKEABLE = [
    ("date", u"\u20ac", by_version(UnicodeError, ValueError)),
    ("date", u"2015.5\u20ac", by_version(UnicodeError, ValueError)),
    ("isv", u"\u20ac", by_version(UnicodeError, ValueError)),
    ("date", b"\xe2\x82\xac", ValueError),
    ("isv", b"\xff", ValueError),
    ("date", raises(UnicodeEncodeError("ascii", u"\u20ac", 0, 1, "no")), UnicodeError),
    ("colat", raises(UnicodeDecodeError("ascii", b"\xff", 0, 1, "no")), UnicodeError),
    ("isv", raises(UnicodeTranslateError(u"\u20ac", 0, 1, "no")), UnicodeError),
    ("alt", raises(TwoArgumentError(1, "two")), Exception),
    ("itype", raises(TwoArgumentValueError(1, "two")), ValueError),
    ("elong", [raises(TwoArgumentValueError(1, "two"))], ValueError),
]


@pytest.mark.parametrize("name, given, exception", UNMAKEABLE)
def test_failures_keep_their_message_where_the_type_needs_more(name, given, exception):
    with pytest.raises(BaseException) as info:
        call(**{name: given})
    assert type(info.value) is exception
    assert str(info.value) == MESSAGES[name]


class SelfItem(object):
    """A sequence whose item 0 is itself."""

    def __len__(self):
        return 1

    def __getitem__(self, index):
        return self


def deeply_nested(depth):
    value = 2015.0
    for _ in range(depth):
        value = [value]
    return value


def numpy_converts_one_element_arrays():
    try:
        float(numpy.ones((1, 1)))
    except TypeError:
        return False
    return True


@pytest.mark.filterwarnings("ignore::PendingDeprecationWarning")   # numpy.matrix
def test_endless_or_deep_nesting_is_refused():
    # Item 0 of a 1x1 matrix is a 1x1 matrix: endless where float() refuses it.
    cases = [self_containing(), SelfItem(), deeply_nested(200000)]
    if not numpy_converts_one_element_arrays():
        cases.append(numpy.matrix([[2015.0]]))
    for given in cases:
        with pytest.raises(RECURSION_ERROR) as info:
            call(date=given)
        assert str(info.value) == MESSAGES["date"]
    assert call(date=deeply_nested(50)) == call(date=2015.0)


def test_conversion_order_names_the_first_failure():
    for k, name in enumerate(CONVERSION_ORDER):
        bad = dict((n, None) for n in CONVERSION_ORDER[k:])
        with pytest.raises(TypeError) as info:
            call(**bad)
        assert str(info.value) == MESSAGES[name]


# (positional arguments, keyword arguments, a fragment of the host's message)
PARSER_ERRORS = [
    ((0, 2015.0, 1, 0.0, 90.0, 0.0, 7), {}, "tellusyn.igrf12syn() takes"),
    ((0, 2015.0, 1, 0.0, 90.0), {}, "elong"),
    ((), {}, "isv"),
    ((0, 2015.0, 1, 0.0, 90.0, 0.0), {"spam": 1}, "tellusyn.igrf12syn() takes"),
    ((0, 2015.0, 1, 0.0, 90.0), {"isv": 0, "elong": 0.0}, "tellusyn.igrf12syn()"),
    ((), dict([(n, GOOD[n]) for n in NAMES[:5]], spam=0.0), "elong"),   # six keywords, one unknown
    ((0, 2015.0, 1, 0.0, 90.0, 0.0), {"isv": 0}, "tellusyn.igrf12syn() takes"),
]


def test_parser_errors_are_type_errors_naming_the_function():
    for args, kwargs, fragment in PARSER_ERRORS:
        with pytest.raises(TypeError) as info:
            tellusyn.igrf12syn(*args, **kwargs)
        assert fragment in str(info.value), (args, kwargs, str(info.value))


def test_cpointer_holds_the_native_routine():
    address = pointer_of(tellusyn.igrf12syn._cpointer)
    library = ctypes.CDLL(os.path.abspath(tellusyn.__file__))
    assert address == ctypes.cast(library.igrf12syn_, ctypes.c_void_p).value
    function = ctypes.CFUNCTYPE(None, *native.ARGTYPES)(address)
    for args in ((0, 2015.0, 1, 0.0, 30.0, 123.4), (1, 1955.3, 2, 6500.0, 0.0, -20.0)):
        assert native.bits(native.caller(function)(*args)) == native.bits(tellusyn.igrf12syn(*args))


def unpacked(args, kwargs):
    return tellusyn.igrf12syn(*args, **kwargs)


def outcome(args, kwargs, capfd, route=unpacked):
    """What a call by one route gives: its result's bits or its exception,
    and what it printed."""
    try:
        result = ("returned", native.bits(route(args, kwargs)))
    except BaseException as error:
        result = ("raised", type(error), str(error))
    return result, capfd.readouterr()


def forms(args):
    """A call's six arguments all by position and all by keyword, which plain
    values take straight to the routine, and mixed, which always goes
    through the parser and the converters."""
    return [(tuple(args), {}), ((), dict(zip(NAMES, args))),
            (tuple(args[:3]), dict(zip(NAMES[3:], args[3:])))]


# Plain values (ints and their subclasses for ints; floats and their
# subclasses and exact ints for doubles) beside values that only look so.
PLAIN = [
    (0, 2015.0, 1, 0.0, 30.0, 123.4),
    (1, 2003, 2, 7000, -0.0, 10 ** 20),
    (True, 1955.25, False, 1e-300, float("nan"), float("-inf")),
    (IntSubclass(1), FloatSubclass(2012.5), IntSubclass(2), FloatSubclass(6400.0), 90.0, -45.0),
    (2 ** 40 + 1, 2030.0, 2 ** 33 + 2, 6371.2, 45.0, 10.0),    # low 32 bits; a refusal
    (-2 ** 70, 2022.0, 2, 6500.0, 180.0, 360.0),               # a warning
    (0, float("nan"), 1, 0.0, 30.0, 0.0),
    (0, 10 ** 400, 1, 0.0, 30.0, 0.0),          # too large for a double: OverflowError
    (0, 2015.0, 1, True, 30.0, long_int(7)),    # a bool and a long for doubles
    (1.0, 2015.0, 1, 0.0, 30.0, 0.0),           # a float for an int
]


def argument_tables():
    """The six arguments of each case of the tables above."""
    tables = ([dict(GOOD, **{name: given}) for name, given, _ in EQUIVALENT + FAILURES + UNMAKEABLE]
              + [dict(zip(NAMES, args)) for args in PLAIN])
    return [[values[name] for name in NAMES] for values in tables]


def test_plain_and_general_paths_agree(capfd):
    for args in argument_tables():
        outcomes = [outcome(a, k, capfd) for a, k in forms(args)]
        assert outcomes[0] == outcomes[1] == outcomes[2], args


class KeywordName(str):
    """A keyword name of a str subclass: never one of the host's interned
    names."""


def spelled_out(nargs, names):
    """A function of (f, values) that calls f as source code spells a call
    out: nargs values by position, then one for each keyword of names.  The
    host calls with the names of the code, interned."""
    words = (["v[%d]" % i for i in range(nargs)]
             + ["%s=v[%d]" % (name, nargs + i) for i, name in enumerate(names)])
    return eval("lambda f, v: f(%s)" % ", ".join(words))


def call_spelled_out(args, kwargs):
    names = tuple(kwargs)
    values = tuple(args) + tuple(kwargs[name] for name in names)
    return spelled_out(len(args), names)(tellusyn.igrf12syn, values)


def renamed(kind):
    """A route that passes the keywords by names of the given kind."""
    def route(args, kwargs):
        return tellusyn.igrf12syn(*args, **dict((kind(k), v) for k, v in kwargs.items()))
    return route


def through_vectorcall(nargsf_bits):
    """A route through the vectorcall entry, with the given bits of nargsf
    set beside the count."""
    def route(args, kwargs):
        names = tuple(kwargs)
        entry = vectorcall_entry(tellusyn.igrf12syn)
        return entry(tuple(args) + tuple(kwargs[name] for name in names),
                     len(args) | nargsf_bits, names or None)
    return route


# Each way a call reaches the routine object.  On Python 3 the host calls
# its vectorcall entry (a call spelled out in code, or made by PyObject_Call
# for f(*args, **kwargs)); the type's __call__ and the tp_call slot take
# the argument tuple and keyword dictionary as they are.  Python 2 calls
# through tp_call only.
ROUTES = [
    ("spelled out", call_spelled_out),
    ("unpacked", unpacked),
    ("names made at run time", renamed(fresh)),
    ("names of a str subclass", renamed(KeywordName)),
    ("the type's __call__", lambda args, kwargs: type(tellusyn.igrf12syn).__call__(
        tellusyn.igrf12syn, *args, **kwargs)),
    ("the tp_call slot", lambda args, kwargs: tp_call(tellusyn.igrf12syn, args, kwargs or None)),
] + ([] if PY2 else [
    ("the vectorcall entry", through_vectorcall(0)),
    ("the vectorcall entry, slot before the arguments free", through_vectorcall(
        VECTORCALL_ARGUMENTS_OFFSET)),
])


# NumPy 1.25 to 2.2 deprecate the float of an array of one element, which
# the tables convert on purpose by every route.
@pytest.mark.filterwarnings("ignore:Conversion of an array with ndim > 0:DeprecationWarning")
def test_every_route_of_a_call_agrees(capfd):
    shapes = [shape for args in argument_tables()
              for shape in forms(args) + [((), dict(zip(NAMES[::-1], args[::-1])))]]
    for args, kwargs, _ in PARSER_ERRORS:
        shapes.append((args, kwargs))
    for args, kwargs in shapes:
        outcomes = [outcome(args, kwargs, capfd, route) for _, route in ROUTES]
        differing = [name for (name, _), o in zip(ROUTES, outcomes) if o != outcomes[0]]
        assert differing == [], (args, kwargs, outcomes[0])


def test_routine_has_a_vectorcall_entry_on_python_3():
    assert (vectorcall_entry(tellusyn.igrf12syn) is None) == PY2


# (positional values, keyword names, their values): calls of the
# vectorcall entry with keyword names that only C code passes, or names
# the host interns in another order.
C_KEYWORDS = [
    ((), NAMES[::-1], (0.0, 90.0, 0.0, 1, 2015.0, 0)),
    ((), NAMES[:5] + ("isv",), (0, 2015.0, 1, 0.0, 90.0, 1)),       # one twice, one missing
    ((), NAMES[:5] + (5,), (0, 2015.0, 1, 0.0, 90.0, 0.0)),         # a name that is no text
    ((), NAMES[:5] + (KeywordName("elong"),), (0, 2015.0, 1, 0.0, 90.0, 0.0)),
    ((), tuple(fresh(name) for name in NAMES), (0, 2015.0, 1, 0.0, 90.0, 0.0)),
    ((), NAMES + ("spam",), (0, 2015.0, 1, 0.0, 90.0, 0.0, 1)),
    ((), NAMES, (0, "2015.5", 1, 0.0, 90.0, 0.0)),
    ((0, 2015.0, 1, 0.0, 90.0, 0.0), (), ()),                        # an empty tuple of names
    ((0, 2015.0, 1, 0.0, 90.0, 0.0), ("isv",), (1,)),
    ((0, 2015.0, 1), ("elong", "alt", "colat"), (0.0, 0.0, 90.0)),
    ((0, 2015.0, 1), ("alt", "alt", "colat"), (0.0, 0.0, 90.0)),
]


@pytest.mark.skipif(PY2, reason="Python 2 calls every object through tp_call")
def test_vectorcall_entry_agrees_with_tp_call(capfd):
    """The entry called as C code may call it, against tp_call given the
    argument tuple and the keyword dictionary the host makes of the same
    call where the object has no entry."""
    entry = vectorcall_entry(tellusyn.igrf12syn)
    for given, names, values in C_KEYWORDS:
        expected = outcome(given, dict(zip(names, values)) or None, capfd,
                           lambda args, kwargs: tp_call(tellusyn.igrf12syn, args, kwargs))
        for bits in (0, VECTORCALL_ARGUMENTS_OFFSET):
            got = outcome(given + values, len(given) | bits, capfd,
                          lambda values, nargsf: entry(values, nargsf, names))
            assert got == expected, (given, names, values, bits)


def first_failing_depth(call):
    """The fewest frames above the current one under which call() raises
    RecursionError (with a recursion limit 60 frames above the current
    depth), and the error's message."""
    def nest(n):
        return nest(n - 1) if n else call()
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(len(traceback.extract_stack()) + 60)
    try:
        for depth in range(100):
            try:
                nest(depth)
            except RECURSION_ERROR as error:
                return depth, str(error)
    finally:
        sys.setrecursionlimit(limit)


def test_calls_reach_the_recursion_limit_at_one_depth(capfd):
    """Plain values straight to the routine, with a date that draws a
    message (sys.stdout is flushed first), and the parser's path: each
    fails at the depth at which the host's own call through tp_call
    failed."""
    f = tellusyn.igrf12syn
    depths = [first_failing_depth(call) for call in [
        lambda: f(0, 2015.0, 1, 0.0, 90.0, 0.0),
        lambda: f(isv=0, date=2015.0, itype=1, alt=0.0, colat=90.0, elong=0.0),
        lambda: f(0, 2030.0, 1, 0.0, 90.0, 0.0),
        lambda: f(0, 2015.0, 1, alt=0.0, colat=90.0, elong=0.0),
    ]]
    capfd.readouterr()
    assert depths[0] is not None and depths.count(depths[0]) == len(depths), depths

"""The package tellusyn_array: its submodules import one another without a
cycle, the library's never the tool's, each imports alone in a fresh
interpreter, and the setting of NumPy's BLAS is the console script's
alone."""
import ast
import glob
import os
import sys

import native
import tellusyn_array
from shared import completed

MODULE = os.path.join(native.ROOT, "module")
PACKAGE = os.path.join(MODULE, "tellusyn_array")
SUBMODULES = sorted(os.path.splitext(os.path.basename(p))[0]
                    for p in glob.glob(os.path.join(PACKAGE, "*.py")))
# The command-line tool's modules; the library's are the others, but for
# __main__.
TOOL = ("_cli", "_points", "_text", "_columns", "_compressed", "_output", "_netcdf", "_extras")


def imported(name):
    """The submodules of tellusyn_array that a submodule's import statements
    name ("__init__" for the package itself, or a name of it that is no
    submodule)."""
    with open(os.path.join(PACKAGE, name + ".py")) as source:
        tree = ast.parse(source.read())
    named = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            for alias in node.names:
                parts = alias.name.split(".")
                if parts[0] == "tellusyn_array":
                    named.add(parts[1] if len(parts) > 1 else "__init__")
        elif isinstance(node, ast.ImportFrom) and (node.module or "").split(".")[0] == "tellusyn_array":
            parts = node.module.split(".")
            if len(parts) > 1:
                named.add(parts[1])
            else:
                named.update(a.name if a.name in SUBMODULES else "__init__" for a in node.names)
    return named


def test_the_import_graph_has_no_cycle_and_the_library_never_imports_the_tool():
    graph = dict((name, imported(name)) for name in SUBMODULES)
    assert set().union(*graph.values()) <= set(SUBMODULES), graph
    done, path = set(), []

    def visit(name):
        assert name not in path, "an import cycle: %s" % " -> ".join(path + [name])
        if name in done:
            return
        path.append(name)
        for other in sorted(graph[name]):
            visit(other)
        path.pop()
        done.add(name)
    for name in SUBMODULES:
        visit(name)
    library = [name for name in SUBMODULES if name not in TOOL + ("__main__",)]
    for name in library:
        assert not graph[name] & set(TOOL + ("__main__",)), (name, graph[name])
    assert "__init__" in library and "_threads" in library and "_overlap" in library


def fresh(code, env=None):
    """(status, output, errors) of code run by a fresh interpreter that
    finds the package and the extension modules built."""
    script = "import sys\nsys.path[:0] = %r\n%s" % ([native.LIBRARY_FOLDER, MODULE], code)
    status, out, err = completed([sys.executable, "-c", script], env=env)
    return status, out.decode(), err.decode()


def test_each_submodule_imports_alone():
    for name in SUBMODULES + ["_tellusyn_field"]:
        module = name if name == "_tellusyn_field" else "tellusyn_array." + name
        assert fresh("import %s" % module) == (0, "", ""), module


def test_the_public_names_are_the_package_s():
    for name in tellusyn_array.__all__ + ["__version__", "BLACKOUT_H", "CAUTION_H",
                                          "DECIMAL_YEAR_CONVENTION"]:
        assert hasattr(tellusyn_array, name), name
    assert os.path.realpath(tellusyn_array.__file__).startswith(os.path.realpath(PACKAGE) + os.sep)


def test_the_blas_setting_is_the_console_script_s_alone():
    env = dict((k, v) for k, v in os.environ.items() if k != "OPENBLAS_NUM_THREADS")
    show = ("import os\nprint('%s %s' % (os.environ.get('OPENBLAS_NUM_THREADS'), "
            "'numpy' in sys.modules))\n")
    assert fresh("import tellusyn_array\n" + show, env) == (0, "None True\n", "")
    assert fresh("import _tellusyn_field\n" + show, env) == (0, "1 False\n", "")
    env["OPENBLAS_NUM_THREADS"] = "3"
    assert fresh("import _tellusyn_field\n" + show, env) == (0, "3 False\n", "")

#!/bin/sh
# Which interpreter PYTHON names, for the Makefile:
#
#   sh tools/which_python.sh PYTHON
#
# PYTHON is a version X.Y (found through pyenv, or as pythonX.Y on the
# PATH), an interpreter's path, or a command on the PATH.  Prints
# "ok EXE X.Y" for a CPython that make can test (one with a pinned test
# environment, requirements/test-X.Y.txt), or else one line, from
# "make:", saying why not.  Run from the top of the source tree.
python=$1

# The versions make can test, oldest first, as "2.7, 3.8, ... and 3.13".
versions=$(ls requirements/test-*.txt 2>/dev/null | sed 's|.*/test-\(.*\)\.txt|\1|' | sort -t. -k1,1n -k2,2n)
tested=$(echo "$versions" | sed -n '1h; 1!H; ${x; s/\n/, /g; s/, \([^,]*\)$/ and \1/; p}')
untested() {
    echo "make: make tests tellusyn with CPython $tested, not with Python $1" \
         "(no requirements/test-$1.txt); 'pip install .' also builds it for CPythons" \
         "newer than $(echo "$versions" | tail -n 1)"
    exit 0
}
not_found() {
    echo "make: Python $python not found: install it with 'pyenv install $1'," \
         "or name it with 'make PYTHON=/path/to/python$2'"
    exit 0
}

case $python in
*/*) exe=$python ;;
[0-9]*.[0-9]*)
    version=$python
    [ -f "requirements/test-$version.txt" ] || untested "$version"
    exe=$(ls "$(pyenv root 2>/dev/null)"/versions/"$version".*/bin/python"$version" 2>/dev/null | head -n 1)
    [ -n "$exe" ] || exe=$(command -v "python$version" 2>/dev/null)
    [ -n "$exe" ] || not_found "$version" "$version" ;;
*) exe=$(command -v -- "$python" 2>/dev/null) || exe=$python ;;
esac

[ -e "$exe" ] || not_found X.Y X.Y
[ -d "$exe" ] && { echo "make: PYTHON=$python is a directory, not a Python interpreter"; exit 0; }
[ -f "$exe" ] && [ -x "$exe" ] || { echo "make: PYTHON=$python is not an executable file"; exit 0; }
found=$(timeout 60 "$exe" -c 'import platform, sys; print("%s %d.%d" % ((platform.python_implementation(),) + sys.version_info[:2]))' 2>/dev/null)
case $found in
"CPython "[0-9]*.[0-9]*) ;;
*) echo "make: PYTHON=$python is not a CPython interpreter"; exit 0 ;;
esac
version=${found#CPython }
[ -f "requirements/test-$version.txt" ] || untested "$version"
echo "ok $exe $version"

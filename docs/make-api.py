#!/usr/bin/python3
# Writes docs/api.md, the reference of the Python module zov: its docstring,
# then every function and class (their methods and properties) with its
# signature line and docstring, in the order of dir(), as the imported module
# gives them; then the submodule zov.dask, its docstring and those of the
# functions of its __all__, read from python/zov/dask.py itself (ast), so that
# the page is the same where Dask is not installed.  Usage: python3
# docs/make-api.py [OUT]  (default docs/api.md; zov importable, e.g.
# PYTHONPATH=build/release/python).  docs/check-api.sh
# (the test docs_api) writes it again and compares.
import ast
import inspect
import os
import sys

import zov


def doc(obj):
    return inspect.cleandoc(obj.__doc__ or "").rstrip()


def block(text):
    return "```\n%s\n```\n" % text if text else ""


def entries(owner):
    for name in sorted(vars(owner) if inspect.isclass(owner) else dir(owner)):
        if name.startswith("_") and name not in ("__init__",):
            continue
        obj = getattr(owner, name)
        if inspect.ismodule(obj):
            continue
        yield name, obj


def dask_part():
    path = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                        "python", "zov", "dask.py")
    with open(path) as f:
        tree = ast.parse(f.read())
    names = []
    for node in tree.body:
        if isinstance(node, ast.Assign) and any(getattr(t, "id", "") == "__all__"
                                                for t in node.targets):
            names = [e.value for e in node.value.elts]
    defs = {n.name: n for n in tree.body if isinstance(n, ast.FunctionDef)}
    lines = ["## The submodule zov.dask\n", block(inspect.cleandoc(ast.get_docstring(tree)))]
    for n in names:
        lines += ["### zov.dask.%s\n" % n, block(inspect.cleandoc(ast.get_docstring(defs[n])))]
    return lines


def main(out):
    lines = ["# The Python module zov\n",
             "Generated from the module's docstrings by `docs/make-api.py` (version %s); "
             "do not edit by hand.\n" % zov.__version__,
             block(doc(zov))]
    functions = [(n, o) for n, o in entries(zov) if callable(o) and not inspect.isclass(o)]
    classes = [(n, o) for n, o in entries(zov) if inspect.isclass(o)]
    values = [(n, o) for n, o in entries(zov) if not callable(o)]
    if values:
        lines.append("## Values\n")
        for n, o in values:
            lines.append("- `zov.%s` = `%r`" % (n, o))
        lines.append("")
    lines.append("## Functions\n")
    for n, o in functions:
        lines += ["### zov.%s\n" % n, block(doc(o))]
    lines.append("## Classes\n")
    for cn, c in classes:
        lines += ["### zov.%s\n" % cn, block(doc(c))]
        for n, o in entries(c):
            if isinstance(o, property):
                lines += ["#### %s.%s (property)\n" % (cn, n), block(doc(o))]
            elif callable(o) and not inspect.isclass(o):
                lines += ["#### %s.%s\n" % (cn, n), block(doc(o))]
    lines += dask_part()
    text = "\n".join(lines).rstrip() + "\n"
    with open(out, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else
         os.path.join(os.path.dirname(os.path.abspath(__file__)), "api.md"))

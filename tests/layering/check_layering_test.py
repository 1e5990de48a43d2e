#!/usr/bin/env python3
"""The layering check refuses what breaks the folder order, with the link declared in CMake or
not, and passes the project as it is.

    check_layering_test.py REPOSITORY_ROOT
"""
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(ROOT, "scripts", "check-layering")

LAYERS = "low\nmiddle side\nhigh\n"


def tree(layers=LAYERS, **folders):
    """A tree of folders under src/: name -> (DEPS, included header or None)."""
    base = tempfile.mkdtemp(prefix="velkaris-layering-")
    os.makedirs(os.path.join(base, "src"))
    with open(os.path.join(base, "src", "layers.txt"), "w", encoding="utf-8") as f:
        f.write(layers)
    for name, (deps, include) in folders.items():
        folder = os.path.join(base, "src", name)
        os.makedirs(folder)
        with open(os.path.join(folder, "CMakeLists.txt"), "w", encoding="utf-8") as f:
            f.write(f"velkaris_library(velkaris_{name}" + (" DEPS " + " ".join(deps) if deps else "") + ")\n")
        with open(os.path.join(folder, f"{name.capitalize()}.h"), "w", encoding="utf-8") as f:
            f.write("#pragma once\n" + (f'#include "{include}"\n' if include else ""))
    return base


def run(base):
    result = subprocess.run([sys.executable, CHECK, base], capture_output=True, text=True, timeout=120)
    return result.returncode, result.stdout + result.stderr


CLEAN = dict(low=([], None), middle=(["velkaris_low"], "low/Low.h"), side=([], None),
             high=(["velkaris_middle"], "middle/Middle.h"))

# (what, tree, exit code, a text the report must hold)
CASES = [
    ("links and includes downwards", CLEAN, 0, "links follow src/layers.txt"),
    ("an upward link declared with its include",
     dict(CLEAN, low=(["velkaris_high"], "high/High.h")), 1,
     "src/low/CMakeLists.txt: links src/high, which is on a higher layer"),
    ("a link within one layer", dict(CLEAN, side=(["velkaris_middle"], "middle/Middle.h")), 1,
     "src/side/CMakeLists.txt: links src/middle, which is on its own layer"),
    ("an include without its link", dict(CLEAN, side=([], "low/Low.h")), 1,
     'src/side includes "low/Low.h" of src/low'),
    ("a folder without a layer", dict(CLEAN, extra=([], None)), 1, "src/extra: missing from src/layers.txt"),
]


# Coroutines holding a tab across awaits: (what, a declaration in src/low/Low.h, whether it is
# refused). A refusal names the file and the line the declaration starts on (2, after "#pragma once").
TAB_REF_CASES = [
    ("a coroutine taking a tab by pointer", "QCoro::Task<> CloseAsync(MainWindow::WorkTab* tab);", True),
    ("a coroutine taking a tab by reference, over lines",
     "QCoro::Task<std::optional<QString>> RecordAsync(int first,\n    const WorkTab& tab);", True),
    ("a stored coroutine taking a tab", "std::function<QCoro::Task<>(MainWindow::WorkTab*)> Closed;", True),
    ("a pointer to a member coroutine", "QCoro::Task<> (MainWindow::*operation)(WorkTab*) = nullptr;", True),
    ("a lambda coroutine", "auto close = [](MainWindow::WorkTab* tab) -> QCoro::Task<> { co_return; };", True),
    ("a coroutine taking a TabRef", "QCoro::Task<> CloseAsync(TabRef tab);", False),
    ("a synchronous function", "void Select(MainWindow::WorkTab* tab);", False),
    ("a coroutine returning a tab", "QCoro::Task<MainWindow::WorkTab*> OpenAsync(QString path);", False),
    ("a declaration in a comment", "// QCoro::Task<> CloseAsync(MainWindow::WorkTab* tab);", False),
]


def main():
    failures = []
    for what, declaration, refused in TAB_REF_CASES:
        base = tree(**CLEAN)
        try:
            with open(os.path.join(base, "src", "low", "Low.h"), "a", encoding="utf-8") as f:
                f.write(declaration + "\n")
            got, report = run(base)
        finally:
            shutil.rmtree(base)
        wanted = os.path.join("src", "low", "Low.h") + ":2:"
        if (got, wanted in report) != ((1, True) if refused else (0, False)):
            failures.append(f"{what}: exit {got} (refused wanted: {refused}), report:\n{report}")

    for what, folders, code, text in CASES:
        base = tree(**folders)
        try:
            got, report = run(base)
        finally:
            shutil.rmtree(base)
        if got != code or text not in report:
            failures.append(f"{what}: exit {got} (wanted {code}), report:\n{report}")

    # The project itself passes; its text model declaring and including the document files,
    # a folder above it, does not.
    base = tempfile.mkdtemp(prefix="velkaris-layering-")
    try:
        shutil.copytree(os.path.join(ROOT, "src"), os.path.join(base, "src"))
        got, report = run(base)
        if got != 0:
            failures.append(f"the project: exit {got}, report:\n{report}")
        model = os.path.join(base, "src", "textedit", "document")
        with open(os.path.join(model, "CMakeLists.txt"), "a", encoding="utf-8") as f:
            f.write("target_link_libraries(velkaris_textedit_document PUBLIC velkaris_documents)\n")
        with open(os.path.join(model, "UpwardInclude.h"), "w", encoding="utf-8") as f:
            f.write('#pragma once\n#include "documents/FileStamp.h"\n')
        got, report = run(base)
        wanted = "src/textedit/document/CMakeLists.txt: links src/documents, which is on a higher layer"
        if got != 1 or wanted not in report:
            failures.append(f"the text model linking the document files: exit {got}, report:\n{report}")
    finally:
        shutil.rmtree(base)

    for failure in failures:
        print("FAIL " + failure)
    print(f"{len(CASES) + len(TAB_REF_CASES) + 2 - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

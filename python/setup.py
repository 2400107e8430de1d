"""Builds burgspec._engine from the engine's own sources in ../engine and the
kernels in ../signal, with the floating-point contract of the Octave modules:
no contraction into fused multiply-adds, no fast-math, no -march (every
instruction-set path is compiled in and chosen at run time)."""

import os
import re
import sysconfig

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

here = os.path.dirname(os.path.abspath(__file__))
top = os.path.dirname(here)


def listed(path):
    """The lines of one of the tree's build-input files, comments dropped."""
    with open(os.path.join(top, path)) as lines:
        return [line.strip() for line in lines if line.strip() and not line.startswith("#")]


# The engine's sources and the floating-point contract, from the files every
# build of the engine reads.
engine = listed(os.path.join("engine", "engine_sources.txt"))
contract = {key: value.split() for key, value in
            (line.split(":", 1) for line in listed(os.path.join("signal", "strict_fp_flags.txt")))}

# Flags from the interpreter's build or the environment that change results.
for name in ("CFLAGS", "CXXFLAGS", "CPPFLAGS"):
    flags = " ".join(filter(None, [sysconfig.get_config_var(name), os.environ.get(name)]))
    refused = [re.escape(flag) for flag in contract["refused"]] + ["-march=native"]
    unsafe = re.search("|".join(refused), flags)
    if unsafe:
        raise SystemExit(f"{name} holds '{unsafe.group(0)}', which changes floating-point results; remove it")

extension = Pybind11Extension(
    "burgspec._engine",
    # Relative to this file: setuptools places each object under its build
    # directory by the source's path.
    [os.path.join("src", "burgspec", "_engine.cpp")] + [os.path.join("..", f) for f in engine],
    include_dirs=[top, os.path.join(top, "engine")],
    # The engine is compiled into the extension itself.
    define_macros=[("MEM_ENGINE_STATIC", None)],
    cxx_std=17,
    extra_compile_args=contract["gnu"] + ["-Wall", "-Wextra"],
)

# The engine's units compile side by side, one per core (NPY_NUM_BUILD_JOBS
# sets another count): one after another they took over a minute.
with ParallelCompile("NPY_NUM_BUILD_JOBS"):
    setup(ext_modules=[extension], cmdclass={"build_ext": build_ext})

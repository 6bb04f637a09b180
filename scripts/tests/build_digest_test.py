#!/usr/bin/env python3
"""Checks of scripts/build-digest on a small CMake project built with Ninja: the digest of a
program follows exactly what it is built from, in any folder, cold or built, with or without its
cache."""
import os
import shutil
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build-digest")

PROJECT = {
    "CMakeLists.txt": """cmake_minimum_required(VERSION 3.20)
project(digest_check CXX)
# A source written by the build, as the embedded texts are.
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/made.cpp
                   COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/made.in
                           ${CMAKE_CURRENT_BINARY_DIR}/made.cpp
                   DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/made.in)
add_library(shared STATIC shared.cpp ${CMAKE_CURRENT_BINARY_DIR}/made.cpp)
target_include_directories(shared PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
add_executable(first first.cpp)
target_link_libraries(first PRIVATE shared)
add_executable(second second.cpp)
target_include_directories(second PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
""",
    "shared.hpp": "int shared();\nint made();\n",
    "shared.cpp": '#include "shared.hpp"\nint shared() { return 1; }\n',
    "made.hpp": "#define MADE 2\n",
    "made.in": '#include "made.hpp"\nint made() { return MADE; }\n',
    "first.cpp": '#include "shared.hpp"\nint main() { return shared() + made(); }\n',
    "second.hpp": "#define SECOND 0\n",
    "second.cpp": '#include "second.hpp"\n#include <vector>\nint main() { return SECOND; }\n',
    "corpus/one": "input\n",
}


class BuildDigestTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.folder)

    def project(self, name):
        root = os.path.join(self.folder, name)
        for path, text in PROJECT.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        subprocess.run(["cmake", "-S", root, "-B", os.path.join(root, "build"), "-G", "Ninja"], check=True,
                       capture_output=True)
        return root

    def digests(self, root, cache=None):
        command = [SCRIPT, os.path.join(root, "build"), root, "--jobs", "2",
                   "first=" + os.path.join(root, "corpus"), "second"]
        if cache:
            command += ["--cache", cache]
        done = subprocess.run(command, check=True, capture_output=True, text=True, cwd=root)
        return dict(line.split() for line in done.stdout.splitlines())

    def edit(self, root, path, text):
        with open(os.path.join(root, path), "a") as f:
            f.write(text)

    def test_one_commit_in_two_folders_cold_or_built_has_one_digest(self):
        a = self.project("a")
        b = self.project("clone-elsewhere")
        cold = self.digests(a)
        self.assertEqual(set(cold), {"first", "second"})
        self.assertEqual(cold, self.digests(b))
        # The step that writes made.cpp ran alone for the listing; the library was not built.
        self.assertTrue(os.path.exists(os.path.join(a, "build", "made.cpp")))
        self.assertFalse(os.path.exists(os.path.join(a, "build", "libshared.a")))
        subprocess.run(["ninja", "-C", os.path.join(b, "build")], check=True, capture_output=True)
        self.assertEqual(cold, self.digests(b))

    def test_a_program_changes_with_what_it_is_built_from_and_only_then(self):
        root = self.project("p")
        cache = os.path.join(self.folder, "cache.json")
        before = self.digests(root, cache)
        self.assertEqual(before, self.digests(root, cache))
        self.assertEqual(before, self.digests(root))
        cases = [
            ("a header of a library it links", "shared.hpp", "int more();\n", {"first"}),
            ("a header only a written source reads", "made.hpp", "#define MORE 3\n", {"first"}),
            ("the written source's input", "made.in", "int again() { return 4; }\n", {"first"}),
            ("the program's own source", "second.cpp", "// a comment still counts\n", {"second"}),
            ("a file handed with the target", "corpus/one", "more input\n", {"first"}),
            ("the build's own description", "CMakeLists.txt", "target_compile_definitions(second PRIVATE X=1)\n",
             {"second"}),
        ]
        for what, path, text, changed in cases:
            with self.subTest(what):
                self.edit(root, path, text)
                if path == "CMakeLists.txt":
                    subprocess.run(["cmake", os.path.join(root, "build")], check=True, capture_output=True)
                # made.cpp, written by the first listing, is now older than made.in: the edit
                # still counts.
                after = self.digests(root, cache)
                self.assertEqual({t for t in after if after[t] != before[t]}, changed)
                self.assertEqual(after, self.digests(root))
                before = after

    def test_a_compile_that_cannot_be_listed_is_an_error(self):
        root = self.project("broken")
        self.edit(root, "second.cpp", '#include "nowhere.hpp"\n')
        done = subprocess.run([SCRIPT, os.path.join(root, "build"), root, "second"], capture_output=True, text=True)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("cannot list what this compile reads", done.stderr)
        self.assertEqual(done.stdout, "")


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""Checks of cmake/unity_groups.py: which sources it lets share a unity group."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
import unity_groups  # noqa: E402


class UnityGroupsTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.count = 0

    def tearDown(self):
        self.folder.cleanup()

    def source(self, text):
        self.count += 1
        path = os.path.join(self.folder.name, f'source_{self.count}.cpp')
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)
        return unity_groups.Source(path)

    def together(self, a, b):
        return len(unity_groups.groups_of([self.source(a), self.source(b)], 8)) == 1

    def test_which_pairs_share_a_group(self):
        cases = [
            # (what, first source, second source, may they share a group)
            ('unrelated own names', 'namespace {\nint twice(int x) { return 2 * x; }\n}\n',
             'namespace {\nint thrice(int x) { return 3 * x; }\n}\n', True),
            ('one own function name in both', 'namespace {\nint scale(int x) { return 2 * x; }\n}\n',
             'namespace {\nlong scale(long x) { return 3 * x; }\n}\n', False),
            ('an own function mentioned by the other', 'namespace {\nint scale(int x) { return 2 * x; }\n}\n',
             'namespace a {\nint scale(long x);\nint f() { return scale(1); }\n}\n', False),
            ('a static function mentioned by the other', 'static int scale(int x) { return x; }\n',
             'int g() { return scale(2); }\n', False),
            ('a public function mentioned by the other', 'namespace a {\nint scale(int x) { return x; }\n}\n',
             'namespace a {\nint scale(int x);\nint f() { return scale(1); }\n}\n', True),
            ('one own constant in both', 'namespace {\nconst Period kPeriod{{2025, 1}, {2025, 6}};\n}\n',
             'namespace {\nconst json kPeriod = 1;\n}\n', False),
            ('one own type in both', 'namespace {\nstruct Row { int a; };\n}\n',
             'namespace {\nstruct Row { long b; };\n}\n', False),
            ('the same alias in both', 'namespace {\nusing json = nlohmann::json;\nint a;\n}\n',
             'namespace {\nusing json = nlohmann::json;\nint b;\n}\n', True),
            ('an alias and a using-declaration of one name', 'namespace {\nusing json = nlohmann::json;\n}\n',
             'namespace {\nusing nlohmann::json;\n}\n', False),
            ('different namespace directives', 'using namespace tallyhand;\nint a() { return 1; }\n',
             'int b() { return 2; }\n', False),
            ('a macro', '#define TWICE(x) (2 * (x))\nint a() { return TWICE(1); }\n', 'int b() { return 2; }\n', False),
            ('a GLib header', '#include <glib.h>\nint a() { return 1; }\n', 'int b() { return 2; }\n', False),
            ('names in comments and strings only', 'namespace {\nint scale(int x) { return x; }\n}\n',
             '// scale\nconst char* kText = "scale";\n', True),
            ('a function with a braced default argument',
             'namespace {\nint scale(Options o = {}) { return o.n; }\n}\n', 'int f() { return scale(); }\n', False),
        ]
        for what, a, b, expected in cases:
            with self.subTest(what):
                self.assertEqual(self.together(a, b), expected)

    def test_groups_hold_at_most_the_given_number(self):
        sources = [self.source(f'namespace {{\nint f{i}() {{ return {i}; }}\n}}\n') for i in range(10)]
        groups = unity_groups.groups_of(sources, 4)
        self.assertEqual([len(g) for g in groups], [4, 4, 2])


if __name__ == '__main__':
    unittest.main()

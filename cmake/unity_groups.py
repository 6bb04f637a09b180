#!/usr/bin/env python3
"""Groups each target's C++ sources for a unity build (several sources compiled as one).

Input (argv[1]): lines "TARGET<TAB>SOURCE DIR<TAB>SOURCE", one per source of a target.
Output (argv[2]): CMake commands that put the sources into groups of at most MAX_FILES (argv[3])
and switch the unity build on for each target with a group.

Sources share a group only when joining them cannot change what a name means in any of them:
- a function that one source declares for itself at namespace scope (in an unnamed namespace, or
  `static`) is not even mentioned by another source of the group: a call there could otherwise be
  bound to it, silently when the signatures differ;
- the other names a source declares for itself (types, variables, aliases) are not declared by
  another source of the group, unless both declare the same alias: two declarations of one name
  that is not a function cannot be told apart from a redefinition;
- the sources of a group have the same namespace directives (`using namespace ...` at namespace
  scope), which in a unity source reach every source after them;
- a source that defines macros, or includes C headers known to define common names as macros
  (GLib, GTK, WebKit, GMime, libsecret, Tesseract and Leptonica), is compiled alone.
The rest of the project's names are its own, declared once in a header, so sharing them is sound.
"""
import re
import sys
from collections import defaultdict

ALONE_INCLUDES = re.compile(r'^#\s*include\s*[<"](gio/|gtk/|gdk/|glib|webkit2/|gmime/|libsecret/|tesseract/|leptonica/|X11/)')
IDENTIFIER = re.compile(r'[A-Za-z_]\w*')
# Declarations whose name a pattern finds: types, aliases, using-declarations, namespace aliases.
DECLARATIONS = [re.compile(p) for p in (
    r'(?:struct|class|enum(?:\s+class)?|union|concept)\s+(?:\[\[[^\]]*\]\]\s*)?([A-Za-z_]\w*)',
    r'using\s+([A-Za-z_]\w*)\s*=',
    r'using\s+(?:typename\s+)?[\w:]*::([A-Za-z_]\w*)\s*;',
    r'namespace\s+([A-Za-z_]\w*)\s*=',
)]


def strip_comments_and_strings(text):
    """The text with comments removed and string and character literals emptied."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            j = text.find('\n', i)
            i = n if j < 0 else j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            i = n if j < 0 else j + 2
        elif c == 'R' and text.startswith('R"', i):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(')' + m.group(1) + '"', i)
            i = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""')
        elif c in '"\'':
            # A digit separator (1'000) is not a character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum():
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == '\\' else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def declared_name(line):
    """The name a namespace-scope declaration starting on `line` declares, or None."""
    line = line.strip()
    for prefix in ('static ', 'inline ', 'constexpr ', 'consteval ', 'constinit ', 'const ', 'extern ', '[[nodiscard]] ',
                   '[[maybe_unused]] ', 'thread_local '):
        while line.startswith(prefix):
            line = line[len(prefix):]
    for pattern in DECLARATIONS:
        m = pattern.match(line)
        if m:
            return m.group(1)
    m = re.search(r'\boperator\b', line)
    if m and '(' in line[m.end():]:
        return 'operator'
    paren = line.find('(')
    equal = line.find('=')
    if paren >= 0 and (equal < 0 or paren < equal):
        m = re.search(r'([A-Za-z_]\w*)\s*(?:<[^()]*>)?\s*$', line[:paren])
        return m.group(1) if m else None
    m = re.search(r'([A-Za-z_]\w*)\s*(?:\[[^\]]*\])?\s*(?:=|\{|;|$)', line)
    return m.group(1) if m else None


class Source:
    def __init__(self, path):
        self.path = path
        with open(path, encoding='utf-8', errors='replace') as f:
            raw = f.read()
        self.alone = any(ALONE_INCLUDES.match(line) or re.match(r'^\s*#\s*(define|undef)\b', line)
                         for line in raw.splitlines())
        text = strip_comments_and_strings(raw)
        self.tokens = set(IDENTIFIER.findall(text))
        self.functions = set()   # functions declared for this source alone
        self.names = {}          # its other names of its own: name -> alias text, or None
        self.directives = set()  # namespace directives at namespace scope
        self._scan(text)

    def _scan(self, text):
        # A stack of scopes: True for an unnamed namespace, False for a named one, None for any
        # other braces (functions, classes, initialisers).
        scopes = []
        statement = []  # the text of the namespace-scope statement being read
        i, n = 0, len(text)
        while i < n:
            c = text[i]
            at_namespace_scope = all(s is not None for s in scopes)
            if c == '#' and (i == 0 or text[i - 1] == '\n'):
                j = text.find('\n', i)
                while j > 0 and text[j - 1] == '\\':
                    j = text.find('\n', j + 1)
                i = n if j < 0 else j + 1
                continue
            if c == '{':
                head = ''.join(statement).strip()
                if at_namespace_scope and re.fullmatch(r'(inline\s+)?namespace(\s+[\w:]+)?', head):
                    scopes.append(not re.search(r'namespace\s+\w', head))
                else:
                    if at_namespace_scope and head:
                        self._declaration(head, scopes)
                    scopes.append(None)
                statement = []
            elif c == '}':
                if scopes:
                    scopes.pop()
                statement = []
            elif c == ';':
                if at_namespace_scope:
                    head = ''.join(statement).strip()
                    if head:
                        self._declaration(head, scopes)
                    statement = []
            elif at_namespace_scope:
                statement.append(c)
            i += 1

    def _declaration(self, head, scopes):
        head = re.sub(r'\s+', ' ', head)
        head = re.sub(r'^template ?<.*?> ?(?=[A-Za-z_\[])', '', head)
        m = re.match(r'using namespace ([\w:]+)', head)
        if m:
            self.directives.add(m.group(1) + ('@unnamed' if any(scopes) else ''))
            return
        if head.startswith(('extern "C"', 'TEST', 'BENCHMARK', 'static_assert', 'friend ')):
            return
        internal = any(scopes) or head.startswith('static ')
        if not internal:
            return
        name = declared_name(head)
        if not name:
            return
        alias = re.match(r'(using|namespace) ', head)
        if alias:
            self.names[name] = head
        elif self._is_function(head):
            self.functions.add(name)
        else:
            self.names[name] = None

    @staticmethod
    def _is_function(head):
        if re.match(r'(static )?(struct|class|enum|union|concept) ', head):
            return False
        paren = head.find('(')
        equal = head.find('=')
        return paren >= 0 and (equal < 0 or paren < equal)

    def clashes(self, other):
        if self.functions & other.tokens or other.functions & self.tokens:
            return True
        for name, text in self.names.items():
            if name in other.functions:
                return True
            if name in other.names and (text is None or other.names[name] != text):
                return True
        return False


def groups_of(sources, max_files):
    """Greedy grouping: each source joins the first open group it does not clash with."""
    groups = []
    for source in sources:
        if source.alone:
            continue
        for group in groups:
            if len(group) >= max_files or group[0].directives != source.directives:
                continue
            if any(source.clashes(other) for other in group):
                continue
            group.append(source)
            break
        else:
            groups.append([source])
    return [g for g in groups if len(g) > 1]


def main():
    listing, output, max_files = sys.argv[1], sys.argv[2], int(sys.argv[3])
    targets = defaultdict(list)
    directories = {}
    with open(listing, encoding='utf-8') as f:
        for line in f:
            target, directory, path = line.rstrip('\n').split('\t')
            targets[target].append(path)
            directories[target] = directory
    commands = []
    for target in sorted(targets):
        sources = [Source(path) for path in sorted(set(targets[target]))]
        groups = groups_of(sources, max_files)
        if not groups:
            continue
        commands.append(f'set_target_properties({target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)')
        # gcc spares the main source a warning about classes with members of unnamed-namespace
        # types; in a unity source every grouped source is an included file. gcc 12 also takes
        # the frames of Boost.Asio's coroutines, once inlined across a larger source, for memory
        # freed by the wrong operator (they are allocated and freed by the frame's own pair).
        commands.append(f'target_compile_options({target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage> '
                        f'$<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>)')
        for number, group in enumerate(groups):
            files = ' '.join(f'"{s.path}"' for s in group)
            commands.append(f'set_source_files_properties({files} TARGET_DIRECTORY {target} '
                            f'PROPERTIES UNITY_GROUP "g{number}")')
    with open(output, 'w', encoding='utf-8') as f:
        f.write('\n'.join(commands) + '\n')


if __name__ == '__main__':
    main()

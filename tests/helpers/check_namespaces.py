#!/usr/bin/env python3
"""Checks the one namespace style of the tests and benchmarks.

    check_namespaces.py ROOT        every C++ file below ROOT/tests and ROOT/bench
    check_namespaces.py FILE...     the named files (ROOT is the current folder)
    check_namespaces.py --self-test the checker against its table of cases

The style (also in the README, "C++ namespaces"):
  - Everything sits in the project namespace: rc::test under tests/, rc::bench
    under bench/, written `namespace rc::test {` and opened after the includes.
  - A test file (a .cpp with no header of the same name beside it) keeps all of
    it, fixtures, helpers and TESTs, in one anonymous namespace inside that.
  - A shared helper (a header, or the .cpp of one) declares what other files use
    directly in the project namespace; a .cpp keeps its own pieces in an
    anonymous namespace inside it. Only tests/helpers/ may group a helper's
    functions in a named namespace inside (rc::test::host).
  - At file scope stand only what must: main, extern "C" declarations, the
    replaced operator new/delete, and forward declarations of library classes
    (`namespace rc { class Node; }`).
  - No `using namespace`, no other named namespace.
Each departure prints as FILE:LINE: what; the exit status is 1 when any does.
"""
import os
import re
import sys

PROJECT = {"tests": "rc::test", "bench": "rc::bench"}
SOURCE_SUFFIXES = (".cpp", ".cc", ".h", ".hpp")
HEADER_SUFFIXES = (".h", ".hpp")


def _past_block_comment(text, i, line):
    """The index after the block comment that starts at i, and the line there."""
    end = text.find("*/", i + 2)
    end = len(text) if end < 0 else end + 2
    return end, line + text.count("\n", i, end)


def tokenize(text):
    """Yields (kind, value, line): kind is 'id', 'str', 'pp', 'punct'.
    Comments are dropped; string, character and raw string literals become one
    'str' token; a preprocessor line (with its continuations) one 'pp' token."""
    i, n, line = 0, len(text), 1
    at_line_start = True
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
            at_line_start = True
            continue
        if c in " \t\r\f\v":
            i += 1
            continue
        if c == "#" and at_line_start:
            start, start_line = i, line
            while i < n and text[i] != "\n":
                if text.startswith("/*", i):
                    i, line = _past_block_comment(text, i, line)
                    continue
                if text.startswith("//", i):
                    while i < n and text[i] != "\n":
                        i += 1
                    break
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    line += 1
                    i += 2
                    continue
                i += 1
            yield ("pp", text[start:i], start_line)
            continue
        at_line_start = False
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
            continue
        if text.startswith("/*", i):
            i, line = _past_block_comment(text, i, line)
            continue
        m = re.match(r'(?:u8|u|U|L)?R"([^()\\ \t\n]{0,16})\(', text[i:i + 24])
        if m:
            close = ")" + m.group(1) + '"'
            end = text.find(close, i + m.end())
            end = n if end < 0 else end + len(close)
            start_line = line
            line += text.count("\n", i, end)
            i = end
            yield ("str", "R", start_line)
            continue
        if c.isalpha() or c == "_":
            j = i + 1
            while j < n and (text[j].isalnum() or text[j] == "_"):
                j += 1
            word = text[i:j]
            if j < n and text[j] in "\"'" and word in ("u8", "u", "U", "L"):
                i = j  # an encoding prefix: the literal follows
                continue
            yield ("id", word, line)
            i = j
            continue
        if c.isdigit() or (c == "." and i + 1 < n and text[i + 1].isdigit()):
            j = i + 1
            while j < n and (text[j].isalnum() or text[j] in "_.'" or
                             (text[j] in "+-" and text[j - 1] in "eEpP")):
                j += 1
            yield ("id", text[i:j], line)
            i = j
            continue
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            yield ("str", text[i + 1:j], line)
            i = j + 1
            continue
        if text.startswith("::", i):
            yield ("punct", "::", line)
            i += 2
            continue
        yield ("punct", c, line)
        i += 1


class Checker:
    def __init__(self, path, text, rel):
        self.path = path
        self.toks = list(tokenize(text))
        self.pos = 0
        self.errors = []
        parts = rel.replace(os.sep, "/").split("/")
        self.project = PROJECT.get(parts[0], "rc::test")
        self.in_helpers = parts[:2] == ["tests", "helpers"]
        self.header = path.endswith(HEADER_SUFFIXES)
        stem = os.path.splitext(path)[0]
        self.shared = self.header or any(os.path.exists(stem + s) for s in HEADER_SUFFIXES)

    def error(self, line, what):
        self.errors.append((line, what))

    def peek(self, k=0):
        p = self.pos + k
        return self.toks[p] if p < len(self.toks) else ("eof", "", 0)

    def skip_group(self):
        """At an opening bracket: moves past its matching close."""
        depth = 0
        while self.pos < len(self.toks):
            kind, v, line = self.toks[self.pos]
            self.pos += 1
            if kind == "pp" and v.lstrip("# \t").startswith("include"):
                pass
            elif kind == "punct" and v in "([{":
                depth += 1
            elif kind == "punct" and v in ")]}":
                depth -= 1
                if depth == 0:
                    return

    def declaration(self):
        """Reads one declaration or definition; returns its tokens (bodies left out)."""
        words = []
        while self.pos < len(self.toks):
            kind, v, line = self.peek()
            if kind == "pp":
                self.pos += 1
                continue
            if kind == "punct" and v == ";":
                self.pos += 1
                return words
            if kind == "punct" and v == "}":
                return words  # the end of the enclosing scope
            if kind == "punct" and v in "([":
                words.append(("punct", "(" if v == "(" else "[", line))
                words.append(("punct", ")" if v == "(" else "]", line))
                self.skip_group()
                continue
            if kind == "punct" and v == "{":
                before = words[-1][1] if words else ""
                self.skip_group()
                if before in (")", "}", "const", "override", "final", "noexcept", "mutable", "try"):
                    return words  # a function body ends the definition
                words.append(("punct", "{}", line))
                continue
            words.append((kind, v, line))
            self.pos += 1
        return words

    def scope(self, kind, name=""):
        """Reads the contents of a scope up to its closing brace (or the file's end)."""
        while self.pos < len(self.toks):
            tkind, v, line = self.peek()
            if tkind == "pp":
                if kind != "extern_c" and kind != "global" and re.match(r"#\s*include\b", v):
                    self.error(line, "#include inside namespace %s" % (name or "{}"))
                self.pos += 1
                continue
            if tkind == "punct" and v == "}":
                self.pos += 1
                return
            if tkind == "punct" and v == ";":
                self.pos += 1
                continue
            if tkind == "id" and v == "inline" and self.peek(1)[1] == "namespace":
                self.pos += 1
                continue
            if tkind == "id" and v == "namespace":
                self.namespace(kind, line)
                continue
            if tkind == "id" and v == "extern" and self.peek(1)[0] == "str" and self.peek(1)[1] == "C":
                self.pos += 2
                if self.peek()[1] == "{":
                    self.pos += 1
                    self.scope("extern_c")
                else:
                    self.declaration()
                continue
            start = self.pos
            words = self.declaration()
            if self.pos == start:  # nothing read: a stray token
                self.pos += 1
            if not words:
                continue
            self.judge(kind, name, words)

    def judge(self, kind, name, words):
        line = words[0][2]
        values = [w[1] for w in words]
        if "using" in values and "namespace" in values[values.index("using"):][:2]:
            return  # reported by the scan for `using namespace`
        if kind == "global":
            if len(values) == 2 and values[0] in ("class", "struct"):
                return  # a forward declaration of a C or library type
            if values[:1] == ["extern"] and "(" not in values and "{}" not in values:
                return  # a C library's global, as `extern char** environ`
            if self.is_main(values) or "operator" in values and any(
                    v in ("new", "delete") for v in values[values.index("operator") + 1:][:1]):
                return
            self.error(line, "%s outside namespace %s" % (self.what(values), self.project))
        elif kind == "forward":
            if not (len(values) == 2 and values[0] in ("class", "struct")):
                self.error(line, "namespace %s holds more than forward declarations of its classes; "
                           "test code goes in namespace %s" % (name, self.project))
        elif kind == "project" and not self.shared:
            self.error(line, "%s in namespace %s outside the anonymous namespace "
                       "(a test file keeps all of its own in one anonymous namespace)"
                       % (self.what(values), self.project))

    @staticmethod
    def is_main(values):
        return "main" in values and values.index("main") + 1 < len(values) and \
            values[values.index("main") + 1] == "("

    @staticmethod
    def what(values):
        """The declaration's first words, as "`static int count`"."""
        shown = []
        for v in values:
            if v in ("(", "{}", "=", ";", "[", ":"):
                break
            if v not in (")", "]"):
                shown.append(v)
            if len(shown) == 3:
                break
        return "`%s`" % " ".join(shown).replace(" :: ", "::").replace(" ::", "::")

    def namespace(self, outer, line):
        self.pos += 1  # namespace
        parts = []
        while self.peek()[0] == "id" or self.peek()[1] == "::":
            parts.append(self.peek()[1])
            self.pos += 1
        name = "".join(parts)
        nxt = self.peek()[1]
        if nxt == "=":
            self.declaration()  # an alias: a declaration like any other
            if outer == "global":
                self.error(line, "namespace alias %s outside namespace %s" % (name, self.project))
            return
        if nxt != "{":
            self.declaration()
            return
        self.pos += 1
        if outer == "global":
            if name == self.project:
                self.scope("project", name)
            elif name.startswith(self.project + "::") and self.in_helpers and self.shared:
                self.scope("project", name)
            elif name in ("rc", "reel"):
                self.scope("forward", name)
            elif name == "":
                self.error(line, "anonymous namespace outside namespace %s" % self.project)
                self.scope("anon")
            else:
                self.error(line, "namespace %s: the tests' namespace is %s" % (name, self.project))
                self.scope("other", name)
        elif outer == "project":
            if name == "":
                if self.header:
                    self.error(line, "anonymous namespace in a header")
                self.scope("anon")
            elif self.in_helpers and self.shared:
                self.scope("project", self.project + "::" + name)
            else:
                self.error(line, "namespace %s inside %s: shared helpers sit in %s itself"
                           % (name, self.project, self.project))
                self.scope("other", name)
        else:
            if outer != "other":  # inside a namespace already reported: that one says it
                self.error(line, "namespace %s inside %s" % (name or "{}", "an anonymous namespace"
                                                             if outer == "anon" else outer))
            self.scope("other", name)

    def run(self):
        for i, (kind, v, line) in enumerate(self.toks):
            if kind == "id" and v == "using" and i + 1 < len(self.toks) and \
                    self.toks[i + 1][1] == "namespace":
                self.error(line, "using namespace")
        while self.pos < len(self.toks):
            self.scope("global")  # a stray closing brace ends one round
        return sorted(set(self.errors))


def check_file(path, rel):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    return Checker(path, text, rel).run()


def files_below(root):
    for top in PROJECT:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames.sort()
            for name in sorted(filenames):
                if name.endswith(SOURCE_SUFFIXES):
                    path = os.path.join(dirpath, name)
                    yield path, os.path.relpath(path, root)


# (file name, text, expected messages as "LINE: start of message"; none = clean)
CASES = [
    ("tests/a/GoodTest.cpp",
     '#include <x>\nnamespace rc::test {\nnamespace {\nTEST(A, B) {}\n}  // namespace\n'
     '}  // namespace rc::test\n', []),
    ("tests/a/MainTest.cpp",
     'namespace rc::test {\nnamespace {\nint f() { return 1; }\n}\n}\n'
     'int main() { return rc::test::f(); }\nextern "C" int hook(void) { return 0; }\n'
     'extern "C" {\nint other(void);\n}\nvoid* operator new(std::size_t n) { return 0; }\n', []),
    ("tests/a/GlobalTest.cpp", '#include <x>\nTEST(A, B) {\n}\n',
     ["2: `TEST` outside namespace rc::test"]),
    ("tests/a/AnonTest.cpp", 'namespace {\nint x;\n}\n',
     ["1: anonymous namespace outside"]),
    ("tests/a/AreaTest.cpp", 'namespace gltest {\nnamespace {\nint x;\n}\n}\n',
     ["1: namespace gltest: the tests' namespace is rc::test"]),
    ("tests/a/BareTest.cpp", 'namespace rc::test {\nstruct Fixture {\n  int x;\n};\n}\n',
     ["2: `struct Fixture` in namespace rc::test outside the anonymous namespace"]),
    ("tests/a/UsingTest.cpp",
     'namespace rc::test {\nnamespace {\nusing namespace std;\nvoid f() { using namespace rc; }\n}\n}\n',
     ["3: using namespace", "4: using namespace"]),
    ("tests/a/NestedTest.cpp",
     'namespace rc::test {\nnamespace {\nnamespace inner {\n}\n}\n}\n',
     ["3: namespace inner inside an anonymous namespace"]),
    ("tests/a/Shared.h",
     '#pragma once\nnamespace rc {\nclass Node;\n}\nnamespace rc::test {\nint f();\n'
     'namespace {\nint g;\n}\n}\n',
     ["7: anonymous namespace in a header"]),
    ("tests/a/Forward.h", 'namespace rc {\nint f();\n}\n',
     ["2: namespace rc holds more than forward declarations"]),
    ("tests/a/Include.h", 'namespace rc::test {\n#include "x.h"\n}\n',
     ["2: #include inside namespace rc::test"]),
    ("tests/a/Strings.h",
     'namespace rc::test {\nconst char* k = R"(\n}\nnamespace {\n)";\nconst char c = \'}\';\n'
     'const char* s = "namespace { }";\nint n = 1\'000;\n}\n', []),
    ("bench/a/ABench.cpp", 'namespace rc::test {\nnamespace {\n}\n}\n',
     ["1: namespace rc::test: the tests' namespace is rc::bench"]),
    ("tests/helpers/Host.h", 'namespace rc::test::host {\nvoid reset();\n}\n'
     'namespace rc::test {\nnamespace host {\nvoid calls();\n}\n}\n', []),
    ("tests/a/Host.h", 'namespace rc::test {\nnamespace host {\nvoid calls();\n}\n}\n',
     ["2: namespace host inside rc::test: shared helpers sit in rc::test itself"]),
]


def self_test():
    failed = 0
    for rel, text, expected in CASES:
        got = ["%d: %s" % e for e in Checker(rel, text, rel).run()]
        ok = len(got) == len(expected) and all(g.startswith(e) for g, e in zip(got, expected))
        if not ok:
            failed += 1
            print("self-test %s: expected %s, got %s" % (rel, expected, got))
    print("%d passed, %d failed" % (len(CASES) - failed, failed))
    return 1 if failed else 0


def main(argv):
    if argv == ["--self-test"]:
        return self_test()
    if len(argv) == 1 and os.path.isdir(argv[0]):
        root = argv[0]
        items = list(files_below(root))
    elif argv:
        root = "."
        items = [(p, os.path.relpath(p, root)) for p in argv]
    else:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    bad = 0
    for path, rel in items:
        for line, what in check_file(path, rel):
            print("%s:%d: %s" % (rel, line, what))
            bad += 1
    print("%d files checked, %d departures from the tests' namespace style" % (len(items), bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

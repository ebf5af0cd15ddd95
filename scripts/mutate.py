#!/usr/bin/env python3
"""Mechanical mutants: every mutant of every line of the product, made by the
standard operators of the common mutation tools (Mull, PIT, Stryker), and a
runner that plants a seeded sample of them one at a time and runs the suite.
Where scripts/mutants.py plants the faults its authors chose, this plants
faults nobody chose.

    scripts/mutate.py --list                    every mutant, nothing run
    scripts/mutate.py --sample 200 --seed 1     a sample, spread over the folders
    scripts/mutate.py --changed main            every mutant of the lines changed since main
    scripts/mutate.py --ids ID...               these mutants (ids as --list gives them)
    scripts/mutate.py --survivors FILE...       the survivors of results files, again
    scripts/mutate.py --survivors F --tests RE  ... judged only by the tests whose names match
    scripts/mutate.py ... --sanitizers --build DIR   judged as CI's AddressSanitizer pass judges
    scripts/mutate.py ... --shard 2/3           the second third (runs side by side, a tree each)
    scripts/mutate.py --report [FILE...]        the numbers of results files

The operators: relational (< <= > >= == !=), arithmetic (+ - * / %), bitwise
and shift operators swapped, && and || swapped, compound assignments and
++/-- swapped; a condition negated or made always true or false; a numeric
constant made n+1, n-1 or 0; a call, assignment or increment that is a
statement of its own removed; a returned value replaced (false/true, 0,
nullptr, {}; undefined in JavaScript); a boolean literal flipped; unary
minus, ! and ~ removed. C++ is read by libclang (Debian's python3-clang),
with each file's own compile command, rather than by a lexer: it gives the
operators the compiler sees (no template bracket taken for a comparison, no
overloaded << on a stream swapped, no pointer difference made a sum), which
expression is a statement of its own, and the type of every return, so that
few mutants are stillborn. The page's script is read by acorn
(scripts/mutate-js.cjs, Debian's node-acorn). Comments, strings,
preprocessor lines and static_asserts carry no mutant.

A mutant's id is its file, a hash of its line's text, its operator and its
number among the same operator on lines of the same text: it stays the same
when other lines move. The runner builds in build-mutants/ (the preset
"mutants"; the page in build-mutants/page/), plants each mutant alone,
builds incrementally (a mutant that does not build is stillborn, not
killed), runs the GoogleTest suite and the install test as ctest would,
jobs at a time: first the tests that killed mutants of the same file
before, then those of test files named after the file or its folders, then
the rest, each group cheapest first, stopping at the first failure
(confirmed by running that test again); then, for code that is in the
page (compiled into it, or into a tool its build runs), the page's test,
stopped at its first failure. A test that runs past its limit
(five times its time without the mutant) has met a hang: the mutant is
killed by a timeout. The source is restored after each mutant, on Ctrl+C and
SIGTERM, and at the next start after anything harder. Results go to
build-mutants/mutate-results.tsv, a line a mutant; a run started again goes
on where it stopped, for the same tree. The kill rate leaves out the
mutants listed in tests/equivalent-mutants.txt.
"""

import argparse
import hashlib
import json
import multiprocessing
import os
import random
import re
import shlex
import signal
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PRODUCT_DIRS = ("shell", "wave", "motion", "measure", "platform")
EQUIVALENTS = os.path.join(ROOT, "tests", "equivalent-mutants.txt")
JS_HELPER = os.path.join(ROOT, "scripts", "mutate-js.cjs")
NODE_PATH = "/usr/share/nodejs"  # Debian's node modules: acorn

# --- The operators -------------------------------------------------------------

NAMES = {
    "<": "lt", "<=": "le", ">": "gt", ">=": "ge", "==": "eq", "!=": "ne",
    "+": "add", "-": "sub", "*": "mul", "/": "div", "%": "rem",
    "&": "and", "|": "or", "^": "xor", "<<": "shl", ">>": "shr", "&&": "land", "||": "lor",
    "++": "inc", "--": "dec",
}
SWAPS = {
    "<": ["<=", ">="], "<=": ["<", ">"], ">": [">=", "<="], ">=": [">", "<"], "==": ["!="], "!=": ["=="],
    "+": ["-"], "-": ["+"], "*": ["/"], "/": ["*"], "%": ["/"],
    "&": ["|"], "|": ["&"], "^": ["&"], "<<": [">>"], ">>": ["<<"], "&&": ["||"], "||": ["&&"],
}
CATEGORY = {}
for _ops, _cat in (("< <= > >= == !=", "relational"), ("+ - * / %", "arithmetic"), ("& | ^", "bitwise"),
                   ("<< >>", "shift"), ("&& ||", "logical")):
    for _op in _ops.split():
        CATEGORY[_op] = _cat
PUNCTUATORS = sorted(["<<=", ">>=", "<=>", "->*", "...", "<=", ">=", "==", "!=", "&&", "||", "<<", ">>", "++", "--",
                      "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "->", "::", ".*"]
                     + list("<>=!+-*/%&|^~?:;,.()[]{}"), key=len, reverse=True)

# --- Reading the source ---------------------------------------------------------


def rel(path):
    return os.path.relpath(os.path.abspath(path), ROOT)


def product_cxx():
    files = []
    for d in PRODUCT_DIRS:
        for base, dirs, names in os.walk(os.path.join(ROOT, d)):
            dirs.sort()
            files += [rel(os.path.join(base, n)) for n in sorted(names) if n.endswith((".cpp", ".h"))]
    return files


def page_files():
    """The page itself and the scripts inlined into it (not its tests)."""
    web = os.path.join(ROOT, "web")
    if not os.path.isdir(web):
        return []
    names = sorted(os.listdir(web))
    pages = [n for n in names if n.endswith(".html")]
    glue = "".join(open(os.path.join(web, n), encoding="utf-8").read() for n in pages + ["inline.py"]
                   if os.path.exists(os.path.join(web, n)))
    glue += open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8").read()
    scripts = [n for n in names if n.endswith((".js", ".mjs", ".cjs")) and ".test." not in n and n in glue]
    return ["web/" + n for n in pages + scripts]


def preprocessor_lines(data):
    """The byte ranges of preprocessor lines, continuations included."""
    ranges, pos = [], 0
    lines = data.split(b"\n")
    cont = False
    for line in lines:
        end = pos + len(line)
        if cont or line.lstrip().startswith(b"#"):
            ranges.append((pos, end))
            cont = line.rstrip().endswith(b"\\")
        pos = end + 1
    return ranges


def skip_space(data, i, end):
    """The first byte at or after i that is neither white space nor a comment."""
    while i < end:
        c = data[i:i + 1]
        if c in (b" ", b"\t", b"\n", b"\r", b"\f", b"\v"):
            i += 1
        elif data.startswith(b"//", i):
            j = data.find(b"\n", i)
            i = end if j < 0 else j
        elif data.startswith(b"/*", i):
            j = data.find(b"*/", i + 2)
            i = end if j < 0 else j + 2
        else:
            break
    return i


def punctuator_at(data, i):
    for p in PUNCTUATORS:
        if data.startswith(p.encode(), i):
            return p
    return None


def matching_paren(data, i, end):
    """The index of the ')' that closes the '(' at i (strings and comments skipped)."""
    depth = 0
    while i < end:
        i = skip_space(data, i, end)
        c = data[i:i + 1]
        if c in (b'"', b"'"):
            if data[max(0, i - 1):i] == b"R" and c == b'"':  # a raw string: R"d( ... )d"
                k = data.find(b"(", i)
                i = data.find(b")" + data[i + 1:k] + b'"', k) + k - i + 2
                continue
            i += 1
            while i < end and data[i:i + 1] != c:
                i += 2 if data[i:i + 1] == b"\\" else 1
            i += 1
            continue
        if c == b"(":
            depth += 1
        elif c == b")":
            depth -= 1
            if depth == 0:
                return i
        i += 1
    return -1


def top_level_semicolons(data, start, end):
    out, depth, i = [], 0, start
    while i < end:
        i = skip_space(data, i, end)
        c = data[i:i + 1]
        if c in b"([{":
            depth += 1
        elif c in b")]}":
            depth -= 1
        elif c == b";" and depth == 0:
            out.append(i)
        elif c in (b'"', b"'"):
            i += 1
            while i < end and data[i:i + 1] != c:
                i += 2 if data[i:i + 1] == b"\\" else 1
        i += 1
    return out


def trim(data, start, end):
    start = skip_space(data, start, end)
    while end > start and data[end - 1:end] in (b" ", b"\t", b"\n", b"\r"):
        end -= 1
    return start, end


INT_RE = re.compile(rb"^(0[xX][0-9a-fA-F']+|0[bB][01']+|[0-9][0-9']*)([uUlLzZ]*)$")
FLOAT_RE = re.compile(rb"^([0-9]*\.[0-9]*(?:[eE][+-]?[0-9]+)?|[0-9]+[eE][+-]?[0-9]+)([fFlL]?)$")


def constant_mutants(text):
    """(code, replacement) for a numeric literal: n+1, n-1 and 0, each once, as literals."""
    out = []
    m = INT_RE.match(text)
    if m:
        digits, suffix = m.group(1).replace(b"'", b"").decode(), m.group(2).decode()
        if digits[:2] in ("0x", "0X"):
            v, fmt = int(digits, 16), (lambda x: digits[:2] + format(x, "X" if any(c.isupper() for c in digits[2:]) else "x"))
        elif digits[:2] in ("0b", "0B"):
            v, fmt = int(digits[2:], 2), (lambda x: digits[:2] + format(x, "b"))
        elif len(digits) > 1 and digits[0] == "0":
            v, fmt = int(digits, 8), (lambda x: "0" + format(x, "o") if x else "0")
        else:
            v, fmt = int(digits), str
        values = [("const+1", v + 1)] + ([("const-1", v - 1)] if v >= 1 else []) + ([("const0", 0)] if v > 1 else [])
        return [(code, fmt(x) + suffix) for code, x in values]
    m = FLOAT_RE.match(text)
    if m:
        v, suffix = float(m.group(1)), m.group(2).decode()
        values = [("const+1", v + 1)] + ([("const-1", v - 1)] if v >= 1 else []) + ([("const0", 0.0)] if v != 0 and v != 1 else [])
        for code, x in values:
            s = repr(x)
            if "e" not in s and "." not in s:
                s += ".0"
            out.append((code, s + suffix))
    return out


# --- C++ through libclang ---------------------------------------------------------

_cindex = None


def cindex():
    global _cindex
    if _cindex is None:
        try:
            import clang.cindex as ci
        except ImportError:
            # Debian's bindings live in the system interpreter's packages.
            sys.path.append("/usr/lib/python3/dist-packages")
            try:
                import clang.cindex as ci
            except ImportError:
                sys.exit("mutate: libclang's Python bindings are missing: apt-get install python3-clang-14 "
                         "(scripts/deps.sh mutants)")
        _cindex = ci
    return _cindex


def clang_resource_dir():
    """libclang's own headers (stddef.h and the rest), for the version the bindings load."""
    version = str(cindex().conf.lib.clang_getClangVersion())
    m = re.search(r"version (\d+)", version)
    for base in ([f"/usr/lib/llvm-{m.group(1)}/lib/clang"] if m else []) + ["/usr/lib/clang"]:
        if os.path.isdir(base):
            subs = sorted(os.listdir(base))
            if subs:
                return os.path.join(base, subs[-1])
    return None


def clang_args(entry, extra):
    """A compile command's arguments for libclang: no output, no input, no dependency files."""
    args = entry.get("arguments") or shlex.split(entry["command"])
    out, skip = [], False
    src = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    for a in args[1:]:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ", "-mllvm"):
            skip = True
            continue
        if a in ("-c", "-MD", "-MMD") or os.path.realpath(os.path.join(entry["directory"], a)) == src:
            continue
        out.append(a)
    return out + extra


def _cxx_worker(job):
    """The mutation points of one translation unit: (includes, points)."""
    path, args = job
    ci = cindex()
    index = ci.Index.create()
    try:
        tu = index.parse(os.path.join(ROOT, path), args=args)
    except ci.TranslationUnitLoadError as e:
        return path, [], [], f"libclang could not read {path}: {e}"
    K = ci.CursorKind
    root_real = os.path.realpath(ROOT)
    product = {}  # file name -> (relative path, bytes, preprocessor ranges)

    def project_file(f):
        if f is None:
            return None
        name = f.name
        if name in product:
            return product[name]
        real = os.path.realpath(name)
        r = os.path.relpath(real, root_real)
        if r.startswith("..") or r.split(os.sep)[0] not in PRODUCT_DIRS:
            product[name] = None
            return None
        data = open(real, "rb").read()
        product[name] = (r, data, preprocessor_lines(data))
        return product[name]

    points = []

    def add(pf, start, end, category, code, replacement):
        r, data, pre = pf
        if start < 0 or end > len(data) or start > end:
            return
        if any(a <= start <= b for a, b in pre):
            return
        points.append((r, start, end, category, code, replacement))

    def ext(c):
        return c.extent.start.offset, c.extent.end.offset

    def same_file(c, pf):
        s, e = c.extent.start.file, c.extent.end.file
        return s is not None and e is not None and project_file(s) is pf and project_file(e) is pf

    def condition(pf, start, end):
        data = pf[1]
        start, end = trim(data, start, end)
        if start >= end:
            return
        text = data[start:end]
        if text in (b"true", b"false"):
            return
        add(pf, start, end, "condition", "cond-neg", "!(" + text.decode("utf-8", "replace") + ")")
        add(pf, start, end, "condition", "cond-true", "true")
        add(pf, start, end, "condition", "cond-false", "false")

    def header(pf, c, keyword):
        """The (start, end) inside the parentheses after the statement's keyword."""
        data = pf[1]
        s, e = ext(c)
        i = skip_space(data, s + len(keyword), e)
        if data.startswith(b"constexpr", i):
            return None
        if data[i:i + 1] != b"(":
            return None
        j = matching_paren(data, i, e)
        return (i + 1, j) if j > 0 else None

    def unwrap(c):
        while True:
            kids = list(c.get_children())
            if c.kind == K.UNEXPOSED_EXPR and len(kids) == 1 and ext(kids[0]) == ext(c):
                c = kids[0]
            elif c.kind in (K.CSTYLE_CAST_EXPR, K.CXX_STATIC_CAST_EXPR) and c.type.kind == ci.TypeKind.VOID and kids:
                c = kids[-1]
            elif c.kind == K.PAREN_EXPR and len(kids) == 1:
                c = kids[0]
            else:
                return c

    def statement(pf, c):
        """A call, assignment or increment standing as a statement: removed."""
        if not same_file(c, pf):
            return
        inner = unwrap(c)
        data = pf[1]
        s, e = ext(c)
        if data[skip_space(data, e, len(data)):][:1] != b";":
            return
        code = None
        if inner.kind == K.CALL_EXPR:
            code = "rm-assign" if inner.spelling.startswith("operator") and inner.spelling[8:].strip() in (
                "=", "+=", "-=", "*=", "/=", "|=", "&=", "^=", "<<=", ">>=", "%=") else "rm-call"
        elif inner.kind == K.BINARY_OPERATOR or inner.kind == K.COMPOUND_ASSIGNMENT_OPERATOR:
            kids = list(inner.get_children())
            if len(kids) == 2:
                op = punctuator_at(data, skip_space(data, ext(kids[0])[1], ext(kids[1])[0]))
                if op and op.endswith("=") and op not in ("==", "!=", "<=", ">="):
                    code = "rm-assign"
        elif inner.kind == K.UNARY_OPERATOR:
            t = data[s:e]
            if t.startswith((b"++", b"--")) or t.endswith((b"++", b"--")):
                code = "rm-update"
        if code:
            add(pf, s, e, "statement", code, "")

    def returned(pf, c, result):
        kids = list(c.get_children())
        if not kids or not same_file(kids[0], pf):
            return
        e = kids[0]
        data = pf[1]
        s, t = ext(e)
        s, t = trim(data, s, t)
        text = data[s:t]
        T = ci.TypeKind
        kind = result.get_canonical().kind if result is not None else T.INVALID
        if kind in (T.INVALID, T.UNEXPOSED, T.AUTO, T.DEPENDENT):
            kind = e.type.get_canonical().kind
        if kind == T.BOOL:
            repl = [("ret-false", "false"), ("ret-true", "true")]
        elif kind in (T.CHAR_S, T.SCHAR, T.UCHAR, T.SHORT, T.USHORT, T.INT, T.UINT, T.LONG, T.ULONG, T.LONGLONG,
                      T.ULONGLONG, T.FLOAT, T.DOUBLE, T.LONGDOUBLE, T.CHAR16, T.CHAR32, T.WCHAR):
            repl = [("ret0", "0")] if text != b"0" else [("ret1", "1")]
        elif kind == T.POINTER:
            repl = [("ret-null", "nullptr")]
        elif kind in (T.RECORD, T.ELABORATED, T.ENUM, T.TYPEDEF):
            repl = [("ret-empty", "{}")]
        else:
            return
        for code, r in repl:
            if r.encode() != text:
                add(pf, s, t, "return", code, r)

    def walk(c, pf, result):
        k = c.kind
        if k in (K.STATIC_ASSERT, K.CXX_UNARY_EXPR) or k.is_preprocessing():
            return
        kids = list(c.get_children())
        data = pf[1]
        if k in (K.FUNCTION_DECL, K.CXX_METHOD, K.CONVERSION_FUNCTION, K.FUNCTION_TEMPLATE):
            result = c.result_type
        elif k == K.LAMBDA_EXPR:
            result = None
        elif k in (K.BINARY_OPERATOR, K.COMPOUND_ASSIGNMENT_OPERATOR) and len(kids) == 2 and same_file(c, pf):
            (ls, le), (rs, _) = ext(kids[0]), ext(kids[1])
            at = skip_space(data, le, rs)
            op = punctuator_at(data, at)
            if op and ls < le <= at and at + len(op) <= rs:
                base = op[:-1] if k == K.COMPOUND_ASSIGNMENT_OPERATOR else op
                ptrs = [x.type.get_canonical().kind == ci.TypeKind.POINTER for x in kids]
                for s in SWAPS.get(base, []):
                    if base in "+-" and all(ptrs):
                        continue  # the difference of two pointers has no sum
                    if k == K.COMPOUND_ASSIGNMENT_OPERATOR:
                        if op == base + "=":
                            add(pf, at, at + len(op), "assignment", f"{NAMES[base]}=-{NAMES[s]}=", s + "=")
                    elif op == base:
                        add(pf, at, at + len(op), CATEGORY[base], f"{NAMES[op]}-{NAMES[s]}", s)
        elif k == K.CALL_EXPR and c.spelling in ("operator==", "operator!=", "operator<", "operator<=",
                                                   "operator>", "operator>=") and len(kids) == 3:
            s, e = ext(kids[1])
            op = c.spelling[8:]
            if data[s:e] == op.encode() and same_file(c, pf):
                for r in SWAPS[op]:
                    add(pf, s, e, "relational", f"{NAMES[op]}-{NAMES[r]}", r)
        elif k == K.UNARY_OPERATOR and kids and same_file(c, pf):
            s, e = ext(c)
            cs, ce = ext(kids[0])
            t = data[s:e]
            if ce <= s + 2 or cs < s:
                pass
            elif t[:2] in (b"++", b"--") and cs >= s + 2:
                op = t[:2].decode()
                other = "--" if op == "++" else "++"
                add(pf, s, s + 2, "increment", f"{NAMES[op]}-{NAMES[other]}", other)
            elif t[-2:] in (b"++", b"--") and ce <= e - 2:
                op = t[-2:].decode()
                other = "--" if op == "++" else "++"
                add(pf, e - 2, e, "increment", f"{NAMES[op]}-{NAMES[other]}", other)
            elif t[:1] in (b"!", b"-", b"~") and cs > s and t[1:2] not in (b"=", b"-", b">"):
                add(pf, s, s + 1, "unary", {b"!": "rm-not", b"-": "rm-neg", b"~": "rm-compl"}[t[:1]], "")
        elif k in (K.INTEGER_LITERAL, K.FLOATING_LITERAL) and same_file(c, pf):
            s, e = ext(c)
            for code, r in constant_mutants(data[s:e]):
                add(pf, s, e, "constant", code, r)
        elif k == K.CXX_BOOL_LITERAL_EXPR and same_file(c, pf):
            s, e = ext(c)
            t = data[s:e]
            if t in (b"true", b"false"):
                add(pf, s, e, "boolean", "bool-flip", "false" if t == b"true" else "true")
        elif k == K.CONDITIONAL_OPERATOR and len(kids) == 3 and same_file(kids[0], pf):
            condition(pf, *ext(kids[0]))
        elif k in (K.IF_STMT, K.WHILE_STMT, K.FOR_STMT, K.SWITCH_STMT) and same_file(c, pf):
            keyword = {K.IF_STMT: b"if", K.WHILE_STMT: b"while", K.FOR_STMT: b"for", K.SWITCH_STMT: b"switch"}[k]
            h = header(pf, c, keyword) if data[ext(c)[0]:].startswith(keyword) else None
            if h:
                semis = top_level_semicolons(data, *h)
                if k == K.FOR_STMT:
                    cond = (semis[0] + 1, semis[1]) if len(semis) == 2 else None
                else:
                    cond = (semis[-1] + 1 if semis else h[0], h[1])
                declares = any(x.kind in (K.VAR_DECL, K.DECL_STMT) and cond and cond[0] <= ext(x)[0] < cond[1]
                               for x in kids)
                if cond and not declares and k != K.SWITCH_STMT:
                    condition(pf, *cond)
                for x in kids:
                    if ext(x)[0] > h[1]:
                        statement(pf, x)
        elif k == K.DO_STMT and len(kids) == 2:
            statement(pf, kids[0])
            if same_file(kids[1], pf):
                condition(pf, *ext(kids[1]))
        elif k == K.COMPOUND_STMT:
            for x in kids:
                statement(pf, x)
        elif k in (K.CASE_STMT, K.DEFAULT_STMT, K.LABEL_STMT) and kids:
            statement(pf, kids[-1])
        elif k == K.RETURN_STMT and same_file(c, pf):
            returned(pf, c, result)
        for x in kids:
            walk(x, pf, result)

    for c in tu.cursor.get_children():
        pf = project_file(c.location.file)
        if pf is not None:
            walk(c, pf, None)
    includes = sorted({pf[0] for pf in (project_file(i.include) for i in tu.get_includes()) if pf} | {path})
    errors = [str(d) for d in tu.diagnostics if d.severity >= 3]
    return path, includes, points, "; ".join(errors[:3]) if errors else ""


# --- The page's script through acorn ------------------------------------------------


def js_points(path):
    """The mutation points of the page's script: inline <script> elements of a
    page, or a whole script file."""
    data = open(os.path.join(ROOT, path), "rb").read()
    if path.endswith(".html"):
        pieces = [(m.start(2), m.end(2)) for m in re.finditer(rb"<script(\s[^>]*)?>(.*?)</script>", data, re.S)
                  if not re.search(rb"\bsrc=", m.group(1) or b"")]
    else:
        pieces = [(0, len(data))]
    points = []
    for a, b in pieces:
        code = data[a:b].decode("utf-8")
        if not code.strip() or code.strip().startswith("/*QUELVORN_MODULE*/") and len(code.strip()) < 40:
            continue
        env = dict(os.environ, NODE_PATH=NODE_PATH + os.pathsep + os.environ.get("NODE_PATH", ""))
        p = subprocess.run(["node", JS_HELPER], input=code.encode(), capture_output=True, env=env)
        if p.returncode != 0:
            sys.exit(f"mutate: {path}: {p.stderr.decode().strip()}")
        # UTF-16 offsets of the piece to byte offsets of the file
        units = [0]
        for ch in code:
            units.append(units[-1] + (2 if ord(ch) > 0xFFFF else 1))
        to_char = {u: i for i, u in enumerate(units)}
        char_bytes = [0]
        for ch in code:
            char_bytes.append(char_bytes[-1] + len(ch.encode()))
        for s, e, category, opcode, repl in json.loads(p.stdout):
            points.append((path, a + char_bytes[to_char[s]], a + char_bytes[to_char[e]], category, opcode, repl))
    return points


# --- The list of mutants ----------------------------------------------------------


def compile_db(build):
    f = os.path.join(build, "compile_commands.json")
    return json.load(open(f)) if os.path.exists(f) else []


_em_flags = None


def emscripten_flags():
    global _em_flags
    if _em_flags is None:
        try:
            flags = shlex.split(subprocess.run(["em++", "--cflags"], capture_output=True, text=True).stdout)
        except OSError:
            flags = []
        out, skip = [], False
        for a in flags:
            if skip:
                skip = False
            elif a == "-mllvm":
                skip = True
            else:
                out.append(a)
        _em_flags = out
    return _em_flags


def translation_units(build):
    """(path, libclang arguments, builds it is in) for every product .cpp."""
    resource = clang_resource_dir()
    extra = ["-resource-dir", resource] if resource else []
    units = {}
    for db, where, more in ((compile_db(build), "native", []), (compile_db(os.path.join(build, "page")), "page",
                                                                 emscripten_flags())):
        for e in db:
            r = rel(os.path.join(e["directory"], e["file"]))
            if r.split(os.sep)[0] not in PRODUCT_DIRS or not os.path.exists(os.path.join(ROOT, r)):
                continue
            if r in units:
                units[r][2].add(where)
            else:
                units[r] = (r, clang_args(e, more + extra), {where})
    # The native tools whose output the page's build takes in (the glyph
    # table): what they are made of is in the page too.
    page_ninja = os.path.join(build, "page", "build.ninja")
    if os.path.exists(page_ninja):
        text = open(page_ninja, encoding="utf-8", errors="replace").read()
        tools = sorted(set(re.findall(re.escape(os.path.abspath(build)) + r"/([A-Za-z0-9_]+)(?=[\s:$])", text)))
        for tool in tools:
            inputs = subprocess.run(["ninja", "-C", build, "-t", "inputs", tool], capture_output=True, text=True)
            for line in inputs.stdout.split():
                r = rel(os.path.join(build, line))
                if r in units:
                    units[r][2].add("page")
    # A file no build compiles here (the page's in a desktop build, the other
    # front-end of a build option): read with the include paths and
    # definitions of the files beside it, and emscripten's when it is the page's.
    native = compile_db(build)
    for f in product_cxx():
        if f.endswith(".cpp") and f not in units:
            near = [e for e in native if rel(os.path.join(e["directory"], e["file"])).startswith(os.path.dirname(f))]
            base = clang_args(near[0], []) if near else []
            keep, i = ["-std=c++20", "-I" + ROOT], 0
            while i < len(base):
                a = base[i]
                if a in ("-I", "-isystem", "-D"):
                    keep += base[i:i + 2]
                    i += 1
                elif a.startswith(("-I", "-isystem", "-D", "-std=")) and not a.startswith("-D_FORTIFY"):
                    keep.append(a)
                i += 1
            page = b"emscripten" in open(os.path.join(ROOT, f), "rb").read()
            units[f] = (f, keep + (emscripten_flags() if page else []) + extra, {"page"} if page else set())
    return list(units.values())


def cache_key(unit, files):
    h = hashlib.sha1(json.dumps(unit[1]).encode())
    for f in files:
        p = os.path.join(ROOT, f)
        h.update(f.encode() + b"\0" + (open(p, "rb").read() if os.path.exists(p) else b"-"))
    return h.hexdigest()


def line_info(data, start):
    line_start = data.rfind(b"\n", 0, start) + 1
    line_end = data.find(b"\n", start)
    line_end = len(data) if line_end < 0 else line_end
    return data.count(b"\n", 0, start) + 1, start - line_start + 1, data[line_start:line_end]


def collect(build, jobs, quiet=False):
    """Every mutant of the product, sorted by file and place, with its stable id."""
    units = translation_units(build)
    cache_file = os.path.join(build, "mutate-cache.json")
    try:
        cache = json.load(open(cache_file))
    except (OSError, ValueError):
        cache = {}
    todo, results = [], []
    for u in units:
        c = cache.get(u[0])
        if c and c["key"] == cache_key(u, c["includes"]):
            results.append((u[0], c["includes"], [tuple(p) for p in c["points"]], ""))
        else:
            todo.append(u)
    if todo:
        if not quiet:
            print(f"mutate: reading {len(todo)} translation units with libclang", file=sys.stderr, flush=True)
        with multiprocessing.Pool(max(1, min(jobs, len(todo)))) as pool:
            for path, includes, points, err in pool.imap_unordered(_cxx_worker, [(u[0], u[1]) for u in todo]):
                if err and not quiet:
                    print(f"mutate: {path}: {err}", file=sys.stderr)
                u = next(x for x in units if x[0] == path)
                cache[path] = {"key": cache_key(u, includes), "includes": includes, "points": points}
                results.append((path, includes, points, err))
        os.makedirs(build, exist_ok=True)
        json.dump(cache, open(cache_file, "w"))
    where = {}
    for u in units:
        for f in next(r[1] for r in results if r[0] == u[0]):
            where.setdefault(f, set()).update(u[2])
    points = set()
    for _, _, pts, _ in results:
        points.update(pts)
    for f in page_files():
        where.setdefault(f, set()).add("page")
        points.update(js_points(f))
    # One mutant for one change of the text: a returned 0 made 1 is also the
    # constant made 1.
    unique = {}
    for p in sorted(points, key=lambda p: (p[0], p[1], p[2], p[3] == "return", p[3], p[4], p[5])):
        unique.setdefault((p[0], p[1], p[2], p[5]), p)
    mutants, datas = [], {}
    for f, s, e, category, code, repl in sorted(unique.values()):
        if f not in datas:
            datas[f] = open(os.path.join(ROOT, f), "rb").read()
        data = datas[f]
        line, col, text = line_info(data, s)
        mutants.append({"file": f, "start": s, "end": e, "line": line, "col": col, "category": category,
                        "code": code, "after": repl, "before": data[s:e].decode("utf-8", "replace"),
                        "hash": hashlib.sha1(b" ".join(text.split())).hexdigest()[:8],
                        "builds": sorted(where.get(f, set()))})
    seen = {}
    for m in mutants:
        key = (m["file"], m["hash"], m["code"])
        n = seen.get(key, 0)
        seen[key] = n + 1
        m["id"] = f"{m['file']}:{m['hash']}:{m['code']}:{n}"
    return mutants


def chosen_by_id(mutants, wanted):
    """The mutants of these ids; one whose file moved is found by its file's
    name and the rest of its id (the line's text, operator and number)."""
    by_id = {m["id"]: m for m in mutants}
    moved = {}
    for m in mutants:
        moved.setdefault((os.path.basename(m["file"]), m["id"][len(m["file"]) + 1:]), []).append(m)
    out = []
    for i in sorted(wanted):
        if i in by_id:
            out.append(by_id[i])
            continue
        path, _, rest = i.partition(":")
        found = moved.get((os.path.basename(path), rest), [])
        if len(found) == 1:
            print(f"mutate: {i} is {found[0]['id']} now", file=sys.stderr)
            out.append(found[0])
        else:
            print(f"mutate: no mutant {i} in this tree", file=sys.stderr)
    return out


def folder(path):
    parts = path.split("/")
    return "/".join(parts[:2]) if parts[0] == "platform" and len(parts) > 2 else parts[0]


def short(text, width=60):
    text = " ".join(text.split())
    return text if len(text) <= width else text[:width - 1] + "…"


def describe(m):
    return f"{short(m['before']) or '∅'} → {short(m['after']) or '∅'}"


def changed_lines(rev):
    """{file: set of line numbers} changed in the work tree since rev (new files whole)."""
    out = {}
    diff = subprocess.run(["git", "diff", "-U0", "--no-color", rev, "--"] + list(PRODUCT_DIRS) + ["web"],
                          cwd=ROOT, capture_output=True, text=True)
    if diff.returncode != 0:
        sys.exit(f"mutate: git diff {rev}: {diff.stderr.strip()}")
    cur = None
    for line in diff.stdout.splitlines():
        if line.startswith("+++ "):
            cur = line[6:] if line.startswith("+++ b/") else None
        elif line.startswith("@@") and cur:
            m = re.match(r"@@ -\S+ \+(\d+)(?:,(\d+))? @@", line)
            a, n = int(m.group(1)), int(m.group(2) or 1)
            out.setdefault(cur, set()).update(range(a, a + n))
    new = subprocess.run(["git", "ls-files", "--others", "--exclude-standard", "--"] + list(PRODUCT_DIRS) + ["web"],
                         cwd=ROOT, capture_output=True, text=True).stdout.split()
    for f in new:
        out[f] = set(range(1, 1 + open(os.path.join(ROOT, f), "rb").read().count(b"\n") + 1))
    return out


def sample(mutants, n, seed):
    """n mutants drawn with the seed, spread over the folders: half the sample
    shared equally among them, half in proportion to their mutants."""
    rng = random.Random(seed)
    strata = {}
    for m in sorted(mutants, key=lambda m: m["id"]):
        strata.setdefault(folder(m["file"]), []).append(m)
    names = sorted(strata)
    total = sum(len(v) for v in strata.values())
    share = {k: min(len(strata[k]), max(1, n // (2 * len(names))) + n * len(strata[k]) // (2 * total))
             for k in names}
    while sum(share.values()) < min(n, total):  # what rounding left, to the largest folders with room
        k = max((k for k in names if share[k] < len(strata[k])), key=lambda k: len(strata[k]) - share[k])
        share[k] += 1
    while sum(share.values()) > n:
        k = max(names, key=lambda k: share[k])
        share[k] -= 1
    chosen = []
    for k in names:
        chosen += rng.sample(strata[k], share[k])
    rng.shuffle(chosen)
    return chosen


# --- Results ------------------------------------------------------------------------


def read_equivalents():
    eq = {}
    if os.path.exists(EQUIVALENTS):
        for line in open(EQUIVALENTS, encoding="utf-8"):
            line = line.strip()
            if line and not line.startswith("#"):
                mid, _, why = line.partition(" ")
                eq[mid] = why.strip()
    return eq


FIELDS = ("id", "where", "operator", "change", "outcome", "test", "seconds", "tree")


def read_results(paths):
    rows = {}
    for p in paths:
        if not os.path.exists(p):
            continue
        for line in open(p, encoding="utf-8"):
            if line.startswith("#") or not line.strip():
                continue
            row = dict(zip(FIELDS, line.rstrip("\n").split("\t")))
            rows[row["id"]] = row
    return rows


def report(rows, out=sys.stdout):
    """Killed, timeouts, survivors, equivalents and stillborn by folder, and the
    kill rate without the equivalents."""
    eq = read_equivalents()
    table = {}
    for r in rows.values():
        o = r["outcome"]
        if o == "survived" and r["id"] in eq:
            o = "equivalent"
        f = folder(r["where"].split(":")[0])
        table.setdefault(f, {}).setdefault(o, 0)
        table[f][o] += 1
    kinds = ("killed", "timeout", "survived", "equivalent", "stillborn")
    print(f"{'folder':22}" + "".join(f"{k:>11}" for k in kinds) + f"{'rate':>8}", file=out)
    total = {k: 0 for k in kinds}
    for f in sorted(table):
        t = table[f]
        for k in kinds:
            total[k] += t.get(k, 0)
        judged = t.get("killed", 0) + t.get("timeout", 0) + t.get("survived", 0)
        rate = f"{100 * (t.get('killed', 0) + t.get('timeout', 0)) / judged:.0f}%" if judged else "-"
        print(f"{f:22}" + "".join(f"{t.get(k, 0):>11}" for k in kinds) + f"{rate:>8}", file=out)
    judged = total["killed"] + total["timeout"] + total["survived"]
    dead = total["killed"] + total["timeout"]
    print(f"{'all':22}" + "".join(f"{total[k]:>11}" for k in kinds)
          + (f"{100 * dead / judged:>7.1f}%" if judged else ""), file=out)
    print(f"\nkill rate: {dead} of {judged} ({100 * dead / judged:.1f}%), equivalents ({total['equivalent']}) and "
          f"stillborn ({total['stillborn']}) left out" if judged else "\nnothing judged yet", file=out)
    wrong = [r["id"] for r in rows.values() if r["id"] in eq and r["outcome"] in ("killed", "timeout")]
    for w in wrong:
        print(f"  listed as equivalent but killed: {w}", file=out)
    survivors = [r for r in rows.values() if r["outcome"] == "survived" and r["id"] not in eq]
    if survivors:
        print(f"\n{len(survivors)} survivors not triaged:", file=out)
        for r in sorted(survivors, key=lambda r: r["where"]):
            print(f"  {r['where']:34} {r['operator']:11} {r['change']}\n    {r['id']}", file=out)
    return judged, dead


# --- The runner ---------------------------------------------------------------------


class Stopped(Exception):
    pass


class Runner:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.page_build = os.path.join(self.build, "page")
        self.jobs = args.jobs
        self.children = set()
        self.planted = None  # (full path, original bytes)
        self.journal = os.path.join(self.build, "mutate-planted")
        self.log = os.path.join(self.build, "mutate.log")
        self.costs = {}
        self.kills = {}  # file -> {test: number of mutants it killed}
        self.page_tmp = None  # the page's test while it runs, and its folder

    # processes, each in its own group, all ended on a stop
    def spawn(self, cmd, **kw):
        p = subprocess.Popen(cmd, start_new_session=True, **kw)
        self.children.add(p)
        return p

    def end(self, p):
        if p.poll() is None:
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        p.wait()
        self.children.discard(p)

    def stop_all(self):
        if self.page_tmp:
            self.end_page_test(*self.page_tmp)
            self.page_tmp = None
        for p in list(self.children):
            self.end(p)

    def run_logged(self, cmd, cwd=ROOT, env=None, timeout=None):
        with open(self.log, "a") as f:
            f.write("$ " + " ".join(cmd) + "\n")
            f.flush()
            p = self.spawn(cmd, cwd=cwd, stdout=f, stderr=subprocess.STDOUT, env=env)
            try:
                return p.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                return -1
            finally:
                self.end(p)

    # planting and restoring
    def plant(self, m):
        full = os.path.join(ROOT, m["file"])
        data = open(full, "rb").read()
        if data[m["start"]:m["end"]].decode("utf-8", "replace") != m["before"]:
            raise SystemExit(f"mutate: {m['file']} changed under the run")
        with open(self.journal, "wb") as j:
            j.write(m["file"].encode() + b"\0" + data)
            j.flush()
            os.fsync(j.fileno())
        self.planted = (full, data)
        with open(full, "wb") as f:
            f.write(data[:m["start"]] + m["after"].encode() + data[m["end"]:])

    def restore(self):
        if self.planted:
            full, data = self.planted
            with open(full, "wb") as f:
                f.write(data)
            self.planted = None
        if os.path.exists(self.journal):
            os.unlink(self.journal)

    def recover(self):
        """A journal left by a run that was killed outright: put the file back."""
        if os.path.exists(self.journal):
            raw = open(self.journal, "rb").read()
            name, _, data = raw.partition(b"\0")
            with open(os.path.join(ROOT, name.decode()), "wb") as f:
                f.write(data)
            os.unlink(self.journal)
            print(f"mutate: restored {name.decode()}, left planted by a run that was killed", file=sys.stderr)

    # the builds
    def configure(self, page=True):
        """Both builds configured, again where the tree changed: their compile
        commands tell which files each holds."""
        preset = ["asan", "-DQUELVORN_WERROR=OFF"] if self.args.sanitizers else ["mutants"]
        if self.run_logged(["cmake", "--preset", *preset, "-B", self.build]) != 0:
            sys.exit(f"mutate: configuring {self.build} failed; see {self.log}")
        if not page:
            return
        if os.path.exists(os.path.join(self.page_build, "build.ninja")):
            env = dict(os.environ, NODE_PATH=NODE_PATH)
            if self.run_logged(["cmake", "-S", ROOT, "-B", self.page_build], env=env) != 0:
                sys.exit(f"mutate: configuring the page's build failed; see {self.log}")
        else:
            sources = os.path.join(self.build, "web-sources")
            if self.run_logged([os.path.join(ROOT, "scripts", "web-sources.sh"), sources]) != 0:
                sys.exit(f"mutate: fetching the page's library sources failed; see {self.log}")
            # Warnings are no errors here, as in the native build of mutants.
            env = dict(os.environ, NODE_PATH=NODE_PATH)
            if self.run_logged(["cmake", "--preset", "web", "-B", self.page_build, "-DQUELVORN_WERROR=OFF",
                                f"-DQUELVORN_GLYPH_TABLE_TOOL={self.build}/quelvorn_glyph_table",
                                f"-DQUELVORN_WEB_SOURCES={sources}"], env=env) != 0:
                sys.exit(f"mutate: configuring the page's build failed; see {self.log}")

    def build_all(self, page):
        if not self.build_native():
            sys.exit(f"mutate: the build without a mutant failed; see {self.log}")
        if page:
            if not self.build_page():
                sys.exit(f"mutate: the page's build without a mutant failed; see {self.log}")
            if not os.path.isdir(os.path.join(ROOT, "web", "node_modules", "puppeteer-core")):
                if self.run_logged(["npm", "ci", "--no-audit", "--no-fund"], cwd=os.path.join(ROOT, "web")) != 0:
                    sys.exit(f"mutate: npm ci in web/ failed; see {self.log}")

    def build_native(self):
        return self.run_logged(["cmake", "--build", self.build, "-j", str(self.jobs)]) == 0

    def build_page(self):
        env = dict(os.environ, NODE_PATH=NODE_PATH)
        return self.run_logged(["cmake", "--build", self.page_build, "-j", str(self.jobs)], env=env) == 0

    # the native tests, as ctest would run them
    def native_tests(self):
        out = subprocess.run(["ctest", "--test-dir", self.build, "--show-only=json-v1"], capture_output=True,
                             text=True, check=True).stdout
        tests = []
        for t in json.loads(out)["tests"]:
            props = {p["name"]: p["value"] for p in t.get("properties", [])}
            cmd = t.get("command") or []
            if any("web_test" in c for c in cmd):
                continue  # the page's test: run apart, for the page's code only
            if self.args.sanitizers and re.search(r"Install|gpu", t["name"]):
                continue  # as CI's pass: no package built, no GPU driver unloaded before the report
            env = dict(os.environ)
            if self.args.sanitizers:
                env.update(ASAN_OPTIONS="detect_leaks=1", UBSAN_OPTIONS="print_stacktrace=1",
                           LSAN_OPTIONS=f"suppressions={ROOT}/tests/lsan.supp:print_suppressions=0")
            for kv in props.get("ENVIRONMENT", []):
                k, _, v = kv.partition("=")
                env[k] = v
            tests.append({"name": t["name"], "cmd": cmd, "cwd": props.get("WORKING_DIRECTORY", self.build),
                          "env": env})
        return tests

    def run_tests(self, tests, limit_of, stop_on_failure=True):
        """Runs the tests, jobs at a time, in the order given. Returns the
        failures in the order seen, [(name, 'failed' | 'timeout')], only the
        first when stop_on_failure (the others are ended), and the time
        each took."""
        queue = list(tests)
        running = {}
        times = {}
        failures = []
        with open(self.log, "a") as logf:
            while queue or running:
                if failures and stop_on_failure:
                    for p in list(running):
                        self.end(p)
                    break
                while queue and len(running) < self.jobs:
                    t = queue.pop(0)
                    p = self.spawn(t["cmd"], cwd=t["cwd"], env=t["env"], stdout=logf, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL)
                    running[p] = (t, time.time())
                time.sleep(0.02)
                for p, (t, started) in list(running.items()):
                    rc = p.poll()
                    took = time.time() - started
                    if rc is None and took > limit_of(t["name"]):
                        self.end(p)
                        logf.write(f"mutate: {t['name']} still running after {took:.0f} s: ended\n")
                        failures.append((t["name"], "timeout"))
                    elif rc is not None:
                        self.children.discard(p)
                        if rc != 0:
                            logf.write(f"mutate: {t['name']} failed with status {rc}\n")
                            failures.append((t["name"], "failed"))
                    else:
                        continue
                    del running[p]
                    times[t["name"]] = took
        return failures[:1] if stop_on_failure else failures, times

    def page_test(self, limit):
        """The page's test, stopped at its first failure: (name, 'failed' | 'timeout') or None."""
        # A temporary folder of its own: the browser, which puppeteer starts
        # in a process group of its own, is found by its profile there.
        tmp = os.path.join(self.build, f"page-tmp-{os.getpid()}")
        os.makedirs(tmp, exist_ok=True)
        env = dict(os.environ, QUELVORN_WEB=os.path.join(self.page_build, "quelvorn.html"),
                   QUELVORN_BIN=os.path.join(self.build, "quelvorn"),
                   QUELVORN_SWEEP=os.path.join(self.build, "quelvorn_sweep"), TMPDIR=tmp)
        with open(self.log, "a") as logf:
            logf.write("$ node --test web/\n")
            p = self.spawn(["node", "--test", "--test-reporter=tap", "web/"], cwd=ROOT, env=env,
                           stdout=subprocess.PIPE, stderr=logf, stdin=subprocess.DEVNULL, text=True)
            started = time.time()
            result = None
            self.page_tmp = (p, tmp)
            try:
                import selectors
                sel = selectors.DefaultSelector()
                sel.register(p.stdout, selectors.EVENT_READ)
                while True:
                    if time.time() - started > limit:
                        result = ("web", "timeout")
                        break
                    if not sel.select(timeout=1):
                        if p.poll() is not None:
                            break
                        continue
                    line = p.stdout.readline()
                    if not line:
                        break
                    logf.write(line)
                    m = re.match(r"\s*not ok \d+ - (.*)", line)
                    if m and not re.match(r"\s*not ok \d+ - .*# SKIP", line):
                        result = ("web: " + m.group(1).strip(), "failed")
                        break
                if result is None and p.wait() != 0:
                    result = ("web", "failed")
            finally:
                self.page_tmp = None
                self.end_page_test(p, tmp)
        return result

    def end_page_test(self, p, tmp):
        """Ends the page's test and the browsers it started, which live in
        groups of their own: asked first (puppeteer closes its browser on
        SIGTERM), then killed, found by their profiles in tmp."""
        if p.poll() is None:
            try:
                os.killpg(p.pid, signal.SIGTERM)
                p.wait(timeout=5)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                pass
        self.end(p)
        mark = tmp.encode()
        for pid in os.listdir("/proc"):
            if pid.isdigit():
                try:
                    if mark in open(f"/proc/{pid}/cmdline", "rb").read():
                        os.kill(int(pid), signal.SIGKILL)
                except OSError:
                    pass
        subprocess.run(["rm", "-rf", tmp])

    def baseline(self, need_native, need_page):
        tests = self.native_tests() if need_native else []
        if self.args.tests:
            # Survivors judged again by the tests added since: the rest of
            # the suite has already let them through.
            tests = [t for t in tests if re.search(self.args.tests, t["name"])]
            need_page = need_page and bool(re.search(self.args.tests, "Web.BrowserAndNode"))
        need_page = need_page and not self.args.sanitizers
        self.page_wanted = need_page
        if tests:
            print(f"mutate: the suite without a mutant ({len(tests)} tests)", flush=True)
            failures, self.costs = self.run_tests(tests, lambda n: 600, stop_on_failure=False)
            for name, _ in failures:
                tests = [t for t in tests if t["name"] != name]
                print(f"mutate: {name} fails without a mutant: left out of this run", file=sys.stderr)
        self.tests = tests
        self.page_limit = 0
        if need_page:
            print("mutate: the page's test without a mutant", flush=True)
            started = time.time()
            r = self.page_test(1800)
            if r:
                sys.exit(f"mutate: the page's test fails without a mutant ({r[0]}); see {self.log}")
            self.page_limit = max(300, 3 * (time.time() - started))

    def related(self, path):
        """The tests from test files named after the file or its folders."""
        words = {w for w in re.split(r"[/._]", path) if len(w) >= 4}
        out = set()
        tests_dir = os.path.join(ROOT, "tests")
        for name in os.listdir(tests_dir):
            if not name.endswith("_test.cpp"):
                continue
            stem = name[:-9]
            if not any(w.startswith(stem) or stem.startswith(w) for w in words):
                continue
            text = open(os.path.join(tests_dir, name), encoding="utf-8", errors="replace").read()
            out.update(re.findall(r"\bTEST(?:_F|_P)?\(\s*(\w+)\s*,", text))
        return out

    def order(self, m):
        def suite(name):  # "Suite.Name", or "Prefix/Suite.Name/Param" for a parameterized test
            return (name.split("/")[1] if "." not in name.split("/")[0] else name).split(".")[0]
        kills = self.kills.get(m["file"], {})
        related = self.related(m["file"])
        cost = lambda t: self.costs.get(t["name"], 1.0)
        first = sorted((t for t in self.tests if t["name"] in kills), key=lambda t: (-kills[t["name"]], cost(t)))
        near = sorted((t for t in self.tests if t["name"] not in kills and suite(t["name"]) in related), key=cost)
        rest = sorted((t for t in self.tests if t not in first and t not in near), key=cost)
        return first + near + rest

    def limit(self, name):
        return max(30.0, 5 * self.costs.get(name, 10.0) + 10)

    def one(self, m):
        """Plants m, builds, tests, restores: (outcome, test)."""
        native = "native" in m["builds"]
        page = "page" in m["builds"]
        # The page's test runs the native binaries beside the page: where the
        # mutant is not in them, they are brought back to the source first
        # (the mutant before may have been planted in them).
        if not native and not self.build_native():
            raise SystemExit(f"mutate: the native build without a mutant failed; see {self.log}")
        self.plant(m)
        try:
            if native:
                if not self.build_native():
                    return "stillborn", "native build"
                tests = self.order(m)
                while tests:
                    failed, _ = self.run_tests(tests, self.limit)
                    if not failed:
                        break
                    name, how = failed[0]
                    if how == "timeout":
                        return "timeout", name
                    again, _ = self.run_tests([t for t in tests if t["name"] == name], self.limit)
                    if again:
                        return "killed", name
                    with open(self.log, "a") as f:  # a test that fails only now and then kills nothing
                        f.write(f"mutate: {name} failed once and passed again: not counted\n")
                    tests = [t for t in tests if t["name"] != name]
            if page and self.page_wanted:
                if not self.build_page():
                    return "stillborn", "page build"  # a build of the product finds it: no test is asked
                r = self.page_test(self.page_limit)
                if r:
                    return ("timeout" if r[1] == "timeout" else "killed"), r[0]
            if not native and not page:
                return "stillborn", "in no build"
            return "survived", "-"
        finally:
            self.restore()


def tree_fingerprint():
    head = subprocess.run(["git", "rev-parse", "HEAD"], cwd=ROOT, capture_output=True, text=True).stdout.strip()
    diff = subprocess.run(["git", "diff", "HEAD", "--", ".", ":!web/node_modules"], cwd=ROOT,
                          capture_output=True).stdout
    return head[:10] + ("+" + hashlib.sha1(diff).hexdigest()[:6] if diff.strip() else "")


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0], formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--list", action="store_true", help="list the mutants, run nothing")
    ap.add_argument("--sample", type=int, metavar="N", help="a seeded sample of N mutants, spread over the folders")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--changed", metavar="REV", help="only the lines changed since REV (the work tree included)")
    ap.add_argument("--ids", nargs="+", metavar="ID", help="only these mutants (or a file of ids, one a line)")
    ap.add_argument("--survivors", nargs="+", metavar="FILE", help="the survivors of these results files, again")
    ap.add_argument("--shard", metavar="K/N", help="the K-th of N parts of the chosen mutants (parallel runs)")
    ap.add_argument("--build", default=os.path.join(ROOT, "build-mutants"))
    ap.add_argument("--results", help="the results file (default BUILD/mutate-results.tsv)")
    ap.add_argument("--report", nargs="*", metavar="FILE", help="the numbers of results files, nothing run")
    ap.add_argument("--equivalents", metavar="FILE", help="the list of equivalent mutants (default "
                    "tests/equivalent-mutants.txt)")
    ap.add_argument("--sanitizers", action="store_true", help="the native build with AddressSanitizer and "
                    "UndefinedBehaviorSanitizer, as CI's pass, for the page nothing (use another --build)")
    ap.add_argument("--tests", metavar="REGEX", help="only the tests whose names match (with --survivors: "
                    "the survivors of a full run judged by the tests added since)")
    ap.add_argument("-j", "--jobs", type=int, default=min(6, os.cpu_count() or 4))
    args = ap.parse_args(argv)
    if args.equivalents:
        global EQUIVALENTS
        EQUIVALENTS = os.path.abspath(args.equivalents)
    results = args.results or os.path.join(args.build, "mutate-results.tsv")

    if args.report is not None:
        judged, dead = report(read_results(args.report or [results]))
        return 0

    runner = Runner(args)
    os.makedirs(runner.build, exist_ok=True)
    runner.recover()
    # --list needs no page build made for it, but takes one there is.
    runner.configure(page=not args.sanitizers and
                     (not args.list or os.path.exists(os.path.join(runner.page_build, "build.ninja"))))
    mutants = collect(runner.build, args.jobs, quiet=False)
    if args.changed:
        lines = changed_lines(args.changed)
        mutants = [m for m in mutants if m["line"] in lines.get(m["file"], ())]
    if args.ids:
        wanted = set()
        for i in args.ids:
            if os.path.exists(i):
                wanted.update(line.split()[0] for line in open(i) if line.strip() and not line.startswith("#"))
            else:
                wanted.add(i)
        mutants = chosen_by_id(mutants, wanted)
    if args.survivors:
        again = {k for k, r in read_results(args.survivors).items() if r["outcome"] == "survived"}
        mutants = chosen_by_id(mutants, again)
    if args.sample:
        mutants = sample(mutants, args.sample, args.seed)
    if args.shard:
        k, n = (int(x) for x in args.shard.split("/"))
        mutants = mutants[k - 1::n]

    if args.list:
        for m in mutants:
            page = " [page]" if m["builds"] == ["page"] else ""
            print(f"{m['file']}:{m['line']}:{m['col']}\t{m['category']}\t{describe(m)}\t{m['id']}{page}")
        by = {}
        for m in mutants:
            by[folder(m["file"])] = by.get(folder(m["file"]), 0) + 1
        print(f"{len(mutants)} mutants: " + ", ".join(f"{k} {v}" for k, v in sorted(by.items())), file=sys.stderr)
        return 0
    if not (args.sample or args.changed or args.ids or args.survivors):
        ap.error("choose the mutants to run: --sample N, --changed REV, --ids or --survivors; --list shows them all")

    tree = tree_fingerprint()
    done = {r["id"]: r for r in read_results([results]).values() if r.get("tree") == tree}
    for r in done.values():
        f = r["where"].split(":")[0]
        if r["outcome"] in ("killed", "timeout") and not r["test"].startswith("web"):
            runner.kills.setdefault(f, {}).setdefault(r["test"], 0)
            runner.kills[f][r["test"]] += 1
    todo = [m for m in mutants if m["id"] not in done]
    print(f"mutate: {len(mutants)} mutants chosen, {len(mutants) - len(todo)} done before, {len(todo)} to run",
          flush=True)

    def stop(signum, _):
        raise Stopped(signum)
    signal.signal(signal.SIGINT, stop)
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGHUP, stop)
    try:
        if todo:
            runner.build_all(not args.sanitizers and any("page" in m["builds"] for m in todo))
            runner.baseline(any("native" in m["builds"] for m in todo), any("page" in m["builds"] for m in todo))
        new = not os.path.exists(results)
        with open(results, "a", encoding="utf-8") as out:
            if new:
                out.write("# " + "\t".join(FIELDS) + "\n")
            for i, m in enumerate(todo, 1):
                started = time.time()
                outcome, test = runner.one(m)
                took = time.time() - started
                row = [m["id"], f"{m['file']}:{m['line']}:{m['col']}", m["category"], describe(m), outcome, test,
                       f"{took:.0f}", tree]
                out.write("\t".join(x.replace("\t", " ").replace("\n", " ") for x in row) + "\n")
                out.flush()
                if outcome in ("killed", "timeout") and not test.startswith("web"):
                    runner.kills.setdefault(m["file"], {}).setdefault(test, 0)
                    runner.kills[m["file"]][test] += 1
                print(f"[{i}/{len(todo)}] {outcome:9} {m['file']}:{m['line']} {m['category']} {describe(m)}"
                      + (f"  ({test})" if test != "-" else "") + f"  {took:.0f} s", flush=True)
    except Stopped as s:
        runner.stop_all()
        runner.restore()
        print("\nmutate: stopped; the source is restored; run again to go on", file=sys.stderr)
        return 128 + s.args[0]
    finally:
        runner.stop_all()
        runner.restore()
    print()
    rows = read_results([results])
    ids = {m["id"] for m in mutants}
    report({k: v for k, v in rows.items() if k in ids and v.get("tree") == tree})
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

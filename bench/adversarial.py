#!/usr/bin/env python3
"""Writes tolvane-check's adversarial shapes: files on which a checker that
rescans, or an index whose worst case the text can choose, takes time that
grows with the square of the file. Each shape is a head, a piece repeated up
to the size, and a tail.

Usage: bench/adversarial.py DIR SIZE...   (SIZE in bytes; writes
DIR/NAME.SIZE.conf for every shape and size, and prints the shapes' names
with the module and key that --explain asks for)
       bench/adversarial.py --seeds DIR   (writes a small instance of each
shape as a fuzz input, DIR/shape_NAME: module, NUL, key, NUL, the file)
"""
import sys

P = 1099511628211
OFFSET = 14695981039346656037
# Bytes a name or key may end in that fold to themselves and mean nothing to
# the format or to people's habits.
FREE = [c for c in range(0x21, 0x7F)
        if not (0x41 <= c <= 0x5A) and chr(c) not in '{}=;"#/\\\'']


def fnv(data, h=OFFSET):
    for c in data:
        c = c + 32 if 0x41 <= c <= 0x5A else c
        h = ((h ^ c) * P) & 0xFFFFFFFFFFFFFFFF
    return h


def colliding(count, bits, prefix):
    """`count` distinct names whose unkeyed fold hash (FNV-1a) agrees in
    its low `bits` bits: each is `prefix`, a number, and three bytes that
    steer the hash to 0, found by running the last three steps backwards."""
    mod = 1 << bits
    inv = pow(P, -1, mod)
    want = {}
    for a in FREE:
        for b in FREE:
            for c in FREE:
                s = ((((0 * inv) ^ c) * inv % mod ^ b) * inv % mod) ^ a
                want.setdefault(s, bytes((a, b, c)))
    names, i = [], 0
    while len(names) < count:
        head = b"%s%x" % (prefix, i)
        tail = want.get(fnv(head) & (mod - 1))
        if tail is not None:
            names.append(head + tail)
        i += 1
    return names


def bits_for(count):
    slots = 16
    while slots < count * 2:
        slots *= 2
    return slots.bit_length() + 1


def repeated(head, piece, tail, size):
    out, n, i = [head], len(head) + len(tail), 0
    while True:
        p = piece(i)
        if n + len(p) > size:
            return b"".join(out) + tail
        out.append(p)
        n += len(p)
        i += 1


def shapes(size):
    """(name, module, key, text) for every shape at `size` bytes."""
    q = size // 4
    yield ("quoted-headers", "a", "v",
           repeated(b'a {\n v = "\n', lambda i: b"m%d {\n" % i, b'";\n}\n',
                    size))
    yield ("nested-entries", "n0", "k",
           repeated(b"o {\n", lambda i: b" n%d {\n  k = v;\n" % i, b"}\n",
                    size))
    yield ("nested-quoted", "n0", "k",
           repeated(b"o {\n", lambda i: b' n%d {\n  k = "v";\n' % i, b"}\n",
                    size))
    yield ("open-quote-lines", "m", "k",
           repeated(b"m {\n", lambda i: b' k%d = "v;\n' % i, b"}\n", size))
    yield ("open-quote-nested", "n0", "k",
           repeated(b"o {\n", lambda i: b' n%d {\n  k = "v;\n' % i, b"}\n",
                    size))
    yield ("open-quote-modules", "m0", "k",
           repeated(b"", lambda i: b'm%d {\n k = "v\n}\n' % i, b"", size))
    yield ("long-close-outside", "m", "k",
           repeated(b"m {\n k = v;\n" + b"x" * q + b"}\n",
                    lambda i: b"k%d = v;\n" % i, b"", size))
    yield ("far-brace-duplicates", "m", "k",
           repeated(b"m" + b" " * q + b"{\n}\n", lambda i: b"m {\n}\n", b"",
                    size))
    yield ("far-brace-below", "m", "k",
           repeated(b"m" + b"\n" * q + b"{\n}\n", lambda i: b"m {\n}\n", b"",
                    size))
    count = size // 12
    names = colliding(count, bits_for(count), b"m")
    yield ("colliding-modules", names[0].decode("latin-1"), "k",
           repeated(b"", lambda i: names[i] + b" {}\n" if i < count else
                    b"x {}\n", b"", size))
    yield ("run-on-shared", "n0", "k",
           repeated(b"o {\n", lambda i: b" n%d {\n  k = v\n" % i, b"}\n",
                    size))
    # The same with what each value holds scanned for: carriage returns,
    # escape sequences, backslash pairs, quotes, blanks before a ';'.
    for name, entry in (("crlf", b"  k = v\r\n"), ("escapes", b"  k = v\\tw\n"),
                        ("pairs", b"  k = C:\\\\a\\\\b\n"),
                        ("quotes", b'  k = "v" w\n'),
                        ("glued", b"  k = v\\\nw\n")):
        yield ("run-on-" + name, "n0", "k",
               repeated(b"o {\n", lambda i, e=entry: b" n%d {\n" % i + e,
                        b"}\n", size))
    yield ("quote-at-end", "n0", "k",
           repeated(b"o {\n", lambda i: b' n%d {\n  k = "v\n' % i, b'";\n}\n',
                    size))
    yield ("note-behind-indent", "m", "k",
           repeated(b"m {\n" + b" " * q + b"k = 1;\n", lambda i: b" k = 2;\n",
                    b"}\n", size))
    yield ("run-on-quoted", "n0", "k",
           repeated(b"o {\n", lambda i: b' n%d {\n  k = "v\n' % i,
                    b"x" * q + b"}\n", size))
    yield ("one-semicolon-at-end", "a", "v",
           repeated(b'a {\n v = "\n', lambda i: b" n%d {\n  k = v\n" % i,
                    b'";\n;\n}\n', size))
    yield ("long-inner-header", "o", "k",
           repeated(b"o {\n", lambda i: b" k%d = 1;\n" % i,
                    b" n" + b" " * q + b"{\n k = 2;\n}\n", size))
    # Headers of three bytes that are not UTF-8, each '{' never closed, so
    # that every module's body runs to the text's end: distinct names, and
    # names that come again (second headers).
    def dense(i, distinct):
        j = i % distinct
        return bytes((0x80 + j % 128, 0x80 + j // 128 % 128,
                      0x80 + j // 16384 % 128)) + b"{\n"
    yield ("dense-names", "\x80\x80\x80", "k",
           repeated(b"", lambda i: dense(i, 1 << 21), b"", size))
    yield ("dense-names-again", "\x80\x80\x80", "k",
           repeated(b"", lambda i: dense(i, 4096), b"", size))
    # Modules nested in one another, never closed: each module's warning
    # speaks of every key behind its '{'.
    yield ("open-nested-keys", "m0", "k0",
           repeated(b"", lambda i: b"m%d {\n k%d = v;\n" % (i, i), b"", size))
    # The HCL habit, nested: each name ends in '=', searched for as a lookup
    # searches.
    yield ("nested-assigned-headers", "a0", "k",
           repeated(b"", lambda i: b"a%d = {\n" % i, b"", size))
    # Second headers of one module, each over the rest of the text.
    yield ("second-headers-open", "m", "k0",
           repeated(b"", lambda i: b"m {\n k%d = v;\n" % i, b"", size))
    yield ("second-headers-closed", "m", "k0",
           repeated(b"m {\n", lambda i: b"m {\n k%d = v;\n" % i, b"}\n",
                    size))
    # Warnings about modules that the apparent reading has in no doubt, each
    # claiming the keys of a body that many of them share: nested headers
    # in the HCL habits (`a = {`, `b "l" {`), open or closed at the end, and
    # second headers of a module whose first body is empty.
    for name, piece in (("assigned", b"a%d = {\n k%d = v;\n"),
                        ("labelled", b'b "a%d" {\n k%d = v;\n')):
        for tail in (b"", b"}\n"):
            yield ("%s-keys%s" % (name, "-closed" if tail else ""), "a0", "k0",
                   repeated(b"", lambda i, p=piece: p % (i, i), tail, size))
    yield ("second-headers-empty-first", "m", "k0",
           repeated(b"m {\n}\n", lambda i: b"m {\n k%d = v;\n" % i, b"}\n",
                    size))
    # Many distinct names, each with a second header, the second headers
    # nested over one long body: its keys agree with what the first headers'
    # (nested over a body of the same keys) give, or the first bodies are
    # empty.
    names = b"".join(b"a%d {\n" % i for i in range(size // 64))
    keys = repeated(b"", lambda i: b" k%d = v;\n" % i, b"}\n",
                    size // 2 - len(names))
    yield ("names-second-agree", "a0", "k0", names + keys + names + keys)
    yield ("names-second-empty", "a0", "k0",
           b"".join(b"a%d {\n}\n" % i for i in range(size // 64)) + names +
           keys + keys)
    # The same with a key in each first body: no two modules' lookups give
    # the same, and each second header's count goes through the body again
    # (still grows with the square of the file).
    own = b"".join(b"a%d { x = 1; }\n" % i for i in range(size // 64))
    yield ("names-second-own", "a0", "x", own + names +
           repeated(b"", lambda i: b" k%d = v;\n" % i, b"}\n",
                    size - len(own) - len(names)))
    count = size // 14
    keys = colliding(count, bits_for(count), b"k")
    yield ("colliding-keys", "m", keys[0].decode("latin-1"),
           repeated(b"m {\n", lambda i: b" " + keys[i] + b" = 1;\n"
                    if i < count else b" x = 1;\n", b"}\n", size))


def main():
    if sys.argv[1] == "--seeds":
        for name, module, key, text in shapes(400):
            with open("%s/shape_%s" % (sys.argv[2], name.replace("-", "_")),
                      "wb") as f:
                f.write(module.encode("latin-1") + b"\0" +
                        key.encode("latin-1") + b"\0" + text)
        return
    work = sys.argv[1]
    for size in map(int, sys.argv[2:]):
        for name, module, key, text in shapes(size):
            with open("%s/%s.%d.conf" % (work, name, size), "wb") as f:
                f.write(text)
    for name, module, key, _ in shapes(4096):
        print(name, module, key)


if __name__ == "__main__":
    main()

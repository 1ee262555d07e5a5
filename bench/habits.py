#!/usr/bin/env python3
"""Writes configuration files made of the habits people bring from other
formats (INI, nginx, shell, systemd, TOML, YAML, HCL), for measuring what
tolvane-check names: habits.py DIR [COUNT] [SEED] writes DIR/habits-N.conf.

Each file is a few modules of entries, most written as the format wants,
the others in one of the habits below, so that a lookup reads some of them
otherwise than they look.
"""
import os
import random
import sys

WORDS = ["alpha", "beta", "gamma", "delta", "port", "host", "user", "path",
         "level", "timeout", "mode", "name", "retries", "volume", "theme"]
VALUES = ["80", "8080", "on", "off", "info", "/var/lib/app", "example.org",
          "3", "70", "dark", "deploy", "1.5", "true"]


def plain(rng, key):
    return f"    {key} = {rng.choice(VALUES)};"


# Each habit writes one entry (or a line around one) as people write it.
def trailing_hash(rng, key):
    return f"    {key} = {rng.choice(VALUES)} # note"


def trailing_slashes(rng, key):
    return f"    {key} = {rng.choice(VALUES)}; // was 42"


def single_quotes(rng, key):
    return f"    {key} = '{rng.choice(VALUES)}';"


def yaml_colon(rng, key):
    return f"    {key}: {rng.choice(VALUES)}"


def nginx_directive(rng, key):
    return f"    {key} {rng.choice(VALUES)};"


def no_semicolon(rng, key):
    return f"    {key} = {rng.choice(VALUES)}"


def shell_continuation(rng, key):
    return f"    {key} = run \\\n        --fast;"


def windows_path(rng, key):
    return f"    {key} = C:\\tools\\new\\bin;"


def unc_pairs(rng, key):
    return f"    {key} = \\\\\\\\fileserver\\\\share\\\\reports;"


def two_on_a_line(rng, key):
    return f"    {key} = {rng.choice(VALUES)}; {key}2 = {rng.choice(VALUES)};"


def hash_comment_line(rng, key):
    return f"    # {key} = {rng.choice(VALUES)};"


def semicolon_comment_line(rng, key):
    return f"    ; {key} is set below"


def brace_in_value(rng, key):
    return f"    {key} = \"hello {{name}}\";"


def quoted_lines(rng, key):
    return f"    {key} = \"first line\n        second line\";"


HABITS = [trailing_hash, trailing_slashes, single_quotes, yaml_colon,
          nginx_directive, no_semicolon, shell_continuation, windows_path,
          unc_pairs, two_on_a_line, hash_comment_line, semicolon_comment_line,
          brace_in_value, quoted_lines]


def header(rng, name):
    kind = rng.randrange(6)
    if kind == 0:
        return f"{name} = {{"              # HCL
    if kind == 1:
        return f"{name}\n# the {name} settings\n{{"  # comment before '{'
    if kind == 2:
        return f"{name} // {name} settings\n{{"
    return f"{name} {{"


def write_file(rng):
    lines = [f"# generated: {rng.choice(WORDS)} settings"]
    for m in range(rng.randrange(1, 4)):
        name = f"{rng.choice(WORDS)}{m}"
        lines.append(header(rng, name))
        keys = rng.sample(WORDS, rng.randrange(2, 6))
        for key in keys:
            habit = rng.choice(HABITS) if rng.random() < 0.4 else plain
            lines.append(habit(rng, key))
        lines.append("}")
        lines.append("")
    return "\n".join(lines) + "\n"


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    os.makedirs(out, exist_ok=True)
    for n in range(count):
        with open(os.path.join(out, f"habits-{n}.conf"), "w",
                  encoding="utf-8") as f:
            f.write(write_file(rng))


if __name__ == "__main__":
    main()

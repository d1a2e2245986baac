#!/usr/bin/env python3
"""Every exported function of the public headers is documented where it is
declared: a comment ends on the line just above its declaration, or the
declaration follows others directly under one comment that names it (by its
name, or as a family such as d4unlock...).

  check_api_docs.py HEADER...
"""
import re
import sys


def comment_above(lines, i):
    """The text of the comment that ends on line i - 1, or None."""
    if i == 0 or not lines[i - 1].rstrip().endswith("*/"):
        return None
    j = i - 1
    while j > 0 and "/*" not in lines[j]:
        j -= 1
    text = " ".join(lines[j:i])
    return None if text.lstrip().startswith("/* ---") else text


def names_it(comment, name):
    if re.search(r"\b" + re.escape(name) + r"\b", comment):
        return True
    for family in re.findall(r"\b([a-z0-9_]+)\.\.\.", comment):
        if name.startswith(family):
            return True
    return False


def main():
    missing = []
    for path in sys.argv[1:]:
        lines = open(path, encoding="utf-8").read().split("\n")
        head = None  # the comment over the current run of declarations
        for i, line in enumerate(lines):
            if not line.startswith("Q5_EXPORT"):
                if not line.startswith(" "):
                    head = None
                continue
            m = re.search(r"\b([a-zA-Z0-9_]+)\s*\(", line)
            if m is None:  # exported data
                continue
            name = m.group(1)
            above = comment_above(lines, i)
            if above is not None:
                head = above
                continue
            if head is not None and names_it(head, name):
                continue
            missing.append(f"{path}:{i + 1}: {name}")
    for m in missing:
        print("undocumented:", m)
    print(f"{len(missing)} exported function(s) without a comment")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())

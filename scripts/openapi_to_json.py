#!/usr/bin/env python3
"""Turns docs/openapi.yaml into the bytes that GET /api/openapi.json answers.

Writes the document as JSON in the server's own style (", " and ": " between
members, every character beyond ASCII as a \\u escape), once as a plain file
for the test tools and once as a C++ source that holds the same bytes.

YAML 1.1 reads some words as truth values (on, off, yes, no) and some texts
as dates; a document key that is not a text, or a value that JSON cannot
hold, is refused with its place, so the document never changes in passing.

Usage: openapi_to_json.py DOCUMENT.yaml OUT.json OUT.cpp
"""

import json
import sys

import yaml


def check(node, where):
    if isinstance(node, dict):
        for key, value in node.items():
            if not isinstance(key, str):
                raise SystemExit(f"{sys.argv[1]}: {where}: the key {key!r} is read as {type(key).__name__}; quote it")
            check(value, f"{where}/{key}")
    elif isinstance(node, list):
        for i, value in enumerate(node):
            check(value, f"{where}/{i}")
    elif node is not None and not isinstance(node, (str, int, float, bool)):
        raise SystemExit(f"{sys.argv[1]}: {where}: {node!r} is read as {type(node).__name__}; quote it")


def main():
    if len(sys.argv) != 4:
        raise SystemExit("usage: openapi_to_json.py DOCUMENT.yaml OUT.json OUT.cpp")
    source, out_json, out_cpp = sys.argv[1:]
    with open(source, encoding="utf-8") as f:
        doc = yaml.safe_load(f)
    check(doc, "")
    text = json.dumps(doc, ensure_ascii=True, allow_nan=False)
    with open(out_json, "w", encoding="ascii") as f:
        f.write(text)
    # One byte per element: a long string literal is bounded on some compilers.
    data = text.encode("ascii")
    rows = ",\n".join(",".join(str(b) for b in data[i:i + 32]) for i in range(0, len(data), 32))
    with open(out_cpp, "w", encoding="ascii") as f:
        f.write("// Made by scripts/openapi_to_json.py from docs/openapi.yaml; do not edit.\n")
        f.write('#include "app/api_document.h"\n\nnamespace cv::app {\nnamespace {\n\n')
        f.write(f"constexpr char DOCUMENT[{len(data)}] = {{\n{rows}}};\n\n}}  // namespace\n\n")
        f.write("std::string_view api_document() { return {DOCUMENT, sizeof DOCUMENT}; }\n\n")
        f.write("}  // namespace cv::app\n")


if __name__ == "__main__":
    main()

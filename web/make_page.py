#!/usr/bin/env python3
"""Puts the page together: the template, with Emscripten's script and the
program's WebAssembly (as base64) written into it, so that the page is one
file that needs nothing beside it.

    make_page.py TEMPLATE SCRIPT WASM OUTPUT
"""
import base64
import sys


def main():
    template_path, script_path, wasm_path, output_path = sys.argv[1:5]
    with open(template_path, encoding="utf-8") as f:
        page = f.read()
    with open(script_path, encoding="utf-8") as f:
        script = f.read()
    with open(wasm_path, "rb") as f:
        wasm = base64.b64encode(f.read()).decode("ascii")
    # The script goes inside a <script> element, which the first "</script"
    # in it would end.
    if "</script" in script.lower():
        sys.exit("make_page.py: the script holds a </script that would end its element early")
    for marker in ("/*MATCONV_MODULE*/", "/*MATCONV_WASM*/"):
        if page.count(marker) != 1:
            sys.exit("make_page.py: the template must hold %s exactly once" % marker)
    page = page.replace("/*MATCONV_MODULE*/", script).replace("/*MATCONV_WASM*/", wasm)
    with open(output_path, "w", encoding="utf-8", newline="\n") as f:
        f.write(page)


if __name__ == "__main__":
    main()

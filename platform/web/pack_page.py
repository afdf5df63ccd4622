#!/usr/bin/python3
"""Makes the page's files from the module and its script, as they are served
and as they are sent:

    pack_page.py --source-dir platform/web --icon resources/galejo.ico --terser /usr/bin/terser BUILD_DIR

reads what emscripten made, BUILD_DIR/galejo-linked.js and galejo-linked.wasm,
and writes beside them

    galejo.html             the page, for a folder on a server (or on a disk)
    galejo.css              its look
    galejo-load.js          what brings the program onto the page
    galejo.js               the script that runs the module
    galejo.wasm             the module as it is, for a browser that cannot inflate one
    galejo.wasm.gz          the module as it travels: compressed, inflated by the page
    galejo-module.js        the module as a script, for a folder opened from disk
    galejo.ico              the page's icon
    galejo-one-file.html    all of it in one file, to send
"""

import argparse
import base64
import gzip
import os
import re
import struct
import subprocess


def compressed(data):
    # No name and no time in the header, so the file depends on the module alone.
    return gzip.compress(data, 9, mtime=0)


def favicon(ico):
    """The icon file's true-colour images of 16 and 32 pixels, which is all a
    browser's tab and bookmark use: the file stays small on a slow line."""
    count = struct.unpack("<H", ico[4:6])[0]
    entries = []
    for index in range(count):
        entry = ico[6 + 16 * index:22 + 16 * index]
        side, depth, size, offset = entry[0] or 256, struct.unpack("<H", entry[6:8])[0], *struct.unpack(
            "<II", entry[8:16])
        entries.append((side, depth, entry, ico[offset:offset + size]))
    kept = [e for e in entries if e[0] in (16, 32) and e[1] == 32] or entries
    header = struct.pack("<HHH", 0, 1, len(kept))
    offset = 6 + 16 * len(kept)
    directory, images = b"", b""
    for _, _, entry, image in kept:
        directory += entry[:8] + struct.pack("<II", len(image), offset + len(images))
        images += image
    return header + directory + images


def module_script(module_text):
    return "var galejoModuleText = '%s';\n" % module_text


def minified(terser, code):
    """A script with its local names shortened and its dead code gone; the
    names the page and the module share are global or quoted, and stay."""
    # Debian's terser finds its own modules only there.
    environment = dict(os.environ, NODE_PATH="/usr/share/nodejs")
    return subprocess.run([terser, "--compress", "--mangle"], input=code, capture_output=True, text=True,
                          check=True, env=environment).stdout


def trimmed(text, comment):
    """Our own script or style without its comment lines and indentation:
    what travels on a slow line is what the browser needs."""
    lines = (line.strip() for line in text.splitlines())
    return "\n".join(line for line in lines if line and not comment.match(line)) + "\n"


def trimmed_style(style):
    return trimmed(re.sub(r"/\*.*?\*/", "", style, flags=re.DOTALL), re.compile(r"^$"))


def trimmed_script(script):
    return trimmed(script, re.compile(r"^//"))


def inline_script(code):
    # Nothing in a script may close the element that carries it.
    return "<script>\n" + re.sub(r"</(script)", r"<\\/\1", code, flags=re.IGNORECASE) + "\n</script>\n"


def replace_once(text, pattern, replacement):
    result, count = re.subn(pattern, lambda _: replacement, text, flags=re.MULTILINE)
    if count != 1:
        raise SystemExit("pack_page: the shell's %r was found %d times, not once" % (pattern, count))
    return result


# What the one-file page says where its scripts may not run: all of them are
# inside it, so a host whose policy forbids inline scripts stops every one.
# The sentence is in the page itself, and the first script puts the sign of
# loading in its place.
NO_SCRIPTS = ("galejo cannot run here: the scripts inside this page may not run, as JavaScript is off or the "
              "site's security policy forbids inline scripts. Opened from disk, this file runs as it is.")
SCRIPTS_RUN = ("(function() {\n"
               "var note = document.getElementById('galejo-no-scripts'), sign = document.createElement('progress');\n"
               "sign.id = 'galejo-loading';\n"
               "sign.setAttribute('aria-label', 'Loading galejo');\n"
               "note.replaceWith(sign);\n"
               "})();\n")


def one_file_page(shell, style, loader, glue, module_text, icon):
    """The page with its look, its scripts, its icon and its module inside."""
    page = re.sub(r"<!--.*?-->\n", "", shell, flags=re.DOTALL)
    page = re.sub(r'^<link rel="preload".*\n', "", page, flags=re.MULTILINE)
    page = replace_once(page, r"^<noscript><style>.*\n", "")
    page = replace_once(page, r'^<progress id="galejo-loading".*\n<noscript>.*\n',
                        '<p class="failure" id="galejo-no-scripts" lang="en">%s</p>\n' % NO_SCRIPTS
                        + inline_script(SCRIPTS_RUN))
    page = replace_once(page, r'^<link rel="icon".*\n',
                        '<link rel="icon" href="data:image/x-icon;base64,%s">\n' % base64.b64encode(icon).decode())
    page = replace_once(page, r'^<script src="galejo-load.js".*\n', "<style>\n" + style + "</style>\n")
    scripts = inline_script(module_script(module_text)) + inline_script(loader) + inline_script(glue)
    return replace_once(page, r"^</body>", scripts + "</body>")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", required=True, help="the folder of shell.html, page.css and load.js")
    parser.add_argument("--icon", required=True, help="the program's icon file")
    parser.add_argument("--terser", required=True, help="the script minifier")
    parser.add_argument("build_dir")
    args = parser.parse_args()

    def source(name):
        with open(os.path.join(args.source_dir, name), encoding="utf-8") as f:
            return f.read()

    def built(name, mode="rb"):
        with open(os.path.join(args.build_dir, name), mode) as f:
            return f.read()

    def write(name, data):
        path = os.path.join(args.build_dir, name)
        with open(path + ".tmp", "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)
        os.replace(path + ".tmp", path)

    shell = source("shell.html")
    style, loader = trimmed_style(source("page.css")), minified(args.terser, source("load.js"))
    glue = minified(args.terser, built("galejo-linked.js", "r"))
    module = built("galejo-linked.wasm")
    packed = compressed(module)
    module_text = base64.b64encode(packed).decode()
    with open(args.icon, "rb") as f:
        icon = favicon(f.read())

    write("galejo.html", shell)
    write("galejo.css", style)
    write("galejo-load.js", loader)
    write("galejo.js", glue)
    write("galejo.wasm", module)
    write("galejo.wasm.gz", packed)
    write("galejo-module.js", module_script(module_text))
    write("galejo.ico", icon)
    write("galejo-one-file.html", one_file_page(shell, style, loader, glue, module_text, icon))


if __name__ == "__main__":
    main()

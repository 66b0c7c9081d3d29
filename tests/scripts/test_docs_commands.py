"""Every command that README.md and docs/*.md show, in a code block or in
backticks, names scripts and tools that are in this tree, with options those
scripts read.

A path under scripts/ or tools/ must exist. The long options (--name) that
follow a script on its command line, up to the end of that command or a bare
"--" (after which the script hands its arguments on, to pytest or ctest),
must each appear in the script's own text: its usage text or its option
parsing. Single-letter options are left alone, as scripts hand them on.
"""

import re
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]

FENCE = re.compile(r"^```[^\n]*\n(.*?)^```", re.M | re.S)
INLINE = re.compile(r"`([^`]+)`")
# A path of this tree starts a word: "build/dev/tools/x" is a build product.
PATH = re.compile(r"(?:(?<=^)|(?<=[\s(\"'=\[]))((?:scripts|tools)/[\w./-]*|(?:scripts|tools)(?=/))")
COMMAND_END = re.compile(r"\s(?:&&|\|\||[|;)]|#)|\s--(?:\s|$)")
LONG_OPTION = re.compile(r"(?<![\w-])--[A-Za-z][\w-]*")


def commands(markdown):
    """The command lines a document shows: each line of its code blocks (a
    trailing backslash joins the next, a shell comment is dropped) and each
    span in backticks outside them."""
    found = []
    for block in FENCE.findall(markdown):
        for line in block.replace("\\\n", " ").split("\n"):
            found.append(re.sub(r"(^|\s)#.*", "", line))
    prose = FENCE.sub("", markdown)
    found.extend(span.replace("\n", " ") for span in INLINE.findall(prose))
    return [c for c in found if c.strip()]


def script_accepts(script, option):
    text = script.read_text(errors="replace")
    return re.search(re.escape(option) + r"(?![\w-])", text) is not None


def is_script(path):
    if not path.is_file() or path.suffix in {".cpp", ".h", ".txt", ".cmake", ".py", ".sh"}:
        return False
    with path.open("rb") as f:
        return f.read(2) == b"#!"


def findings(root, documents):
    """What is wrong in the commands of documents, one line each."""
    wrong = []
    for doc in documents:
        name = doc.relative_to(root) if doc.is_relative_to(root) else doc.name
        for command in commands(doc.read_text()):
            for match in PATH.finditer(command):
                path = match.group(1).rstrip(".")
                target = root / path
                if not target.exists():
                    wrong.append(f"{name}: `{command.strip()}` names {path}, which does not exist")
                    continue
                if not is_script(target):
                    continue
                rest = command[match.end() :]
                end = COMMAND_END.search(rest)
                arguments = rest[: end.start()] if end else rest
                for option in LONG_OPTION.findall(arguments):
                    if not script_accepts(target, option):
                        wrong.append(f"{name}: `{command.strip()}`: {path} does not accept {option}")
    return wrong


def documents(root):
    return [root / "README.md", *sorted((root / "docs").glob("*.md"))]


def test_every_documented_command_names_what_exists():
    docs = documents(ROOT)
    assert len(docs) > 1 and all(d.is_file() for d in docs)
    assert findings(ROOT, docs) == []


def test_the_documents_show_commands_to_check():
    # A parser that found nothing would pass the test above on any text.
    shown = [c for d in documents(ROOT) for c in commands(d.read_text())]
    assert any(PATH.search(c) and LONG_OPTION.search(c) for c in shown)


PLANTED = [
    # (what the document says, the finding expected, or None for none)
    ("```sh\nscripts/tset --quick\n```\n", "names scripts/tset, which does not exist"),
    ("Run `scripts/guest/runn SCRIPT` in the guest.\n", "names scripts/guest/runn, which does not exist"),
    ("Its source is `tools/window_answer.cpp`.\n", "names tools/window_answer.cpp, which does not exist"),
    ("```sh\nscripts/test --quik\n```\n", "scripts/test does not accept --quik"),
    ("```sh\ntools/stress-display \\\n    --starts 3 --round 2\n```\n", "tools/stress-display does not accept --round"),
    ("`scripts/guest/run [--share DIR] [--timeout S] [--shared DIR] SCRIPT`\n", "does not accept --shared"),
    ("`ROVA_TEST_STAGES=windows\nscripts/test --lists`\n", "scripts/test does not accept --lists"),
    # What is shown right: no finding.
    ("```sh\nscripts/test --quick   # the --fast way\n```\n", None),
    ("```sh\nscripts/test-e2e -- -k usb-auto --e2e-guests 2\n```\n", None),
    ("`scripts/test --list && ls --all`, `build/dev/tools/make_firmware_image`\n", None),
    ("`scripts/lib/display.sh` and `tools/window_answers.cpp` and `scripts/`\n", None),
]


@pytest.mark.parametrize("text,expected", PLANTED, ids=[f"planted-{i}" for i in range(len(PLANTED))])
def test_a_planted_fault_is_found(tmp_path, text, expected):
    doc = tmp_path / "planted.md"
    doc.write_text("# Planted\n\n" + text)
    found = findings(ROOT, [doc])
    if expected is None:
        assert found == []
    else:
        assert len(found) == 1 and expected in found[0], found

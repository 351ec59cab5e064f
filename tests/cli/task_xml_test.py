#!/usr/bin/env python3
"""The scheduled task of vqlog ship in the Windows zip: well-formed XML for
schtasks /create /xml, its Command where the zip puts vqlog.exe, its
Arguments split by Windows' rules into the command line meant, and a restart
when vqlog ends with an error.

usage: task_xml_test.py TASK_XML PACKAGE_FILE_NAME BINDIR
"""
import sys
import xml.etree.ElementTree as ET

NS = {"t": "http://schemas.microsoft.com/windows/2004/02/mit/task"}


def split_windows(line):
    """A command line's arguments as CommandLineToArgvW and the C run-time
    split them: 2n backslashes before a quote are n and the quote toggles
    quoting, 2n+1 are n and a literal quote, other backslashes are kept."""
    args, current, quoted, have, i = [], "", False, False, 0
    while i < len(line):
        c = line[i]
        if c == "\\":
            n = 0
            while i < len(line) and line[i] == "\\":
                n, i = n + 1, i + 1
            if i < len(line) and line[i] == '"':
                current += "\\" * (n // 2)
                if n % 2:
                    current += '"'
                    i += 1
            else:
                current += "\\" * n
            have = True
            continue
        if c == '"':
            quoted, have = not quoted, True
        elif c in " \t" and not quoted:
            if have:
                args.append(current)
            current, have = "", False
        else:
            current, have = current + c, True
        i += 1
    if have:
        args.append(current)
    return args


def main():
    path, package, bindir = sys.argv[1:4]
    failures = []

    def check(what, got, want):
        if got != want:
            failures.append(f"{what}: got {got!r}, want {want!r}")

    raw = open(path, "rb").read()
    check("line ends (CRLF, as Windows tools write XML)", raw.count(b"\n"), raw.count(b"\r\n"))
    task = ET.fromstring(raw)
    check("root element", task.tag, "{%s}Task" % NS["t"])
    command = task.find("t:Actions/t:Exec/t:Command", NS).text
    check("Command", command, "%ProgramFiles%\\" + package + "\\" + bindir + "\\vqlog.exe")
    arguments = task.find("t:Actions/t:Exec/t:Arguments", NS).text
    check("Arguments split as Windows splits them", split_windows(arguments), [
        "--root", "C:\\ProgramData\\Support", "ship", "--follow", "--to",
        "https://store.example:8443/audit", "--user", "shipper", "--password-file",
        "C:\\ProgramData\\vqlog\\ship-password"])
    check("no backslash before a closing quote", '\\"' in arguments, False)
    settings = task.find("t:Settings", NS)
    check("restart on failure: interval", settings.findtext("t:RestartOnFailure/t:Interval", None, NS), "PT1M")
    check("restart on failure: count", settings.findtext("t:RestartOnFailure/t:Count", None, NS), "999")
    check("no time limit", settings.findtext("t:ExecutionTimeLimit", None, NS), "PT0S")
    check("started at boot", task.find("t:Triggers/t:BootTrigger", NS) is not None, True)
    # The splitting rule itself, on the cases that catch people out.
    for line, want in [('"C:\\Logs\\Vendor\\" sessions', ['C:\\Logs\\Vendor" sessions']),
                       ('"C:\\Logs\\Vendor\\\\" sessions', ["C:\\Logs\\Vendor\\", "sessions"]),
                       ('a\\\\b "c d" e\\"f', ["a\\\\b", "c d", 'e"f'])]:
        check("split " + line, split_windows(line), want)
    for failure in failures:
        print("FAIL: " + failure, file=sys.stderr)
    if not failures:
        print(f"{path}: {command} {arguments}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

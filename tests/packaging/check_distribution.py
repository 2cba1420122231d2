"""The installer package's distribution file (packaging/macos/distribution.sh):
it parses, names the architectures built and the oldest macOS, and its
choices reach the one component package; values that would need escaping are
refused. Usage: check_distribution.py DISTRIBUTION_SH"""
import subprocess
import sys
import xml.etree.ElementTree as ET

script = sys.argv[1]
failures = []


def run(*arguments):
    return subprocess.run(["/bin/bash", script, *arguments], capture_output=True, text=True)


def check(name, condition, detail=""):
    if not condition:
        failures.append(f"{name}: {detail}")


CASES = [
    # version, oldest macOS, CMAKE_OSX_ARCHITECTURES, expected hostArchitectures
    ("0.2.0", "14.0", "arm64;x86_64", "arm64,x86_64"),
    ("1.10.3", "15.2", "arm64", "arm64"),
]
for version, min_os, architectures, host in CASES:
    name = f"{version} {architectures}"
    done = run(version, min_os, architectures, "example.orbel.zevra.pkg", "component.pkg")
    check(name, done.returncode == 0, done.stderr)
    if done.returncode != 0:
        continue
    root = ET.fromstring(done.stdout)
    check(name, root.tag == "installer-gui-script", root.tag)
    check(name, root.findtext("title") == f"ORBEL ZEVRA {version}", root.findtext("title"))
    options = root.find("options")
    check(name, options is not None and options.get("hostArchitectures") == host,
          options is not None and options.attrib)
    versions = root.findall("allowed-os-versions/os-version")
    check(name, [v.get("min") for v in versions] == [min_os], [v.attrib for v in versions])
    domains = root.find("domains")
    check(name, domains is not None and domains.attrib == {
        "enable_localSystem": "true", "enable_anywhere": "false",
        "enable_currentUserHome": "false"}, domains is not None and domains.attrib)
    # Every line of the outline names a choice; the choices' package
    # references name the one package, whose file is the component.
    choices = {c.get("id"): c for c in root.findall("choice")}
    lines = [line.get("choice") for line in root.iter("line")]
    check(name, lines and all(line in choices for line in lines), lines)
    refs = [r for c in choices.values() for r in c.findall("pkg-ref")]
    check(name, [r.get("id") for r in refs] == ["example.orbel.zevra.pkg"], refs)
    packages = root.findall("pkg-ref")
    check(name, [(p.get("id"), p.get("version"), p.text) for p in packages]
          == [("example.orbel.zevra.pkg", version, "#component.pkg")],
          [(p.attrib, p.text) for p in packages])

REFUSED = [
    ("a version with markup", ("0.2.0<x", "14.0", "arm64", "id.pkg", "c.pkg")),
    ("an unknown architecture", ("0.2.0", "14.0", "arm64;ppc", "id.pkg", "c.pkg")),
    ("an oldest macOS with a quote", ('14.0"', "14.0", "arm64", "id.pkg", "c.pkg")),
    ("a component with a space", ("0.2.0", "14.0", "arm64", "id.pkg", "a b.pkg")),
    ("too few arguments", ("0.2.0", "14.0")),
]
for name, arguments in REFUSED:
    done = run(*arguments)
    check(name, done.returncode == 2 and done.stdout == "" and done.stderr,
          f"status {done.returncode}, output {done.stdout!r}")

for failure in failures:
    print("FAILED", failure)
sys.exit(1 if failures else 0)

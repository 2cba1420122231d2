#!/usr/bin/python3
"""validate_audit.py SCHEMA DOCUMENT...

Validates audit documents of the collector against the JSON Schema SCHEMA
(docs/audit.schema.json) with python3-jsonschema (draft 2020-12, formats
checked). Prints one line per document, "DOCUMENT: valid" or
"DOCUMENT: invalid", the latter followed by one indented line per error
(where in the document, what is wrong).

Exit status: 0 every document valid; 1 at least one invalid (or not JSON);
2 bad command line, unreadable or invalid schema, or jsonschema missing.
"""
import json
import sys


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip().splitlines()[0], file=sys.stderr)
        return 2
    try:
        from jsonschema import Draft202012Validator
    except ImportError:
        print("python3-jsonschema is not installed (scripts/install-deps.sh)", file=sys.stderr)
        return 2
    try:
        with open(argv[1], encoding="utf-8") as f:
            schema = json.load(f)
        Draft202012Validator.check_schema(schema)
    except Exception as e:  # the schema itself is at fault: not a document's verdict
        print(f"{argv[1]}: not a usable draft 2020-12 schema: {e}", file=sys.stderr)
        return 2
    validator = Draft202012Validator(schema, format_checker=Draft202012Validator.FORMAT_CHECKER)

    status = 0
    for path in argv[2:]:
        try:
            with open(path, "rb") as f:
                document = json.loads(f.read().decode("utf-8"))
        except (OSError, ValueError) as e:
            print(f"{path}: invalid\n  not a JSON document: {e}")
            status = 1
            continue
        errors = sorted(validator.iter_errors(document), key=lambda e: list(e.absolute_path))
        if not errors:
            print(f"{path}: valid")
            continue
        status = 1
        print(f"{path}: invalid")
        for error in errors:
            where = "/" + "/".join(str(p) for p in error.absolute_path)
            print(f"  {where}: {error.message}")
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))

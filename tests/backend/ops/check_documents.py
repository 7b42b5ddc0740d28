#!/usr/bin/env python3
"""Checks every GraphQL document of the app against the service's schema.

Usage: check_documents.py <export tool> <schema.graphql>

The export tool prints the documents and the result types as JSON. Each
operation document must parse and validate (known types and fields, argument
and variable types, every spread fragment defined, every defined fragment
used, no fragment twice); each fragment document must do the same except that
its fragments are not used by an operation.
"""
import json
import subprocess
import sys

try:
    import graphql
except ImportError:
    # The Debian package, when another interpreter runs the test.
    sys.path.append("/usr/lib/python3/dist-packages")
    import graphql

from graphql import build_ast_schema, parse, validate

try:
    from graphql.validation import specified_rules
except ImportError:
    from graphql.validation.rules import specified_rules


def rule_name(rule):
    return getattr(rule, "__name__", str(rule))


def main():
    exported = json.loads(subprocess.run([sys.argv[1]], check=True, capture_output=True, text=True).stdout)
    with open(sys.argv[2], encoding="utf-8") as f:
        inputs = f.read()
    sdl = "schema { query: Query mutation: Mutation }\n" + inputs + "\n" + exported["resultTypes"]
    schema = build_ast_schema(parse(sdl))
    fragment_rules = [r for r in specified_rules if "NoUnusedFragments" not in rule_name(r)]

    failures = []

    def check(kind, name, text, rules):
        try:
            ast = parse(text)
        except Exception as e:  # noqa: BLE001 - any parse failure is a finding
            failures.append(f"{kind} {name}: does not parse: {e}")
            return None
        errors = validate(schema, ast, rules)
        for e in errors:
            failures.append(f"{kind} {name}: {e.message}")
        return ast

    operations = exported["operations"]
    fragments = exported["fragments"]
    for name, text in operations.items():
        ast = check("operation", name, text, list(specified_rules))
        if ast is None:
            continue
        ops = [d for d in ast.definitions if type(d).__name__ == "OperationDefinitionNode" or type(d).__name__ == "OperationDefinition"]
        if len(ops) != 1 or ops[0].name.value != name:
            failures.append(f"operation {name}: the document must hold exactly that operation")
    for name, text in fragments.items():
        ast = check("fragment", name, text, fragment_rules)
        if ast is None:
            continue
        first = ast.definitions[0]
        if first.name.value != name:
            failures.append(f"fragment {name}: the document starts with {first.name.value}")

    if len(operations) != 55 or len(fragments) != 119:
        failures.append(f"expected 55 operations and 119 fragments, got {len(operations)} and {len(fragments)}")
    for line in failures:
        print(line)
    print(f"{len(operations) + len(fragments) - len(failures)} passed, {len(failures)} failed" if failures else
          f"checked {len(operations)} operations and {len(fragments)} fragments with graphql-core {graphql.__version__}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

"""Tests of the schema declaration reader of src/schema/codegen/schema_codegen.py."""

import pathlib
import sys
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "src" / "schema" / "codegen"))

import schema_codegen as codegen  # noqa: E402


class ReadsTheDeclaration(unittest.TestCase):
    def test_types_fields_and_lists(self):
        types = codegen.parse(
            """
            # @domain shared
            # A doc line.
            enum Scope { public owned }
            input Filter {
              scope: Scope
              tags: [String!]!
              points: [Float]
              child: Filter
            }
            scalar AWSDate
            """
        )
        scope, filt, date = types
        self.assertEqual((scope.kind, scope.name, scope.values, scope.doc), ("enum", "Scope", ["public", "owned"], ["A doc line."]))
        self.assertEqual([f.name for f in filt.fields], ["scope", "tags", "points", "child"])
        self.assertEqual([f.required for f in filt.fields], [False, True, False, False])
        tags, points = filt.fields[1].type, filt.fields[2].type
        self.assertTrue(tags.is_list and not tags.items_nullable)
        self.assertTrue(points.is_list and points.items_nullable)
        self.assertEqual(date.fields[0].name, "value")
        self.assertEqual(codegen.ident("public"), "public_")

    def test_the_project_declaration_reads(self):
        types = codegen.parse(codegen.SCHEMA_FILE.read_text(encoding="utf-8"))
        kinds = [t.kind for t in types]
        self.assertEqual((kinds.count("enum"), kinds.count("input"), kinds.count("scalar")), (65, 83, 9))


class RejectsMalformedDeclarations(unittest.TestCase):
    CASES = {
        "type before any domain": "enum A { x }",
        "unknown field type": "# @domain d\ninput A { f: Missing }",
        "type declared twice": "# @domain d\nenum A { x }\nenum A { y }",
        "repeated value": "# @domain d\nenum A { x x }",
        "empty enumeration": "# @domain d\nenum A { }",
        "repeated field": "# @domain d\ninput A { f: String f: Int }",
        "unclosed body": "# @domain d\ninput A { f: String",
        "missing colon": "# @domain d\ninput A { f String }",
        "unknown keyword": "# @domain d\ntype A { f: String }",
        "stray character": "# @domain d\ninput A { f: String = 1 }",
        "scalar-typed field": "# @domain d\nscalar S\ninput A { f: S }",
        "field shadowing a member": "# @domain d\ninput A { toJson: String }",
        "domain without a name": "# @domain\nenum A { x }",
    }

    def test_each_fails_with_a_schema_error(self):
        for name, text in self.CASES.items():
            with self.subTest(name):
                with self.assertRaises(codegen.SchemaError):
                    codegen.parse(text)


if __name__ == "__main__":
    unittest.main()

"""Reads one list of a running test process over AT-SPI, as the main road's
driver reads the app: the list found by role and name, its showing rows with
their names, descriptions and action names, printed as one JSON line. With
--do NAME the action of that name is done on the row named by --row.

usage: atspi_list_probe.py --pid PID --list NAME [--row NAME --do ACTION]
"""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "e2e"))

import pyatspi  # noqa: E402

import road_kit as k  # noqa: E402


def app_of(pid):
    def look():
        for app in k.children(pyatspi.Registry.getDesktop(0)):
            try:
                if app.get_process_id() == pid:
                    return app
            except Exception:
                continue
        return None

    return k.wait_for(f"the accessible application of process {pid}", look, timeout=20)


def actions_of(node):
    try:
        action = node.queryAction()
        return [action.getName(i) for i in range(action.nActions)]
    except Exception:
        return []


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--list", required=True)
    parser.add_argument("--row")
    parser.add_argument("--do")
    args = parser.parse_args()
    app = app_of(args.pid)
    lst = k.find(app, f"the list {args.list!r}", role="list", name=args.list, timeout=20)
    rows = [c for c in k.children(lst) if k.is_showing(c)]
    out = []
    for row in rows:
        description = ""
        try:
            description = row.description or ""
        except Exception:
            pass
        out.append({"role": k.role_name(row), "name": k.node_name(row), "description": description,
                    "actions": actions_of(row)})
    if args.do:
        target = [r for r in rows if k.node_name(r) == args.row]
        if not target:
            raise k.RoadFailure(f"no row {args.row!r} in {out}")
        action = target[0].queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        if args.do not in names:
            raise k.RoadFailure(f"the row {args.row!r} has no action {args.do!r}: {names}")
        action.doAction(names.index(args.do))
    print(json.dumps(out), flush=True)


if __name__ == "__main__":
    try:
        main()
    except k.RoadFailure as e:
        print(f"probe failed: {e}", file=sys.stderr)
        sys.exit(1)

#!/usr/bin/env python3
"""Records the answers of Firebase's Auth emulator to every call the app makes.

    tests/auth/record_firebase_answers.py [--port N] [--out FILE]

Without --port it starts the emulator through firebase_emulator.sh and stops
it afterwards. The answers are written unchanged (bodies as the emulator sent
them) to tests/data/auth/firebase_answers.json; the client's table test and
the local service's key-set test read them. Standard library only.
"""

import argparse
import base64
import json
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
CUSTOM_TOKEN_AUDIENCE = "https://identitytoolkit.googleapis.com/google.identity.identitytoolkit.v1.IdentityToolkit"
PROJECT = "demo-quorvel"
# The uid the service's custom tokens carry for the demo creator.
CREATOR_UID = "firebase-demo-creator"

IDENTITY = "/identitytoolkit.googleapis.com/v1/"
SECURE_TOKEN = "/securetoken.googleapis.com/v1/token"


def b64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def unsigned_custom_token(claims: dict) -> str:
    header = b64url(json.dumps({"alg": "none", "typ": "JWT"}).encode())
    return header + "." + b64url(json.dumps(claims).encode()) + "."


class Emulator:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"

    def call(self, path, body, form=False, headers=None):
        data = urllib.parse.urlencode(body).encode() if form else json.dumps(body).encode()
        h = {"Content-Type": "application/x-www-form-urlencoded" if form else "application/json"}
        h.update(headers or {})
        request = urllib.request.Request(self.base + path + "?key=fake-api-key", data=data, headers=h, method="POST")
        try:
            with urllib.request.urlopen(request, timeout=10) as reply:
                return reply.status, json.loads(reply.read())
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read())


def record(emulator: Emulator):
    answers = []

    def keep(name, call, request, form=False, headers=None):
        path = SECURE_TOKEN if call == "token" else IDENTITY + "accounts:" + call
        status, body = emulator.call(path, request, form, headers)
        answers.append({"name": name, "call": call, "status": status, "body": body})
        return body

    now = int(time.time())
    custom = unsigned_custom_token(
        {"aud": CUSTOM_TOKEN_AUDIENCE, "iat": now, "exp": now + 3600, "uid": CREATOR_UID,
         "iss": "recorder", "sub": "recorder"})

    anonymous = keep("anonymous sign-up", "signUp", {"returnSecureToken": True})
    creator = keep("custom-token sign-in of a new user", "signInWithCustomToken",
                   {"token": custom, "returnSecureToken": True})
    keep("custom-token sign-in of a known user", "signInWithCustomToken", {"token": custom, "returnSecureToken": True})
    keep("refresh of the anonymous user", "token",
         {"grant_type": "refresh_token", "refresh_token": anonymous["refreshToken"]}, form=True)
    keep("refresh of the signed-in user", "token",
         {"grant_type": "refresh_token", "refresh_token": creator["refreshToken"]}, form=True)
    keep("lookup of the anonymous user", "lookup", {"idToken": anonymous["idToken"]})
    keep("lookup of the signed-in user", "lookup", {"idToken": creator["idToken"]})

    keep("custom token that is no token", "signInWithCustomToken", {"token": "not-a-token", "returnSecureToken": True})
    keep("custom token for another audience", "signInWithCustomToken",
         {"token": unsigned_custom_token({"aud": PROJECT, "uid": CREATOR_UID, "iat": now, "exp": now + 3600}),
          "returnSecureToken": True})
    keep("unknown refresh token", "token", {"grant_type": "refresh_token", "refresh_token": "unknown"}, form=True)
    keep("refresh without a grant type", "token", {"refresh_token": creator["refreshToken"]}, form=True)
    keep("lookup with no ID token", "lookup", {"idToken": "not-a-token"})

    # A user the project disabled: its kept session is refused at the next refresh.
    disabled = emulator.call(IDENTITY + "accounts:signUp", {"returnSecureToken": True})[1]
    emulator.call(IDENTITY + "accounts:update", {"localId": disabled["localId"], "disableUser": True},
                  headers={"Authorization": "Bearer owner"})
    keep("refresh of a disabled user", "token",
         {"grant_type": "refresh_token", "refresh_token": disabled["refreshToken"]}, form=True)
    return answers


def start_emulator(work):
    out = subprocess.run([str(HERE / "firebase_emulator.sh"), work, PROJECT], check=False, capture_output=True,
                         text=True)
    if out.returncode != 0:
        sys.exit(out.stderr or "the emulator did not start")
    _, port, pid = out.stdout.split()
    return int(port), int(pid)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int)
    parser.add_argument("--out", default=str(ROOT / "tests/data/auth/firebase_answers.json"))
    args = parser.parse_args()
    pid = None
    with tempfile.TemporaryDirectory() as work:
        port = args.port
        if port is None:
            port, pid = start_emulator(work)
        try:
            answers = record(Emulator(port))
        finally:
            if pid is not None:
                os.kill(pid, signal.SIGTERM)
    tools = pathlib.Path(os.environ.get("QUORVEL_FIREBASE_TOOLS_DIR")
                         or pathlib.Path(os.environ.get("XDG_CACHE_HOME") or pathlib.Path.home() / ".cache")
                         / "quorvel-hub/firebase-tools")
    version = json.loads((tools / "node_modules/firebase-tools/package.json").read_text())["version"]
    out = pathlib.Path(args.out)
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text(json.dumps({"recorded_with": f"firebase-tools {version} Auth emulator",
                               "project": PROJECT, "answers": answers}, indent=1) + "\n")
    print(f"{len(answers)} answers written to {out}")


if __name__ == "__main__":
    main()

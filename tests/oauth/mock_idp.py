#!/usr/bin/env python3
"""A mock OAuth2 identity provider on 127.0.0.1 for the end-to-end tests.

  mock_idp.py PORT_FILE CLIENT_ID USER

/authorize  302 to the redirect URI with a code (or error=access_denied)
/token      authorization_code with the PKCE S256 check, refresh_token
            (rotated), invalid_grant for anything revoked or wrong
/introspect what Dovecot asks (POST token=...): {"active": true, "username": USER}
/control    POST JSON: {"access_life": s, "revoke": true, "refuse_logins": true, "deny": true}
/log        GET: what happened, with every token issued (for the test's search)
"""
import base64
import hashlib
import json
import secrets
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

port_file, client_id, user = sys.argv[1:4]
lock = threading.Lock()
codes, access, refresh = {}, {}, set()
settings = {"access_life": 3600, "deny": False, "refuse_logins": False}
log = {"grants": [], "introspections": [], "tokens": []}


def challenge_of(verifier):
    digest = hashlib.sha256(verifier.encode()).digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode()


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, status, body, headers=()):
        data = json.dumps(body).encode() if body is not None else b""
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def form(self):
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length).decode()
        if self.headers.get("Content-Type", "").startswith("application/json"):
            return json.loads(raw)
        return {k: v[0] for k, v in urllib.parse.parse_qs(raw, keep_blank_values=True).items()}

    def issue(self, grant):
        token = "at-" + secrets.token_urlsafe(24)
        new_refresh = "rt-" + secrets.token_urlsafe(24)
        access[token] = time.time() + settings["access_life"]
        refresh.add(new_refresh)
        log["tokens"] += [token, new_refresh]
        log["grants"].append({"grant": grant, "ok": True})
        return {"access_token": token, "token_type": "Bearer", "expires_in": settings["access_life"],
                "refresh_token": new_refresh, "scope": "mail"}

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        q = {k: v[0] for k, v in urllib.parse.parse_qs(url.query).items()}
        with lock:
            if url.path == "/log":
                return self.reply(200, log)
            if url.path != "/authorize":
                return self.reply(404, None)
            redirect = q.get("redirect_uri", "")
            good = (q.get("client_id") == client_id and q.get("response_type") == "code"
                    and q.get("code_challenge_method") == "S256" and redirect.startswith("http://127.0.0.1:"))
            if not good:
                return self.reply(400, {"error": "invalid_request"})
            if settings["deny"]:
                answer = {"error": "access_denied", "error_description": "The user said no", "state": q.get("state", "")}
            else:
                code = secrets.token_urlsafe(16)
                codes[code] = {"challenge": q.get("code_challenge"), "redirect": redirect}
                answer = {"code": code, "state": q.get("state", "")}
            self.reply(302, None, [("Location", redirect + "?" + urllib.parse.urlencode(answer))])

    def do_POST(self):
        form = self.form()
        with lock:
            if self.path == "/control":
                settings.update(form)
                if form.get("revoke"):
                    refresh.clear()
                return self.reply(200, settings)
            if self.path == "/introspect":
                token = form.get("token", "")
                active = (not settings["refuse_logins"]) and access.get(token, 0) > time.time()
                log["introspections"].append(active)
                return self.reply(200, {"active": True, "username": user} if active else {"active": False})
            if self.path != "/token":
                return self.reply(404, None)
            grant = form.get("grant_type")
            refused = {"error": "invalid_grant", "error_description": "Token has been expired or revoked."}
            if form.get("client_id") != client_id:
                return self.reply(401, {"error": "invalid_client"})
            if grant == "authorization_code":
                entry = codes.pop(form.get("code", ""), None)
                if (entry is None or entry["redirect"] != form.get("redirect_uri")
                        or challenge_of(form.get("code_verifier", "")) != entry["challenge"]):
                    log["grants"].append({"grant": grant, "ok": False})
                    return self.reply(400, refused)
                return self.reply(200, self.issue(grant))
            if grant == "refresh_token":
                old = form.get("refresh_token", "")
                if old not in refresh:
                    log["grants"].append({"grant": grant, "ok": False})
                    return self.reply(400, refused)
                refresh.discard(old)  # rotated: the old one is spent
                return self.reply(200, self.issue(grant))
            return self.reply(400, {"error": "unsupported_grant_type"})


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os  # noqa: E402
os.rename(port_file + ".tmp", port_file)
server.serve_forever()

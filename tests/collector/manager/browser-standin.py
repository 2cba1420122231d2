#!/usr/bin/python3
"""browser-standin.py URL

A browser for tests, called as a desktop opener is (`xdg-open URL`, `open
URL`): it fetches the fake manager's authorize page at URL, fills in its
sign-in form with configured credentials, submits it and follows the
redirect, so that a SaaS sign-in runs unattended. Like a real opener it
returns at once and does the work in the background (unless "detach" is
false).

Its settings are in the JSON file that the ORBEL_TEST_BROWSER_CONFIG
variable names (never on the command line, where a password would show):
  {"username": "svc", "password": "…",
   "ca": "/path/ca.pem",          # trusted for https (else the system's)
   "connect_to": "127.0.0.1",     # connect here whatever the URL's host
                                  # ("127.0.0.1:PORT": and to this port)
   "log": "/path/browser.log",    # one line per request: METHOD PATH STATUS
   "delay_ms": 0,                 # wait before fetching the page
   "detach": true}
Paths in the log carry no query string (states, codes). Exit status 0 when
the URL was taken; 2 when the settings are missing.
"""
import html.parser
import http.client
import json
import os
import socket
import ssl
import sys
import time
import urllib.parse


class FormReader(html.parser.HTMLParser):
    """The first form of a page: its action and its fields' values."""

    def __init__(self):
        super().__init__()
        self.action = None
        self.fields = {}
        self.in_form = False

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "form" and self.action is None:
            self.action = a.get("action", "")
            self.in_form = True
        elif tag == "input" and self.in_form and a.get("name"):
            self.fields[a["name"]] = a.get("value", "")

    def handle_endtag(self, tag):
        if tag == "form":
            self.in_form = False


def log_line(settings, line):
    if settings.get("log"):
        with open(settings["log"], "a", encoding="utf-8") as f:
            f.write(line + "\n")


def request(settings, method, url, body=None):
    parts = urllib.parse.urlsplit(url)
    host = parts.hostname
    port = parts.port or (443 if parts.scheme == "https" else 80)
    address = settings.get("connect_to") or host
    if address.count(":") == 1:
        address, port = address.split(":")[0], int(address.split(":")[1])
    raw = socket.create_connection((address, port), timeout=10)
    if parts.scheme == "https":
        context = ssl.create_default_context(cafile=settings.get("ca"))
        raw = context.wrap_socket(raw, server_hostname=host)
    conn = http.client.HTTPConnection(host, port, timeout=10)
    conn.sock = raw
    target = parts.path or "/"
    if parts.query:
        target += "?" + parts.query
    headers = {"User-Agent": "orbel-test-browser", "Accept": "text/html"}
    if body is not None:
        headers["Content-Type"] = "application/x-www-form-urlencoded"
    conn.request(method, target, body=body, headers=headers)
    response = conn.getresponse()
    content = response.read().decode("utf-8", "replace")
    log_line(settings, f"{method} {parts.path or '/'} {response.status}")
    location = response.getheader("Location")
    conn.close()
    return response.status, content, location


def sign_in(settings, url):
    time.sleep(settings.get("delay_ms", 0) / 1000.0)
    status, page, _ = request(settings, "GET", url)
    if status != 200:
        return
    form = FormReader()
    form.feed(page)
    if form.action is None:
        return
    fields = dict(form.fields)
    fields["username"] = settings.get("username", "")
    fields["password"] = settings.get("password", "")
    action = urllib.parse.urljoin(url, form.action)
    status, _, location = request(settings, "POST", action, urllib.parse.urlencode(fields))
    for _ in range(5):  # follow redirects, as a browser does
        if status not in (301, 302, 303, 307, 308) or not location:
            break
        url = urllib.parse.urljoin(action, location)
        status, _, location = request(settings, "GET", url)


def main():
    if len(sys.argv) != 2 or not os.environ.get("ORBEL_TEST_BROWSER_CONFIG"):
        sys.stderr.write("usage: ORBEL_TEST_BROWSER_CONFIG=FILE browser-standin.py URL\n")
        return 2
    with open(os.environ["ORBEL_TEST_BROWSER_CONFIG"], encoding="utf-8") as f:
        settings = json.load(f)
    if settings.get("detach", True):
        if os.fork() > 0:
            return 0
        # The caller's pipes are let go, as a browser started by an opener does.
        os.setsid()
        null = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(null, fd)
    try:
        sign_in(settings, sys.argv[1])
    except (OSError, http.client.HTTPException) as e:
        log_line(settings, f"error {type(e).__name__}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

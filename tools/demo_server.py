#!/usr/bin/env python3
"""Ferrow's local demo server: pyftpdlib on 127.0.0.1 serving a small sample tree to
anonymous users, so that a first start has a working remote folder to open.

    demo_server.py --root DIR [--port N] [--parent-pid PID]

Prints "port N" once it listens (N is the first free port from --port on; 0 lets the
system pick). Ends by itself when the process PID ends, so it never outlives the Ferrow
run that started it.
"""
import argparse
import logging
import os
import sys
import threading
import time
import warnings

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.log import config_logging
from pyftpdlib.servers import FTPServer

SAMPLES = {
    "Welcome.txt": "This folder lives on Ferrow's local demo server (127.0.0.1).\n"
                   "Open folders by double-click, drag files out to your desktop,\n"
                   "drop files here to upload them. Nothing leaves this computer.\n",
    "Documents/notes.txt": "Meeting notes\n- try Rename (F2)\n- try New Folder\n",
    "Documents/budget.csv": "item,amount\nservers,120\ncoffee,35\n",
    "Documents/Archive/2025-report.txt": "Last year's report.\n",
    "Pictures/sunset.svg": '<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64">'
                           '<rect width="64" height="64" fill="#f5a142"/>'
                           '<circle cx="32" cy="40" r="14" fill="#ffe066"/></svg>\n',
    "Music/playlist.m3u": "#EXTM3U\n",
    "Upload here/README.txt": "Drop files onto the window to upload them here.\n",
}


def make_tree(root):
    """Writes the sample files that are missing; what a user changed stays."""
    for relative, text in SAMPLES.items():
        path = os.path.join(root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if not os.path.exists(path):
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)


def end_with(pid):
    while True:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            os._exit(0)
        except PermissionError:
            pass
        time.sleep(0.5)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, default=2121)
    parser.add_argument("--parent-pid", type=int, default=0)
    args = parser.parse_args()

    config_logging(level=logging.WARNING)
    # Writing is the point of a demo folder that lives on this computer only.
    warnings.filterwarnings("ignore", message="write permissions assigned to anonymous user")
    make_tree(args.root)
    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(os.path.abspath(args.root), perm="elradfmwMT")
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.banner = "Ferrow local demo server ready."

    server = None
    ports = [0] if args.port == 0 else range(args.port, args.port + 10)
    for port in ports:
        try:
            server = FTPServer(("127.0.0.1", port), handler)
            break
        except OSError:
            continue
    if server is None:
        print("no free port from %d on" % args.port, file=sys.stderr)
        return 1
    if args.parent_pid:
        threading.Thread(target=end_with, args=(args.parent_pid,), daemon=True).start()
    print("port %d" % server.socket.getsockname()[1], flush=True)
    server.serve_forever(handle_exit=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

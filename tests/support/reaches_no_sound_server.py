#!/usr/bin/env python3
"""reaches_no_sound_server.py PROGRAM [ARGS...]: runs a test program on a machine whose sound server
seems to run (its address in XDG_RUNTIME_DIR and PULSE_SERVER) but only counts who connects. A test
that starts no server of its own must reach none: it fails when anything connected, or when the
program did."""
import os
import socket
import subprocess
import sys
import tempfile
import threading

with tempfile.TemporaryDirectory(prefix="rs-machine-pulse-") as runtime:
    os.chmod(runtime, 0o700)
    os.mkdir(os.path.join(runtime, "pulse"))
    address = os.path.join(runtime, "pulse", "native")
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(address)
    server.listen(16)
    reached = []

    def count_connections():
        while True:
            try:
                connection, _ = server.accept()
            except OSError:
                return
            reached.append(connection)
            connection.close()

    threading.Thread(target=count_connections, daemon=True).start()
    environment = dict(os.environ, XDG_RUNTIME_DIR=runtime, PULSE_SERVER="unix:" + address)
    status = subprocess.call(sys.argv[1:], env=environment)
    server.close()
    if reached:
        print(f"{len(reached)} connection(s) to the machine's sound server")
        sys.exit(1)
    sys.exit(status)

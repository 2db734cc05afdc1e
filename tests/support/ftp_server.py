#!/usr/bin/env python3
"""A loopback FTP server for the upload tests: one user, one folder, optional TLS.

Prints the port it listens on as its first line, then serves until killed.
"""
import argparse
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.log import config_logging
from pyftpdlib.servers import FTPServer


def eager_tls_data_handler(base):
    """libcurl starts TLS on a data connection before it sends STOR; pyftpdlib's data handler
    takes bytes that come before a command for a hang-up and closes. Let the handshake in."""

    class Handler(base):
        def readable(self):
            if getattr(self, "_ssl_accepting", False):
                return True
            return super().readable()

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--perm", default="elradfmw")
    parser.add_argument("--cert", help="PEM holding the certificate and its key: offer AUTH TLS")
    parser.add_argument("--tls-required", action="store_true", help="refuse every command before AUTH TLS")
    parser.add_argument("--read-limit", type=int, default=0, help="bytes a second taken from uploads")
    args = parser.parse_args()
    config_logging(level=logging.WARNING)

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm=args.perm)
    handler = FTPHandler
    if args.cert:
        from pyftpdlib.handlers import TLS_FTPHandler

        handler = TLS_FTPHandler
        handler.certfile = args.cert
        handler.dtp_handler = eager_tls_data_handler(handler.dtp_handler)
        handler.tls_control_required = args.tls_required
        handler.tls_data_required = args.tls_required
    handler.authorizer = authorizer
    handler.passive_ports = None
    if args.read_limit:
        class Throttled(ThrottledDTPHandler):
            read_limit = args.read_limit

        handler.dtp_handler = Throttled
    server = FTPServer(("127.0.0.1", 0), handler)
    print(server.address[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""A local HTTPS stand-in for the exchange's public ticker resource.

Usage: EXCHANGE_HOST=HOST standin.py [--moving] DIR

Makes a throw-away certificate for the exchange's host name in DIR/cert.pem, for the curl
configuration that whoever started it writes (harness/common.sh's start_standin, the C++ kit's
ExchangeStandin). Prints the port once it serves, then serves until it is killed or the process
that started it (STANDIN_PARENT, when set) ends, however that ends.
Every request's raw path is appended to DIR/requests, one a line.

With --moving (the demonstration), every market has a price, made up for those not listed
below, and each request moves it a little, so that the window changes from pass to pass.
"""
import ctypes
import http.server
import json
import os
import signal
import ssl
import subprocess
import sys
import random
import threading
import urllib.parse
import zlib

HOST = os.environ["EXCHANGE_HOST"]
PRICES = {
    "BTC-AUD": "45010.5", "ETH-AUD": "3000.25", "SOL-AUD": "190.42", "USDT-AUD": "1.5123",
    "XRP-AUD": "3.6125", "A B": "7.5",
}


# The exchange's reply for one market, @MARKET@ and @ASK@ standing for its identifier and price.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "ticker_reply.json")) as shape:
    SHAPE = json.load(shape)


def ticker_reply(market, ask):
    fill = {"@MARKET@": market, "@ASK@": ask}
    return {key: fill.get(value, value) for key, value in SHAPE.items()}


class Ticker(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in two sends; with Nagle's algorithm the body would wait for
    # curl's delayed acknowledgement, some 40 ms a request.
    disable_nagle_algorithm = True

    def do_GET(self):
        with open(os.path.join(self.server.directory, "requests"), "a") as log:
            log.write(self.path + "\n")
        parts = self.path.split("/")
        market = None
        if len(parts) == 5 and parts[:3] == ["", "v3", "markets"] and parts[4] == "ticker":
            market = urllib.parse.unquote(parts[3])
        if self.server.moving is not None and market is not None:
            self.answer(200, ticker_reply(market, self.server.moving.next(market)))
        elif market in PRICES:
            self.answer(200, ticker_reply(market, PRICES[market]))
        else:
            self.answer(404, {"code": "MarketNotFound", "message": "market not found"})

    def answer(self, status, body):
        data = json.dumps(body, separators=(",", ":")).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


class MovingPrices:
    """Prices that take a small random step, up or down, at every request."""

    def __init__(self):
        self.prices = {}
        self.lock = threading.Lock()
        self.random = random.Random()

    def next(self, market):
        with self.lock:
            price = self.prices.get(market)
            if price is None:
                # A steady made-up price for a market the demonstration does not know.
                price = float(PRICES.get(market, 1 + zlib.crc32(market.encode()) % 50000 / 100))
            price *= 1 + self.random.uniform(-0.004, 0.004)
            self.prices[market] = price
            return f"{price:.4f}"


def die_with_parent():
    """Left behind, the stand-in would serve on loopback with nobody to end it. STANDIN_PARENT,
    the pid of the process that started it, tells a parent that died while Python started."""
    parent = int(os.environ.get("STANDIN_PARENT", os.getppid()))
    PR_SET_PDEATHSIG = 1
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_PDEATHSIG, int(signal.SIGKILL), 0, 0, 0) != 0:
        error = ctypes.get_errno()
        raise OSError(error, os.strerror(error))
    # The parent may have ended before the request was made.
    if os.getppid() != parent:
        sys.exit(1)


def main():
    die_with_parent()
    moving = len(sys.argv) > 2 and sys.argv[1] == "--moving"
    directory = sys.argv[-1]
    cert = os.path.join(directory, "cert.pem")
    key = os.path.join(directory, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-days", "2", "-subj", "/CN=" + HOST, "-addext", "subjectAltName=DNS:" + HOST,
         "-keyout", key, "-out", cert],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Ticker)
    server.directory = directory
    server.moving = MovingPrices() if moving else None
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    port = server.server_address[1]

    print(port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

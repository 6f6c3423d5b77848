#!/usr/bin/env python3
"""A bounded load on a zelvan-sandbox listening on loopback; stops by itself.

  sandbox_load.py PORT KEY [--clients N] [--seconds S] [--slow N]

Runs N clients (default 200) for S seconds (default 30, at most 120), each
opening a new connection for every request (GET /api/v2/policy/list with
"Connection: close") and counting answers by status and failures by kind.
With --slow N, N more connections first send a request line and then one
header line every 0.5 s, never finishing their heads, while the clients run.
Only 127.0.0.1 is ever contacted. Prints one summary line and exits 1 when a
request of the clients failed.
"""
import argparse
import asyncio
import collections
import time

HOST = "127.0.0.1"


async def one_request(port, key, counts):
    try:
        reader, writer = await asyncio.wait_for(asyncio.open_connection(HOST, port), 10)
    except Exception as e:  # noqa: BLE001 - every failure is counted by kind
        counts["connect " + type(e).__name__] += 1
        return
    try:
        writer.write(
            (
                "GET /api/v2/policy/list HTTP/1.1\r\nHost: %s:%d\r\nAuthorization: Bearer %s\r\n"
                "Connection: close\r\n\r\n" % (HOST, port, key)
            ).encode()
        )
        await writer.drain()
        answer = await asyncio.wait_for(reader.read(), 10)
        status = answer.split(b" ", 2)[1].decode() if answer.startswith(b"HTTP/1.1 ") else "no answer"
        counts[status] += 1
    except Exception as e:  # noqa: BLE001
        counts["exchange " + type(e).__name__] += 1
    finally:
        writer.close()
        try:
            await writer.wait_closed()
        except Exception:  # noqa: BLE001 - a reset after the answer is no failure of the request
            pass


async def client(port, key, end, counts):
    while time.monotonic() < end:
        await one_request(port, key, counts)


async def slow_client(port, end):
    try:
        _, writer = await asyncio.open_connection(HOST, port)
        writer.write(b"GET /api/v2/policy/list HTTP/1.1\r\n")
        while time.monotonic() < end:
            await asyncio.sleep(0.5)
            writer.write(b"X-Slow: 1\r\n")
            await writer.drain()
    except Exception:  # noqa: BLE001 - the server may close them; that is the point
        return


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("key")
    parser.add_argument("--clients", type=int, default=200)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--slow", type=int, default=0)
    args = parser.parse_args()
    seconds = min(args.seconds, 120)
    counts = collections.Counter()
    end = time.monotonic() + seconds
    slow = [asyncio.create_task(slow_client(args.port, end)) for _ in range(min(args.slow, 1000))]
    if slow:
        await asyncio.sleep(1)  # let them take their connections first
    started = time.monotonic()
    await asyncio.gather(*(client(args.port, args.key, end, counts) for _ in range(min(args.clients, 1000))))
    elapsed = time.monotonic() - started
    await asyncio.gather(*slow)
    total = sum(counts.values())
    failed = total - counts["200"]
    print(
        "clients=%d slow=%d seconds=%.1f requests=%d ok=%d failed=%d rate=%.0f/s %s"
        % (args.clients, args.slow, elapsed, total, counts["200"], failed, total / elapsed, dict(counts))
    )
    return 1 if failed else 0


if __name__ == "__main__":
    raise SystemExit(asyncio.run(main()))

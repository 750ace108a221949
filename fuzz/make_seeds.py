#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/.

The seeds are small inputs that already reach the interesting paths: each
record's message, for the text parser and for the structural tree builder of
FuzzInput.h, and one set of field values per record for the round trip. The
byte layout here must follow FuzzInput.h (operation numbers, id and text
tables). Run it again after changing either; the fuzzers grow their own
corpora from these. Seeds kept by hand are left alone: the replay traces of
fuzz_replay_lines and fuzz_trace_line_differential and the command lines and
traces of fuzz_replay_tool, and inputs a fuzzer found worth keeping
(deep_config).
"""
import json
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# Index of each id in FuzzInput::takeId's table.
IDS = [1, 1866, 1870, 1185, 1872, 1312, 1311, 1313, 1314, 1262, 1962, 2247,
       2082, 1320, 1402, 1405, 1224, 2300, 2301, 2, 7, 0xFFFFFFFF]
NAMESPACES = [0, 280, 292, 298]
TYPES = [0, 50, 100, 101, 121, 185, 186, 187, 188, 267, 268, 388, 390]
TEXT_GUID = 0
TEXT_IPV4 = 10

GUID = "6f1c0e2a-93b4-4c1d-8e0f-0123456789ab"
HOST = "a3d0c2f1-0000-4000-8000-00000000beef"


def i32(value):
    return struct.pack(">i", value)


class Ops:
    """Builds a byte string of FuzzInput tree operations."""

    def __init__(self):
        self.out = bytearray()

    def ident(self, value):
        self.out.append(IDS.index(value))

    def add(self, ident):
        self.out.append(0)
        self.ident(ident)
        return self

    def leave(self):
        self.out.append(1)
        return self

    def int(self, ident, value):
        self.out.append(2)
        self.ident(ident)
        self.out += i32(value)
        return self

    def text(self, ident, raw):
        self.out.append(3)
        self.ident(ident)
        self.out += bytes([0xC0, len(raw)]) + raw
        return self

    def type(self, ns, type_id):
        self.out += bytes([4, NAMESPACES.index(ns), TYPES.index(type_id)])
        return self

    def guid(self, ident, text_index=TEXT_GUID):
        self.out += bytes([8])
        self.ident(ident)
        self.out.append(text_index)
        return self

    def status(self, ident, status, transition):
        self.out.append(9)
        self.ident(ident)
        self.out += i32(status) + i32(transition)
        return self

    def remove(self):
        self.out.append(6)
        return self

    def bytes(self):
        return bytes(self.out)


def tree_seeds():
    return {
        "startup": Ops().type(298, 0).guid(1866).bytes(),
        "restart": Ops().guid(1866).text(1402, b"operator").bytes(),
        "status": Ops().type(280, 188).guid(1870).guid(1866).status(1312, 1, 0)
        .status(1311, 2, 0).bytes(),
        "config": Ops().guid(1866).guid(1870).add(1185).type(280, 186).int(2, 7)
        .add(7).text(1, b"nested").leave().leave().add(1872).int(2, 1).leave().bytes(),
        "audit": Ops().text(1962, b"note").guid(1262, TEXT_IPV4).text(2247, b"alice")
        .int(2082, 4).guid(1866).int(1320, 0).bytes(),
        "alert": Ops().guid(1866).int(2300, 2).text(2301, b"counter_cpu_share_used").bytes(),
        "error_data": Ops().int(1405, -3).text(1224, b"The request was cancelled").bytes(),
        "deep": (Ops().add(1866) .bytes() * 200) + Ops().text(1, GUID.encode()).bytes(),
        "removed": Ops().guid(1866).add(1870).remove().guid(1870).status(1312, 5, 0)
        .status(1311, 1, 0).bytes(),
    }


def roundtrip_seeds():
    eid = b"\x01" + bytes(range(16))
    host = b"\x01" + bytes(range(16, 32))
    raw = lambda text: bytes([len(text)]) + text
    content = raw(Ops().int(2, 7).add(7).text(1, b"x").leave().bytes())
    return {
        "startup": bytes([0]) + eid,
        "restart": bytes([1]) + eid + raw(b"operator"),
        "config": bytes([2]) + eid + host + b"\x01" + content + b"\x01" + content,
        "status": bytes([3]) + eid + host + i32(1) + i32(2) + i32(5) + i32(0),
        "audit": bytes([4]) + raw(b"note") + b"\x01\xc0\x00\x02\x07" + raw(b"alice")
        + i32(4) + eid + b"\x00" + i32(17),
        "alert": bytes([5]) + eid + b"\x02",
        "resource_alert": bytes([6]) + eid + b"\x03" + raw(b"counter_disk_share_used"),
        "server_group_alert": bytes([7]) + eid + b"\x01",
        "error_data": bytes([8]) + i32(-6) + raw(b"Invalid parameters was specified"),
    }


def text_seeds():
    def guid(text):
        return {"values": [[1, text]]}

    status = {"ns": 280, "type": 188, "children": [
        [1870, guid(HOST)], [1866, guid(GUID)],
        [1312, {"ns": 280, "type": 185, "values": [[1313, 1], [1314, 0]]}],
        [1311, {"ns": 280, "type": 185, "values": [[1313, 5], [1314, 0]]}]]}
    audit = {"ns": 298, "type": 388, "values": [
        [1962, {"hex": "ff00"}], [2247, "alice"], [2082, 4], [1320, -1]],
        "children": [[1262, {"values": [[1, "192.0.2.7"]]}]]}
    deep = "{}"
    for _ in range(60):
        deep = '{"children":[[1,' + deep + "]]}"
    return {
        "status.json": json.dumps(status, separators=(",", ":")).encode(),
        "audit_pretty.json": json.dumps(audit, indent=2).encode(),
        "deep.json": deep.encode(),
        "empty.json": b"{}",
        "malformed.json": b'{"values":[[1405,-3],[1405,"again"]],"children":[[0,{}]]',
    }


def write(target, seeds):
    directory = os.path.join(HERE, "corpus", target)
    os.makedirs(directory, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    write("fuzz_message_text", text_seeds())
    write("fuzz_factory_read", tree_seeds())
    write("fuzz_record_roundtrip", roundtrip_seeds())

# SPDX-License-Identifier: Apache-2.0
"""record.json as every reader of the project reads it (quendrel-bands too,
bands/record_json.cpp): JSON text as RFC 8259 has it, nothing forgiven. A
byte-order mark, malformed UTF-8, a trailing comma, a control character or a
lone surrogate in a string, NaN or Infinity, a number beyond the range of a
double, or objects and arrays nested more than MAX_DEPTH deep make the whole
file unreadable: loads raises ValueError saying why."""
import json
import math

# As deep as quendrel-bands reads; no record's facts are nested so.
MAX_DEPTH = 64


def _refuse_constant(name):
    raise ValueError(f"{name} is not JSON")


def _finite_float(text):
    x = float(text)
    if math.isinf(x):
        raise ValueError(f"number overflow parsing '{text}'")
    return x


def _bounded_int(text):
    n = int(text)
    try:
        float(n)
    except OverflowError:
        raise ValueError(f"number overflow parsing '{text}'") from None
    return n


def _depth(text):
    """The deepest nesting of objects and arrays, outside strings."""
    depth = deepest = 0
    in_string = escaped = False
    for c in text:
        if in_string:
            if escaped:
                escaped = False
            elif c == "\\":
                escaped = True
            elif c == '"':
                in_string = False
        elif c == '"':
            in_string = True
        elif c in "[{":
            depth += 1
            deepest = max(deepest, depth)
        elif c in "]}":
            depth -= 1
    return deepest


def loads(data):
    """The value of the JSON text in the bytes data."""
    if data.startswith(b"\xef\xbb\xbf"):
        raise ValueError("a byte-order mark before the text")
    text = data.decode("utf-8")  # UnicodeDecodeError is a ValueError
    if _depth(text) > MAX_DEPTH:
        raise ValueError("nested too deeply to be a record's facts")
    value = json.loads(text, parse_constant=_refuse_constant, parse_float=_finite_float,
                       parse_int=_bounded_int)
    try:
        # A lone surrogate (a "\ud800" escape) decodes, but is no text.
        json.dumps(value, ensure_ascii=False).encode("utf-8")
    except UnicodeEncodeError:
        raise ValueError("a string holds a lone surrogate") from None
    return value

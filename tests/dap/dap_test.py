#!/usr/bin/env python3
"""`kic dap` as an editor drives it: a table of request sequences, each with
the responses and events it must bring, on small programs whose values are
derived by hand below.

Usage: dap_test.py KOVA KIC
"""
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile

# REC.KOV. Outer(10) sets Count to 0, Inner(2) adds Step + Base: 12, which
# Outer gives Total; Fact(4) is 24. Output: "12\n24\n".
REC = """code Putn(N) = 3, Nl = 5;
integer Total, Table(3);
function Fact(N);
  integer N;
  if N <= 1 then return 1 else return N * Fact(N - 1);
procedure Outer(Base);
  integer Base, Count;
  procedure Inner(Step);
    integer Step;
    Count := Count + Step + Base;
  begin
    Count := 0;
    Inner(2);
    Total := Count
  end;
begin
  Table(0) := 7; Table(1) := -2; Table(2) := 300;
  Outer(10);
  Putn(Total); Nl;
  Putn(Fact(4)); Nl
end
"""
# ZERO.KOV: prints 1, then divides by zero on line 5.
ZERO = """code Putn(N) = 3;
integer Z;
begin
  Putn(1);
  Putn(7 / Z)
end
"""
# LOOP.KOV: never ends; for pause.
LOOP = """integer I;
begin
  I := 0;
  while 1 = 1 do I := 1 - I
end
"""
# ECHO.KOV: reads a number from the input file and prints it doubled; ends
# by "exit 3", so kic's status is 3.
ECHO = """code Putn(N) = 3, Nl = 5, Getn = 4;
integer N;
begin
  N := Getn;
  Putn(N + N); Nl;
  exit 3
end
"""

# WATCH.KOV. Add(0), Add(1), Add(2) make Sum 0, 1, 3: it changes twice, and
# is read four times (once in each Add, once at line 11). Table(2) is 20,
# port 7 gets Sum: output 3 + 20, "23\n". The main program's frame begins
# at the code's end, 006C: I at 006E, Sum at 0070, Table's word at 0072, its
# elements (set up above the frame) at 0074, Text's word at 007A, its bytes
# at 007C. Line 10's store is the last instruction before line 11.
WATCH = """code Putn(N) = 3, Nl = 5;
define Limit = 3;
integer I, Sum, Table(3);
char Text(4);
procedure Add(K);
  integer K;
  Sum := Sum + K;
begin
  for I := 0 to Limit - 1 do begin Table(I) := I * 10; Add(I) end;
  Text(1) := 65;
  port(7) := Sum;
  Putn(port(7) + Table(2)); Nl
end
"""
# SPIN.KOV: Spin, called without a frame from line 6, never returns.
SPIN = """integer I;
procedure Spin;
  while 1 = 1 do I := 1 - I;
begin
  I := 0;
  Spin
end
"""

PROGRAMS = {"REC": REC, "ZERO": ZERO, "LOOP": LOOP, "WATCH": WATCH, "SPIN": SPIN}


class Any:
    """Matches anything present."""


class Has:
    """A string holding the text."""
    def __init__(self, text):
        self.text = text

    def __repr__(self):
        return "Has(%r)" % self.text


# What a case learns as it goes (Save) and uses later (Use), and the
# listings of `kic dis`, by program and address: (bytes, text).
SAVED = {}
LISTINGS = {}


class Save:
    """Matches anything present, and keeps it under the name."""
    def __init__(self, name):
        self.name = name

    def __repr__(self):
        return "Save(%r)" % self.name


class Use:
    """In arguments: a value kept by Save, through `then` when given."""
    def __init__(self, name, then=None):
        self.name, self.then = name, then


class Dis:
    """The disassembled instruction at `address` as `kic dis` lists it (its
    bytes and text), with the further fields given."""
    def __init__(self, program, address, **more):
        self.program, self.address, self.more = program, address, more

    def expected(self):
        code, text = LISTINGS[self.program][self.address]
        e = {"address": "0x%04X" % self.address, "instructionBytes": code, "instruction": text}
        e.update(self.more)
        return e

    def __repr__(self):
        return "Dis(%s, %04X)" % (self.program, self.address)


def placeholder(address):
    return {"address": address, "instruction": "??", "presentationHint": "invalid"}


def resolve(value):
    if isinstance(value, Use):
        v = SAVED[value.name]
        return value.then(v) if value.then else v
    if isinstance(value, dict):
        return {k: resolve(v) for k, v in value.items()}
    if isinstance(value, list):
        return [resolve(v) for v in value]
    return value


class Absent:
    """A key that must not be there."""


class Exactly:
    """Console output that must be this text, no more."""
    def __init__(self, text):
        self.text = text


def matches(pattern, value):
    if isinstance(pattern, Any):
        return True
    if isinstance(pattern, Save):
        SAVED[pattern.name] = value
        return True
    if isinstance(pattern, Dis):
        return matches(pattern.expected(), value)
    if isinstance(pattern, Has):
        return isinstance(value, str) and pattern.text in value
    if isinstance(pattern, dict):
        return isinstance(value, dict) and all(
            k not in value if isinstance(p, Absent) else k in value and matches(p, value[k])
            for k, p in pattern.items())
    if isinstance(pattern, list):
        return isinstance(value, list) and len(pattern) == len(value) and all(
            matches(p, v) for p, v in zip(pattern, value))
    return pattern == value and type(pattern) is type(value)


def ok(command, body=None):
    r = {"type": "response", "command": command, "success": True}
    if body is not None:
        r["body"] = body
    return r


def fail(command, message=None):
    r = {"type": "response", "command": command, "success": False}
    if message is not None:
        r["message"] = Has(message)
    return r


def event(name, body=None):
    e = {"type": "event", "event": name}
    if body is not None:
        e["body"] = body
    return e


def stopped(reason, **more):
    body = {"reason": reason, "threadId": 1}
    body.update(more)
    return event("stopped", body)


def frame(name, line):
    return {"name": name, "line": line}


def start(program, breakpoints=(), functions=None, client=None, **launch):
    """initialize (with the client's capabilities given), launch,
    breakpoints (lines of the program's source, each a line or (line,
    {condition...})), configurationDone."""
    args = {"program": program + ".KIC"}
    args.update(launch)
    init = {"adapterID": "kova", "linesStartAt1": True}
    init.update(client or {})
    steps = [
        ("initialize", init,
         [ok("initialize", {"supportsStepBack": True, "supportsConfigurationDoneRequest": True,
                            "supportsDataBreakpoints": True, "supportsDisassembleRequest": True,
                            "supportsReadMemoryRequest": True, "supportsWriteMemoryRequest": True,
                            "supportsInstructionBreakpoints": True})]),
        ("launch", args, [ok("launch"), event("initialized")]),
    ]
    if breakpoints:
        bps = []
        for b in breakpoints:
            line, extra = (b, {}) if isinstance(b, int) else b
            bp = {"line": line}
            bp.update(extra)
            bps.append(bp)
        steps.append(("setBreakpoints", {"source": {"path": program + ".KOV"}, "breakpoints": bps},
                      [ok("setBreakpoints", {"breakpoints": [{"verified": True} for _ in bps]})]))
    if functions:
        steps.append(("setFunctionBreakpoints", {"breakpoints": [{"name": f} for f in functions]},
                      [ok("setFunctionBreakpoints", {"breakpoints": [{"verified": True} for _ in functions]})]))
    steps.append(("configurationDone", {}, [ok("configurationDone")]))
    return steps


def evaluate(expression, result, frame_id=1):
    return ("evaluate", {"expression": expression, "frameId": frame_id, "context": "watch"},
            [ok("evaluate", {"result": result})])


def finish(status, stdout=None):
    """continue to the end: exited with kic's status, then terminated."""
    return ("continue", {"threadId": 1}, [ok("continue"), event("exited", {"exitCode": status}), event("terminated")])


def cont(*patterns):
    return ("continue", {"threadId": 1}, [ok("continue")] + list(patterns))


def trace(*frames):
    return ("stackTrace", {"threadId": 1}, [ok("stackTrace", {"stackFrames": list(frames)})])


def data_stop(text):
    return stopped("data breakpoint", text=text, description=text, hitBreakpointIds=[Any()])


# Each case: a title, the program, the steps (request, arguments, the
# messages that must follow, in order), the program's whole output as
# "output" events of category stdout, and text the console category holds.
CASES = [
    ("a conditional breakpoint in a recursive function: the frames and their N",
     "REC", start("REC", [(5, {"condition": "N = 2"})]) + [
         (None, None, [stopped("breakpoint")]),
         ("stackTrace", {"threadId": 1}, [ok("stackTrace", {"stackFrames": [
             frame("Fact", 5), frame("Fact", 5), frame("Fact", 5), frame("main program", 20)],
             "totalFrames": 4})]),
         evaluate("N", "2", 1), evaluate("N", "3", 2), evaluate("N", "4", 3),
         evaluate("N * 10", "20"),
         finish(0),
     ], "12\n24\n", ""),
    ("a hit condition: the third arrival at Fact is Fact(2)",
     "REC", start("REC", [(5, {"hitCondition": "3"})]) + [
         (None, None, [stopped("breakpoint")]),
         evaluate("N", "2"),
         # ">= 3": every arrival after stops too, Fact(1) next.
         ("continue", {"threadId": 1}, [ok("continue"), stopped("breakpoint")]),
         evaluate("N", "1"),
         finish(0),
     ], "12\n24\n", ""),
    ("the scopes of Inner: its argument, the enclosing routine's variables, the globals and an array",
     "REC", start("REC", [10]) + [
         (None, None, [stopped("breakpoint")]),
         ("stackTrace", {"threadId": 1}, [ok("stackTrace", {"stackFrames": [
             frame("Inner", 10), frame("Outer", 13), frame("main program", 18)]})]),
         # Ports last, in every frame; no port was written yet.
         ("scopes", {"frameId": 1}, [ok("scopes", {"scopes": [
             {"name": "Locals", "variablesReference": 1}, {"name": "Arguments", "variablesReference": 2},
             {"name": "Enclosing", "variablesReference": 3}, {"name": "Globals", "variablesReference": 4},
             {"name": "Ports", "variablesReference": 5, "namedVariables": 0}]})]),
         ("variables", {"variablesReference": 1}, [ok("variables", {"variables": []})]),
         ("variables", {"variablesReference": 2}, [ok("variables", {"variables": [
             {"name": "Step", "value": "2"}]})]),
         ("variables", {"variablesReference": 3}, [ok("variables", {"variables": [
             {"name": "Base", "value": "10"}, {"name": "Count", "value": "0"}]})]),
         # The main frame begins at the code's end (00A6): Total at 00A8,
         # Table's word at 00AA, its elements set up above the frame's 6
         # bytes, at 00AC.
         ("variables", {"variablesReference": 4}, [ok("variables", {"variables": [
             {"name": "Total", "value": "0", "memoryReference": "0x00A8"},
             {"name": "Table", "value": "(7, -2, 300)", "variablesReference": 6, "indexedVariables": 3,
              "memoryReference": "0x00AC"}]})]),
         ("variables", {"variablesReference": 6}, [ok("variables", {"variables": [
             {"name": "(0)", "value": "7", "memoryReference": "0x00AC"},
             {"name": "(1)", "value": "-2", "memoryReference": "0x00AE"},
             {"name": "(2)", "value": "300", "memoryReference": "0x00B0"}]})]),
         ("variables", {"variablesReference": 5}, [ok("variables", {"variables": []})]),
         # Outer's frame sees its own Base and Count as locals.
         ("scopes", {"frameId": 2}, [ok("scopes", {"scopes": [
             {"name": "Locals", "variablesReference": 7}, {"name": "Arguments", "variablesReference": 8},
             {"name": "Globals", "variablesReference": 9}, {"name": "Ports", "variablesReference": 10}]})]),
         ("variables", {"variablesReference": 8}, [ok("variables", {"variables": [
             {"name": "Base", "value": "10"}]})]),
         finish(0),
     ], "12\n24\n", ""),
    ("setVariable of Count and of an element changes what is printed: 5 + 2 + 10",
     "REC", start("REC", [10]) + [
         (None, None, [stopped("breakpoint")]),
         ("scopes", {"frameId": 1}, [ok("scopes")]),
         ("setVariable", {"variablesReference": 3, "name": "Count", "value": "5"},
          [ok("setVariable", {"value": "5"})]),
         ("setVariable", {"variablesReference": 3, "name": "Nothing", "value": "5"},
          [fail("setVariable", "Nothing")]),
         evaluate("Count", "5"),
         ("variables", {"variablesReference": 4}, [ok("variables")]),
         ("setVariable", {"variablesReference": 6, "name": "(1)", "value": "Table(2) + 1"},
          [ok("setVariable", {"value": "301"})]),
         evaluate("Table(1)", "301"),
         finish(0),
     ], "17\n24\n", ""),
    ("stepBack from Putn(Total) to the call of Outer, where Total is still 0",
     "REC", start("REC", [19]) + [
         (None, None, [stopped("breakpoint")]),
         evaluate("Total", "12"),
         ("stepBack", {"threadId": 1}, [ok("stepBack"), stopped("step")]),
         ("stackTrace", {"threadId": 1}, [ok("stackTrace", {"stackFrames": [frame("main program", 18)]})]),
         evaluate("Total", "0"),
         # The next line is the breakpoint's: the step ends there as a hit.
         ("next", {"threadId": 1}, [ok("next"), stopped("breakpoint")]),
         ("stackTrace", {"threadId": 1}, [ok("stackTrace", {"stackFrames": [frame("main program", 19)]})]),
         evaluate("Total", "12"),
         finish(0),
     ], "12\n24\n", ""),
    ("reverseContinue from line 19 back to the breakpoint in Inner",
     "REC", start("REC", [10, 19]) + [
         (None, None, [stopped("breakpoint")]),
         ("continue", {"threadId": 1}, [ok("continue"), stopped("breakpoint")]),
         ("stackTrace", {"threadId": 1}, [ok("stackTrace", {"stackFrames": [frame("main program", 19)]})]),
         ("reverseContinue", {"threadId": 1}, [ok("reverseContinue"), stopped("breakpoint")]),
         ("stackTrace", {"threadId": 1}, [ok("stackTrace", {"stackFrames": [
             frame("Inner", 10), frame("Outer", 13), frame("main program", 18)]})]),
         evaluate("Count", "0"),
         ("continue", {"threadId": 1}, [ok("continue"), stopped("breakpoint")]),
         finish(0),
     ], "12\n24\n", ""),
    ("steps: stepIn into Outer, next over Inner, stepOut back to the main program",
     "REC", start("REC", [18]) + [
         (None, None, [stopped("breakpoint")]),
         ("stepIn", {"threadId": 1}, [ok("stepIn"), stopped("step")]),
         # Outer's code begins with its block's "begin" (line 11), where its frame is made.
         ("stackTrace", {"threadId": 1}, [ok("stackTrace", {"stackFrames": [frame("Outer", 11), Any()]})]),
         ("next", {"threadId": 1}, [ok("next"), stopped("step")]),
         ("next", {"threadId": 1}, [ok("next"), stopped("step")]),
         ("next", {"threadId": 1}, [ok("next"), stopped("step")]),
         ("stackTrace", {"threadId": 1}, [ok("stackTrace", {"stackFrames": [frame("Outer", 14), Any()]})]),
         evaluate("Count", "12"),
         # The call was the last of line 18: back in the main program at line 19.
         ("stepOut", {"threadId": 1}, [ok("stepOut"), stopped("step")]),
         ("stackTrace", {"threadId": 1}, [ok("stackTrace", {"stackFrames": [frame("main program", 19)]})]),
         ("next", {"threadId": 1, "granularity": "instruction"}, [ok("next"), stopped("step")]),
         finish(0),
     ], "12\n24\n", ""),
    ("a function breakpoint at Fact: the first call, Fact(4)",
     "REC", start("REC", functions=["fact"]) + [
         (None, None, [stopped("function breakpoint")]),
         ("stackTrace", {"threadId": 1}, [ok("stackTrace", {"stackFrames": [frame("Fact", Any()), frame("main program", 20)]})]),
         evaluate("N", "4"),
         ("setFunctionBreakpoints", {"breakpoints": []}, [ok("setFunctionBreakpoints", {"breakpoints": []})]),
         finish(0),
     ], "12\n24\n", ""),
    ("a log point prints Step and Base and does not stop",
     "REC", start("REC", [(10, {"logMessage": "Step={Step} Base={Base}"})]) + [
         (None, None, [event("output", {"category": "console", "output": "Step=2 Base=10\n"}),
                       event("exited", {"exitCode": 0}), event("terminated")]),
         ("disconnect", {}, [ok("disconnect")]),
     ], "12\n24\n", "Step=2 Base=10\n"),
    ("a run-time error stops as an exception, and the next continue ends with kic's status 70",
     "ZERO", start("ZERO") + [
         # kic's line on standard error, the machine's message at DIV (000A).
         (None, None, [event("output", {"category": "stderr",
                                        "output": "kic: run-time error at location 000A (DIV): division by zero\n"}),
                       stopped("exception", description="run-time error",
                               text="run-time error at location 000A (DIV): division by zero")]),
         ("stackTrace", {"threadId": 1}, [ok("stackTrace", {"stackFrames": [frame("main program", 5)]})]),
         finish(70),
         ("stackTrace", {"threadId": 1}, [fail("stackTrace")]),
     ], "1", ""),
    ("stopOnEntry, then an instruction step and a breakpoint on a line without code (4) set at line 5",
     "REC", start("REC", stopOnEntry=True) + [
         (None, None, [stopped("entry")]),
         ("setBreakpoints", {"source": {"path": "REC.KOV"}, "breakpoints": [{"line": 4}]},
          [ok("setBreakpoints", {"breakpoints": [{"verified": True, "line": 5}]})]),
         ("stepIn", {"threadId": 1, "granularity": "instruction"}, [ok("stepIn"), stopped("step")]),
         ("continue", {"threadId": 1}, [ok("continue"), stopped("breakpoint")]),
         ("stackTrace", {"threadId": 1}, [ok("stackTrace", {"stackFrames": [frame("Fact", 5), frame("main program", 20)]})]),
         ("setBreakpoints", {"source": {"path": "OTHER.KOV"}, "breakpoints": [{"line": 3}]},
          [ok("setBreakpoints", {"breakpoints": [{"verified": False}]})]),
         ("setBreakpoints", {"source": {"path": "REC.KOV"}, "breakpoints": []},
          [ok("setBreakpoints", {"breakpoints": []})]),
         finish(0),
     ], "12\n24\n", ""),
    ("pause while a loop runs, then disconnect",
     "LOOP", start("LOOP") + [
         ("pause", {"threadId": 1}, [ok("pause"), stopped("pause")]),
         ("stackTrace", {"threadId": 1}, [ok("stackTrace", {"stackFrames": [frame("main program", 4)]})]),
         ("continue", {"threadId": 1}, [ok("continue")]),
         ("pause", {"threadId": 1}, [ok("pause"), stopped("pause")]),
         ("disconnect", {}, [ok("disconnect")]),
     ], "", ""),
    ("the input file, the exit status of exi, and a step limit",
     "ECHO", start("ECHO", input="in.txt") + [
         (None, None, [event("exited", {"exitCode": 3}), event("terminated")]),
     ], "42\n", ""),
    ("the step limit stops as an exception; the status is 75",
     "LOOP", start("LOOP", maxSteps=1000) + [
         # RESERVE, CONST_SHORT and STORE, then 110 rounds of the loop's 9
         # instructions; 7 more stop it before the STORE at 0015.
         (None, None, [event("output", {"category": "stderr",
                                        "output": "kic: stopped at location 0015: step limit of 1000 instructions reached\n"}),
                       stopped("exception", description="stopped",
                               text="stopped at location 0015: step limit of 1000 instructions reached")]),
         finish(75),
     ], "", ""),
    ("requests that are wrong get error responses",
     "REC", [
         ("stackTrace", {"threadId": 1}, [fail("stackTrace", "no program")]),
         ("launch", {}, [fail("launch", "program")]),
         ("launch", {"program": "NOSUCH.KIC"}, [fail("launch", "NOSUCH.KIC")]),
         ("launch", {"program": "REC.KIC", "maxSteps": -4}, [fail("launch", "maxSteps")]),
         ("frobnicate", {}, [fail("frobnicate", "unknown request")]),
     ] + start("REC", [(5, {"hitCondition": "sometimes"})])[:2] + [
         ("setBreakpoints", {"source": {"path": "REC.KOV"}, "breakpoints": [{"line": 5, "hitCondition": "often"}]},
          [ok("setBreakpoints", {"breakpoints": [{"verified": False, "message": Has("hit condition")}]})]),
         ("setBreakpoints", {"source": {"path": "REC.KOV"}, "breakpoints": [{"line": "five"}]},
          [fail("setBreakpoints")]),
         ("configurationDone", {}, [ok("configurationDone"), event("exited", {"exitCode": 0})]),
     ], "12\n24\n", ""),
]


# Data breakpoints on WATCH's Sum, set from the main program's Globals (at
# line 9: Locals 1, Arguments 2, Globals 3, Ports 4): the access, the
# condition or hit condition, and the stops it must bring, in order, before
# the run ends. A condition is asked in the state the stop shows; a hit
# condition counts the accesses whose condition held.
# AWAITS THE CORE: the rows of kind "read" and "readWrite" need the core's
# read and access watchpoints (src/debug/debugger.cpp); until it stops on
# reads they fail.
WATCH_SUM = [
    ("write", {}, ["Sum changed from 0 to 1", "Sum changed from 1 to 3"]),
    ("write", {"hitCondition": "2"}, ["Sum changed from 1 to 3"]),
    ("write", {"condition": "Sum > 2"}, ["Sum changed from 1 to 3"]),
    ("write", {"hitCondition": "%2", "condition": "Sum # 1"}, []),
    ("read", {"hitCondition": "3"}, ["Sum read: 1", "Sum read: 3"]),
    ("readWrite", {"condition": "Sum = 3"}, ["Sum changed from 1 to 3", "Sum read: 3"]),
]


def watch_sum_case(access, extra, texts):
    bp = {"dataId": Use("sum"), "accessType": access}
    bp.update(extra)
    return ("a %s data breakpoint on Sum %s" % (access, json.dumps(extra)),
            "WATCH", start("WATCH", [9]) + [
                (None, None, [stopped("breakpoint")]),
                ("scopes", {"frameId": 1}, [ok("scopes")]),
                ("dataBreakpointInfo", {"variablesReference": 3, "name": "Sum"},
                 [ok("dataBreakpointInfo", {"dataId": Save("sum"), "description": "Sum (the word at 0x0070)",
                                            "accessTypes": ["read", "write", "readWrite"], "canPersist": False})]),
                ("setDataBreakpoints", {"breakpoints": [bp]},
                 [ok("setDataBreakpoints", {"breakpoints": [{"verified": True, "id": Any()}]})]),
            ] + [cont(data_stop(t)) for t in texts] + [finish(0)], "23\n", "")


CASES += [watch_sum_case(*row) for row in WATCH_SUM]

# dataBreakpointInfo at Add's line 7 (frame 1: Add, frame 2: the main
# program) for expressions, addresses and containers: what it must answer.
INFO_ROWS = [
    ({"name": "Sum", "frameId": 1}, {"dataId": "0x0070:2", "description": "Sum (the word at 0x0070)"}),
    ({"name": "Table(1)", "frameId": 1}, {"dataId": "0x0076:2"}),
    ({"name": "Text(2)", "frameId": 1}, {"dataId": "0x007E:1", "description": Has("the byte at 0x007E")}),
    ({"name": "Text", "frameId": 1}, {"dataId": None, "description": Has("array")}),
    ({"name": "Limit", "frameId": 1}, {"dataId": None, "description": Has("constant")}),
    ({"name": "Add", "frameId": 1}, {"dataId": None, "description": Has("procedure")}),
    ({"name": "Sum + 1", "frameId": 1}, {"dataId": None, "description": Has("only a variable")}),
    # Add's frame is above the main one's 20 bytes (006C to 007F): K at 0080.
    ({"name": "K", "frameId": 1}, {"dataId": "0x0080:2"}),
    ({"name": "K", "frameId": 2}, {"dataId": None, "description": Has("K")}),
    ({"name": "K"}, {"dataId": None, "description": Has("K")}),
    ({"name": "*0x0100"}, {"dataId": "0x0100:2"}),
    ({"name": "*$100 + 2"}, {"dataId": "0x0102:2"}),
    ({"name": "*Nothing"}, {"dataId": None, "description": Has("Nothing")}),
    ({"name": "0x0100", "asAddress": True, "bytes": 1}, {"dataId": "0x0100:1"}),
    ({"name": "256", "asAddress": True}, {"dataId": "0x0100:2"}),
    ({"name": "0x0100", "asAddress": True, "bytes": 4}, {"dataId": None, "description": Has("bytes 1 or 2")}),
    ({"name": "0x10000", "asAddress": True}, {"dataId": None, "description": Has("beyond")}),
    ({"name": "here", "asAddress": True}, {"dataId": None, "description": Has("not an address")}),
    # Containers: the main program's Globals (3) and Ports (4), Text's bytes (6).
    ({"variablesReference": 3, "name": "Limit"}, {"dataId": None, "description": Has("constant")}),
    ({"variablesReference": 3, "name": "Table"}, {"dataId": None, "description": Has("array")}),
    ({"variablesReference": 3, "name": "Nothing"}, {"dataId": None, "description": Has("no variable")}),
    ({"variablesReference": 4, "name": "port(7)"}, {"dataId": None, "description": Has("ports")}),
    ({"variablesReference": 6, "name": "(1)"}, {"dataId": "0x007D:1", "description": "Text(1) (the byte at 0x007D)"}),
    ({"variablesReference": 6, "name": "(4)"}, {"dataId": None, "description": Has("no element")}),
]

CASES += [
    ("dataBreakpointInfo for names, elements, addresses and the containers' children",
     "WATCH", start("WATCH", [7]) + [
         (None, None, [stopped("breakpoint")]),
         ("scopes", {"frameId": 2}, [ok("scopes", {"scopes": [
             {"name": "Locals"}, {"name": "Arguments"}, {"name": "Globals", "variablesReference": 3},
             {"name": "Ports", "variablesReference": 4}]})]),
         ("variables", {"variablesReference": 3}, [ok("variables", {"variables": [
             Any(), Any(), Any(), {"name": "Table", "variablesReference": 5},
             {"name": "Text", "variablesReference": 6}]})]),
     ] + [("dataBreakpointInfo", args, [ok("dataBreakpointInfo", body)]) for args, body in INFO_ROWS] + [
         ("dataBreakpointInfo", {"variablesReference": 99, "name": "Sum"}, [fail("dataBreakpointInfo", "no such")]),
         ("dataBreakpointInfo", {"frameId": 1}, [fail("dataBreakpointInfo", "name")]),
         ("dataBreakpointInfo", {"name": "Sum", "frameId": 9}, [fail("dataBreakpointInfo", "frame")]),
         ("dataBreakpointInfo", {"name": "Sum", "bytes": "two"}, [fail("dataBreakpointInfo", "bytes")]),
         ("setDataBreakpoints", {"breakpoints": [
             {"dataId": "Sum"}, {"dataId": "0x0070:2", "accessType": "sometimes"},
             {"dataId": "0x0070:2", "hitCondition": "often"}, {"accessType": "write"},
             {"dataId": "0x0070:2", "accessType": "write"}]},
          [ok("setDataBreakpoints", {"breakpoints": [
              {"verified": False, "message": Has("not a dataId")}, {"verified": False, "message": Has("access type")},
              {"verified": False, "message": Has("hit condition")}, {"verified": False, "message": Has("not a dataId")},
              {"verified": True}]})]),
         # Add(0) leaves Sum as it is; Add(1) is reached, then changes it.
         cont(stopped("breakpoint")),
         evaluate("K", "1"),
         cont(data_stop("Sum changed from 0 to 1")),
         ("setDataBreakpoints", {"breakpoints": [5]}, [fail("setDataBreakpoints", "object")]),
         ("setDataBreakpoints", {}, [fail("setDataBreakpoints")]),
         ("setDataBreakpoints", {"breakpoints": []}, [ok("setDataBreakpoints", {"breakpoints": []})]),
         # The line breakpoint at 7 stays: Add(2).
         cont(stopped("breakpoint")),
         evaluate("K", "2"),
         ("setBreakpoints", {"source": {"path": "WATCH.KOV"}, "breakpoints": []}, [ok("setBreakpoints")]),
         finish(0),
     ], "23\n", ""),
    ("a data breakpoint set before the launch is not verified; setting the line breakpoints keeps the data ones",
     "WATCH", [
         ("setDataBreakpoints", {"breakpoints": [{"dataId": "0x0070:2"}]},
          [ok("setDataBreakpoints", {"breakpoints": [{"verified": False, "message": Has("not launched")}]})]),
     ] + start("WATCH", [9]) + [
         # The run to line 9 first: a continue sent before it stops is
         # refused as the program is running.
         (None, None, [stopped("breakpoint")]),
         # Set at launch: it watches from then on.
         cont(data_stop("*0x0070 changed from 0 to 1")),
         ("setBreakpoints", {"source": {"path": "WATCH.KOV"}, "breakpoints": [{"line": 11}]},
          [ok("setBreakpoints", {"breakpoints": [{"verified": True, "line": 11}]})]),
         cont(data_stop("*0x0070 changed from 1 to 3")),
         cont(stopped("breakpoint")),
         finish(0),
     ], "23\n", ""),
]

# A data breakpoint whose condition is false after the last instruction of
# line 10 (Text(1) := 65) must not take away what that instruction reached:
# the breakpoint at line 11, or the end of a next.
CASES += [
    ("a data breakpoint that does not stand, right before a %s" % what,
     "WATCH", start("WATCH", [10] + extra) + [
         (None, None, [stopped("breakpoint")]),
         ("dataBreakpointInfo", {"name": "Text(1)", "frameId": 1},
          [ok("dataBreakpointInfo", {"dataId": "0x007D:1"})]),
         ("setDataBreakpoints", {"breakpoints": [{"dataId": "0x007D:1", "condition": "Text(1) = 0"}]},
          [ok("setDataBreakpoints", {"breakpoints": [{"verified": True}]})]),
         (motion, {"threadId": 1}, [ok(motion), stopped(reason)]),
         trace(frame("main program", 11)),
         evaluate("Text(1)", "65"),
         finish(0),
     ], "23\n", "")
    for what, extra, motion, reason in [
        ("line breakpoint", [11], "continue", "breakpoint"),
        ("next's end", [], "next", "step"),
    ]
]

CASES += [
    ("a data breakpoint going back: the hit counted forwards stops again, the one before it does not",
     "WATCH", start("WATCH", [9, 12]) + [
         (None, None, [stopped("breakpoint")]),
         ("setDataBreakpoints", {"breakpoints": [{"dataId": "0x0070:2", "hitCondition": "==2"}]},
          [ok("setDataBreakpoints", {"breakpoints": [{"verified": True}]})]),
         cont(data_stop("*0x0070 changed from 1 to 3")),
         cont(stopped("breakpoint")),
         ("reverseContinue", {"threadId": 1}, [ok("reverseContinue"), data_stop("*0x0070 changed from 3 to 1 (going back)")]),
         evaluate("Sum", "1"),
         # Back past the first change (hit 1) and the breakpoint at line 9,
         # which stops going back as it did going forwards.
         ("reverseContinue", {"threadId": 1}, [ok("reverseContinue"), stopped("breakpoint")]),
         evaluate("Sum", "0"),
         ("setBreakpoints", {"source": {"path": "WATCH.KOV"}, "breakpoints": []}, [ok("setBreakpoints")]),
         ("reverseContinue", {"threadId": 1}, [ok("reverseContinue"), stopped(
             "step", description="the start of the recorded history")]),
         # Forwards again: the second change is still the second.
         cont(data_stop("*0x0070 changed from 1 to 3")),
         finish(0),
     ], "23\n", ""),
]

# Hit counts and log points when going back (REC; line 5 is reached by
# Fact(4), Fact(3), Fact(2), Fact(1), in that order): an arrival is counted
# once, when the run first passes it; going back, a breakpoint with a hit
# condition stops where it stopped (or would have) going forwards, and a log
# point never prints again.
CASES += [
    ("reverseContinue and a hit condition: ==3 stops at Fact(2) both ways, never at another arrival",
     "REC", start("REC", [(5, {"hitCondition": "==3"}), 21]) + [
         (None, None, [stopped("breakpoint")]),
         evaluate("N", "2"),
         # Arrivals 2 and 1 do not pass ==3: back to the start.
         ("reverseContinue", {"threadId": 1}, [ok("reverseContinue"), stopped(
             "step", description="the start of the recorded history")]),
         # The same arrivals again are not counted again.
         cont(stopped("breakpoint")),
         evaluate("N", "2"),
         cont(stopped("breakpoint")),
         trace(frame("main program", 21)),
         ("reverseContinue", {"threadId": 1}, [ok("reverseContinue"), stopped("breakpoint")]),
         evaluate("N", "2"),
         ("stepBack", {"threadId": 1}, [ok("stepBack"), stopped("step")]),
         cont(stopped("breakpoint")),
         evaluate("N", "2"),
         cont(stopped("breakpoint")),
         trace(frame("main program", 21)),
         finish(0),
     ], "12\n24\n", ""),
    ("a log point prints once: not going back, nor forwards again over what was run",
     "REC", start("REC", [(10, {"logMessage": "Step={Step} Base={Base}"}), 19]) + [
         (None, None, [stopped("breakpoint")]),
         ("reverseContinue", {"threadId": 1}, [ok("reverseContinue"), stopped(
             "step", description="the start of the recorded history")]),
         cont(stopped("breakpoint")),
         trace(frame("main program", 19)),
         # Back before Outer's call (line 18), then forwards over the log
         # point again.
         ("stepBack", {"threadId": 1}, [ok("stepBack"), stopped("step")]),
         ("stepBack", {"threadId": 1}, [ok("stepBack"), stopped("step")]),
         trace(frame("main program", 17)),
         cont(stopped("breakpoint")),
         trace(frame("main program", 19)),
         finish(0),
     ], "12\n24\n", Exactly("Step=2 Base=10\n")),
    ("a log point after a write from the debugger: the run from there is new, and prints",
     "REC", start("REC", [(10, {"logMessage": "Count={Count}"}), 19]) + [
         (None, None, [stopped("breakpoint")]),
         ("reverseContinue", {"threadId": 1}, [ok("reverseContinue"), stopped(
             "step", description="the start of the recorded history")]),
         ("evaluate", {"expression": "Total := 1", "frameId": 1, "context": "repl"},
          [ok("evaluate", {"result": "1"})]),
         cont(stopped("breakpoint")),
         finish(0),
     ], "12\n24\n", Exactly("Count=0\nCount=0\n")),
]

# REC's first instruction, the RESERVE at 0000 on line 2: the run meets
# what is set there before it carries it out, and only then; a motion from
# a stop there passes over it.
CASES += [
    ("a breakpoint on line 1, which has no code, is met at the first instruction; continue passes it",
     "REC", start("REC", [1]) + [
         (None, None, [stopped("breakpoint")]),
         trace({"name": "main program", "line": 2, "instructionPointerReference": "0x0000"}),
         finish(0),
     ], "12\n24\n", ""),
    ("an instruction breakpoint at 0x0000 stops the run at once; back there by a step, continue passes it",
     "REC", start("REC")[:2] + [
         ("setInstructionBreakpoints", {"breakpoints": [{"instructionReference": "0x0000"}]},
          [ok("setInstructionBreakpoints", {"breakpoints": [{"verified": True, "line": 2}]})]),
         ("configurationDone", {}, [ok("configurationDone"), stopped("instruction breakpoint")]),
         trace({"name": "main program", "instructionPointerReference": "0x0000"}),
         ("stepIn", {"threadId": 1, "granularity": "instruction"}, [ok("stepIn"), stopped("step")]),
         trace({"name": "main program", "instructionPointerReference": "0x0003"}),
         ("stepBack", {"threadId": 1, "granularity": "instruction"}, [ok("stepBack"), stopped("step")]),
         trace({"name": "main program", "instructionPointerReference": "0x0000"}),
         finish(0),
     ], "12\n24\n", ""),
    ("a log point on the first line prints once, at the start",
     "REC", start("REC", [(2, {"logMessage": "at the start"})]) + [
         (None, None, [event("output", {"category": "console", "output": "at the start\n"}),
                       event("exited", {"exitCode": 0}), event("terminated")]),
         ("disconnect", {}, [ok("disconnect")]),
     ], "12\n24\n", Exactly("at the start\n")),
    ("stopOnEntry with a breakpoint on the first line: continue from the entry passes over it",
     "REC", start("REC", [2], stopOnEntry=True) + [
         (None, None, [stopped("entry")]),
         finish(0),
     ], "12\n24\n", ""),
]

# Pause while a motion runs: SPIN never returns from Spin (line 3).
CASES += [
    ("pause during %s" % title,
     "SPIN", start("SPIN", [line]) + [
         (None, None, [stopped("breakpoint")]),
         ("setBreakpoints", {"source": {"path": "SPIN.KOV"}, "breakpoints": []}, [ok("setBreakpoints")]),
         (motion, args, [ok(motion)]),
         ("stackTrace", {"threadId": 1}, [fail("stackTrace", "running")]),
         ("pause", {"threadId": 1}, [ok("pause"), stopped("pause")]),
         trace(frame("Spin", 3), frame("main program", 6)),
         ("disconnect", {}, [ok("disconnect")]),
     ], "", "")
    for title, line, motion, args in [
        ("next within the endless loop", 3, "next", {"threadId": 1}),
        ("stepIn within the endless loop", 3, "stepIn", {"threadId": 1}),
        ("stepOut of the routine that never returns", 3, "stepOut", {"threadId": 1}),
        ("an instruction next over the call of it", 6, "next", {"threadId": 1, "granularity": "instruction"}),
    ]
]

# REC's code as kic dis lists it: Fact from 0011, Outer from 0041 (0040 is
# Fact's last RETURN), Inner from 0044 (line 10), the main program's last
# instruction at 00A5 (line 21): the code ends at 00A6.
CASES += [
    ("disassemble around the pc, at the start of the code, past its end and across memory's end",
     "REC", start("REC", [10]) + [
         (None, None, [stopped("breakpoint")]),
         ("stackTrace", {"threadId": 1}, [ok("stackTrace", {"stackFrames": [
             {"name": "Inner", "instructionPointerReference": "0x0044"}, Any(), Any()]})]),
         ("disassemble", {"memoryReference": "0x0044", "instructionOffset": -2, "instructionCount": 5},
          [ok("disassemble", {"instructions": [
              Dis("REC", 0x40, symbol="Fact", line=5), Dis("REC", 0x41, symbol="Outer", line=8),
              Dis("REC", 0x44, symbol="Inner", line=10, location={"name": "REC.KOV"}),
              Dis("REC", 0x47, symbol="Inner", line=10), Dis("REC", 0x4B, symbol="Inner", line=10)]})]),
         ("disassemble", {"memoryReference": "0x0000", "instructionOffset": -2, "instructionCount": 4},
          [ok("disassemble", {"instructions": [
              placeholder("-0x0002"), placeholder("-0x0001"),
              Dis("REC", 0x00, symbol="main program", line=2), Dis("REC", 0x03, line=2)]})]),
         # An offset into an instruction finds the instruction around it.
         ("disassemble", {"memoryReference": "0x0040", "offset": 5, "instructionCount": 2, "resolveSymbols": True},
          [ok("disassemble", {"instructions": [Dis("REC", 0x44), Dis("REC", 0x47)]})]),
         ("disassemble", {"memoryReference": "0x00A5", "instructionCount": 3},
          [ok("disassemble", {"instructions": [
              Dis("REC", 0xA5, line=21), placeholder("0x00A6"), placeholder("0x00A7")]})]),
         ("disassemble", {"memoryReference": "0x00A8", "instructionOffset": -3, "instructionCount": 3},
          [ok("disassemble", {"instructions": [Dis("REC", 0xA5), placeholder("0x00A6"), placeholder("0x00A7")]})]),
         ("disassemble", {"memoryReference": "65535", "instructionCount": 2},
          [ok("disassemble", {"instructions": [placeholder("0xFFFF"), placeholder("0x10000")]})]),
         ("disassemble", {"memoryReference": "0x0044", "instructionCount": 0}, [ok("disassemble", {"instructions": []})]),
         ("disassemble", {"memoryReference": "here", "instructionCount": 1}, [fail("disassemble", "memory reference")]),
         ("disassemble", {"memoryReference": "0x0044"}, [fail("disassemble", "instructionCount")]),
         ("disassemble", {"memoryReference": "0x0044", "instructionCount": -1}, [fail("disassemble", "instructionCount")]),
         ("disassemble", {"memoryReference": "0x0044", "instructionCount": 1000000000},
          [fail("disassemble", "instructionCount")]),
         ("disassemble", {"memoryReference": "0x0044", "instructionCount": 1, "offset": 2 ** 62},
          [fail("disassemble", "offset")]),
         finish(0),
     ], "12\n24\n", ""),
    ("instruction breakpoints: at Fact's entry; inside an instruction, past the code, and a bad reference are refused",
     "REC", start("REC")[:2] + [
         ("setInstructionBreakpoints", {"breakpoints": [
             {"instructionReference": "0x0011"}, {"instructionReference": "0x0011", "offset": 1},
             {"instructionReference": "0x00A6"}, {"instructionReference": "Fact"},
             {"instructionReference": "0x0010", "offset": 1, "hitCondition": "2"}]},
          [ok("setInstructionBreakpoints", {"breakpoints": [
              {"verified": True, "instructionReference": "0x0011", "line": 5},
              {"verified": False, "message": Has("no instruction begins at 0x0012")},
              {"verified": False, "message": Has("not in the code")},
              {"verified": False, "message": Has("not an instruction reference")},
              {"verified": True, "instructionReference": "0x0011"}]})]),
         ("configurationDone", {}, [ok("configurationDone"), stopped("instruction breakpoint")]),
         trace(frame("Fact", 5), frame("main program", 20)),
         evaluate("N", "4"),
         ("setInstructionBreakpoints", {"breakpoints": [{"instructionReference": "0x0011", "condition": "N = 1"}]},
          [ok("setInstructionBreakpoints", {"breakpoints": [{"verified": True}]})]),
         cont(stopped("instruction breakpoint")),
         evaluate("N", "1"),
         ("setInstructionBreakpoints", {"breakpoints": [{"offset": 3}]}, [ok("setInstructionBreakpoints", {
             "breakpoints": [{"verified": False}]})]),
         ("setInstructionBreakpoints", {}, [fail("setInstructionBreakpoints")]),
         finish(0),
     ], "12\n24\n", ""),
    ("readMemory and writeMemory: Table's words, the ends of memory, and Count written to 5",
     "REC", start("REC", [10], client={"supportsInvalidatedEvent": True, "supportsMemoryEvent": True}) + [
         (None, None, [stopped("breakpoint")]),
         ("scopes", {"frameId": 1}, [ok("scopes")]),
         # Outer's frame begins above the main one's (00A6 to 00B1): Base at
         # 00B2, Count at 00B4.
         ("variables", {"variablesReference": 3}, [ok("variables", {"variables": [
             {"name": "Base", "memoryReference": "0x00B2"}, {"name": "Count", "memoryReference": "0x00B4"}]})]),
         # 7, -2 and 300, low bytes first.
         ("readMemory", {"memoryReference": "0x00AC", "count": 6},
          [ok("readMemory", {"address": "0x00AC", "data": "BwD+/ywB"})]),
         ("readMemory", {"memoryReference": "0x00A8", "offset": 4, "count": 2},
          [ok("readMemory", {"address": "0x00AC", "data": "BwA="})]),
         ("readMemory", {"memoryReference": "0xFFFE", "count": 4},
          [ok("readMemory", {"address": "0xFFFE", "data": "AAA=", "unreadableBytes": 2})]),
         ("readMemory", {"memoryReference": "0x0000", "offset": -4, "count": 6},
          [ok("readMemory", {"address": "-0x0004", "data": "", "unreadableBytes": 4})]),
         ("readMemory", {"memoryReference": "0x10000", "count": 3},
          [ok("readMemory", {"data": "", "unreadableBytes": 3})]),
         ("readMemory", {"memoryReference": "0x00AC", "count": 0}, [ok("readMemory", {"data": ""})]),
         ("readMemory", {"memoryReference": "0x00AC"}, [fail("readMemory", "count")]),
         ("readMemory", {"memoryReference": "0x00AC", "count": -1}, [fail("readMemory", "count")]),
         ("readMemory", {"count": 2}, [fail("readMemory", "memory reference")]),
         ("writeMemory", {"memoryReference": "0x00B4", "data": "BQA="},
          [ok("writeMemory", {"bytesWritten": 2}), event("invalidated", {"areas": ["variables"]})]),
         evaluate("Count", "5"),
         ("writeMemory", {"memoryReference": "0xFFFF", "data": "AQI="}, [fail("writeMemory", "beyond")]),
         ("writeMemory", {"memoryReference": "0xFFFF", "data": "AQI=", "allowPartial": True},
          [ok("writeMemory", {"bytesWritten": 1, "offset": 0})]),
         ("readMemory", {"memoryReference": "0xFFFF", "count": 1}, [ok("readMemory", {"data": "AQ=="})]),
         ("writeMemory", {"memoryReference": "0x00B4", "data": "%%%%"}, [fail("writeMemory", "base64")]),
         ("writeMemory", {"memoryReference": "0x00B4", "data": "BQ"}, [fail("writeMemory", "base64")]),
         ("writeMemory", {"memoryReference": "0x00B4"}, [fail("writeMemory", "data")]),
         ("setVariable", {"variablesReference": 3, "name": "Base", "value": "10"},
          [ok("setVariable"), event("memory", {"memoryReference": "0x00B2", "offset": 0, "count": 2})]),
         finish(0),
     ], "17\n24\n", ""),
    ("the Ports scope: port 7 as the program wrote it, set to 40 and port 9 to 5; the program reads 40",
     "WATCH", start("WATCH", [12]) + [
         (None, None, [stopped("breakpoint")]),
         ("scopes", {"frameId": 1}, [ok("scopes", {"scopes": [
             Any(), Any(), Any(), {"name": "Ports", "variablesReference": 4, "namedVariables": 1}]})]),
         ("variables", {"variablesReference": 4}, [ok("variables", {"variables": [
             {"name": "port(7)", "value": "3", "evaluateName": "port(7)"}]})]),
         ("setVariable", {"variablesReference": 4, "name": "port(7)", "value": "Sum * 13 + 1"},
          [ok("setVariable", {"value": "40"})]),
         ("setVariable", {"variablesReference": 4, "name": "9", "value": "5"}, [ok("setVariable", {"value": "5"})]),
         ("setVariable", {"variablesReference": 4, "name": "port(65536)", "value": "5"}, [fail("setVariable", "port")]),
         ("setVariable", {"variablesReference": 4, "name": "port(x)", "value": "5"}, [fail("setVariable", "port")]),
         ("setVariable", {"variablesReference": 4, "name": "port(8)", "value": "Nothing"},
          [fail("setVariable", "Nothing")]),
         ("variables", {"variablesReference": 4}, [ok("variables", {"variables": [
             {"name": "port(7)", "value": "40"}, {"name": "port(8)", "value": "0"}, {"name": "port(9)", "value": "5"}]})]),
         evaluate("port(7)", "40"),
         finish(0),
     ], "60\n", ""),
]

# BARE.KIC is REC.KIC without a source beside it: no names, no lines.
CASES += [
    ("without the source: the Ports scope alone, disassembly without routines, next by instruction",
     "REC", start("BARE", stopOnEntry=True) + [
         (None, None, [stopped("entry")]),
         ("scopes", {"frameId": 1}, [ok("scopes", {"scopes": [{"name": "Ports", "variablesReference": 1}]})]),
         ("setVariable", {"variablesReference": 1, "name": "port(3)", "value": "-9"},
          [ok("setVariable", {"value": "-9"})]),
         ("variables", {"variablesReference": 1}, [ok("variables", {"variables": [{"name": "port(3)", "value": "-9"}]})]),
         ("disassemble", {"memoryReference": "0x0000", "instructionCount": 2},
          [ok("disassemble", {"instructions": [
              Dis("REC", 0x00, symbol=Absent(), line=Absent()), Dis("REC", 0x03, symbol=Absent())]})]),
         ("next", {"threadId": 1}, [ok("next"), stopped("step")]),
         ("stackTrace", {"threadId": 1}, [ok("stackTrace", {"stackFrames": [
             {"name": "main program", "line": 0, "instructionPointerReference": "0x0003"}]})]),
         ("dataBreakpointInfo", {"name": "Total"}, [ok("dataBreakpointInfo", {"dataId": None, "description": Has("*ADDR")})]),
         ("dataBreakpointInfo", {"name": "*0x00A8"}, [ok("dataBreakpointInfo", {"dataId": "0x00A8:2"})]),
         ("setDataBreakpoints", {"breakpoints": [{"dataId": "0x00A8:2"}]},
          [ok("setDataBreakpoints", {"breakpoints": [{"verified": True}]})]),
         cont(data_stop("*0x00A8 changed from 0 to 12")),
         ("evaluate", {"expression": "1", "frameId": 1}, [fail("evaluate", "no names")]),
         finish(0),
     ], "12\n24\n", ""),
]

# Raw bytes, and the responses they must bring (request_seq 0: no request
# could be read).
MALFORMED = [
    ("not JSON", b"Content-Length: 5\r\n\r\n{{{{{", [fail("", "not JSON")]),
    ("not a request", b'Content-Length: 2\r\n\r\n[]', [fail("", "not a request")]),
    ("no seq", b'Content-Length: 35\r\n\r\n{"type":"request","command":"next"}',
     [fail("", "not a request")]),
    ("arguments not an object",
     b'Content-Length: 62\r\n\r\n{"seq":4,"type":"request","command":"threads","arguments":[1]}',
     [{"type": "response", "request_seq": 4, "success": False}]),
    ("nested too deep", b"Content-Length: 200\r\n\r\n" + b"[" * 200, [fail("", "nested")]),
    ("a broken header", b"Content-Length: x\r\n\r\n", [fail("", "malformed")]),
    ("bytes that are not UTF-8", b'Content-Length: 40\r\n\r\n{"seq":1,"type":"request","command":"\xff"}',
     [fail("", "not JSON")]),
]


class Client:
    def __init__(self, kic, cwd):
        self.proc = subprocess.Popen([kic, "dap"], cwd=cwd, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.buffer = b""
        self.seq = 0
        self.seen = []

    def send_raw(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def send(self, command, arguments):
        self.seq += 1
        body = json.dumps({"seq": self.seq, "type": "request", "command": command,
                           "arguments": arguments}).encode()
        self.send_raw(b"Content-Length: %d\r\n\r\n" % len(body) + body)

    def read(self, timeout=30):
        """The next message; every byte on standard output must be framed JSON."""
        fd = self.proc.stdout.fileno()
        while True:
            end = self.buffer.find(b"\r\n\r\n")
            if end >= 0:
                header = self.buffer[:end].decode("ascii")
                fields = dict(line.split(": ", 1) for line in header.split("\r\n"))
                length = int(fields["Content-Length"])
                if len(self.buffer) >= end + 4 + length:
                    body = self.buffer[end + 4:end + 4 + length]
                    self.buffer = self.buffer[end + 4 + length:]
                    message = json.loads(body)
                    self.seen.append(message)
                    return message
            ready, _, _ = select.select([fd], [], [], timeout)
            if not ready:
                raise TimeoutError("no message within %ds" % timeout)
            chunk = os.read(fd, 65536)
            if not chunk:
                raise EOFError("kic dap ended its output")
            self.buffer += chunk

    def expect(self, patterns):
        for pattern in patterns:
            skipped = []
            while True:
                message = self.read()
                if matches(pattern, message):
                    break
                skipped.append(message)
                # Only output events and events not asked for may come between.
                if message.get("type") == "response":
                    raise AssertionError("expected %r, got %s" % (pattern, json.dumps(message)))

    def close(self):
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        rest = self.proc.stdout.read()
        stderr = self.proc.stderr.read().decode(errors="replace")
        return self.buffer + rest, stderr

    def output(self, category):
        return "".join(m["body"]["output"] for m in self.seen
                       if m.get("event") == "output" and m["body"].get("category") == category)


def main():
    kova, kic = (os.path.abspath(p) for p in sys.argv[1:3])
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        for name, text in dict(PROGRAMS, ECHO=ECHO).items():
            with open(os.path.join(work, name + ".KOV"), "w") as f:
                f.write(text)
            subprocess.run([kova, name], cwd=work, check=True, stdout=subprocess.DEVNULL)
            # "LLLL  BB BB BB BB  TEXT": the bytes field is 11 wide.
            listing = subprocess.run([kic, "dis", name + ".KIC"], cwd=work, check=True,
                                     stdout=subprocess.PIPE, text=True).stdout
            LISTINGS[name] = {int(line[:4], 16): (line[6:17].rstrip(), line[19:])
                              for line in listing.splitlines() if line[6:7] != "("}
        shutil.copy(os.path.join(work, "REC.KIC"), os.path.join(work, "BARE.KIC"))
        with open(os.path.join(work, "in.txt"), "w") as f:
            f.write("21\n")
        for title, _, steps, stdout, console in CASES:
            client = Client(kic, work)
            SAVED.clear()
            try:
                for command, arguments, patterns in steps:
                    if command is not None:
                        client.send(command, resolve(arguments))
                    client.expect(patterns)
                if steps[-1][0] != "disconnect":
                    client.send("disconnect", {})
                    client.expect([ok("disconnect")])
                rest, stderr = client.close()
                if rest:
                    raise AssertionError("bytes after the last message: %r" % rest[:200])
                if client.output("stdout") != stdout:
                    raise AssertionError("program output %r, expected %r" % (client.output("stdout"), stdout))
                if isinstance(console, Exactly):
                    if client.output("console") != console.text:
                        raise AssertionError("console output %r, expected %r" % (client.output("console"), console.text))
                elif console not in client.output("console"):
                    raise AssertionError("console output %r lacks %r" % (client.output("console"), console))
                if client.proc.returncode != 0:
                    raise AssertionError("kic dap ended with %d: %s" % (client.proc.returncode, stderr))
            except (AssertionError, TimeoutError, EOFError, ValueError, KeyError) as e:
                failures += 1
                print("FAIL [%s]: %s" % (title, e), file=sys.stderr)
                if client.proc.poll() is None:
                    client.proc.kill()
                client.proc.wait()
        for title, data, patterns in MALFORMED:
            client = Client(kic, work)
            try:
                client.send_raw(data)
                client.expect(patterns)
                # The session goes on after it.
                client.send("threads", {})
                client.expect([ok("threads", {"threads": [{"id": 1, "name": "main"}]})])
                rest, _ = client.close()
                if rest or client.proc.returncode != 0:
                    raise AssertionError("after the input ended: %r, status %d" % (rest[:200], client.proc.returncode))
            except (AssertionError, TimeoutError, EOFError, ValueError, KeyError) as e:
                failures += 1
                print("FAIL [malformed: %s]: %s" % (title, e), file=sys.stderr)
                if client.proc.poll() is None:
                    client.proc.kill()
                client.proc.wait()
    print("%d failures" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

"""Test knobs of the development stand-in runtime (not cryptography).

Two environment variables, both naming files:

VELMORA_RUNTIME_CALL_LOG
    Every request is appended as one JSON line: {"op", "request", "raw" (the
    request text exactly as received), "pythonpath", "cwd", "pid"}. Tests read it to see what the wallet sent, with which
    PYTHONPATH and in which working directory the runtime ran.

VELMORA_RUNTIME_FAULT_PLAN
    A JSON object keyed by operation name ("*" matches any operation); each
    value is one fault or a list of faults used in turn. A fault is an object:

        {"action": "fail", "message": "...", "details": "..."}
            answer {"ok": false, "error": {...}}
        {"action": "hang"}
            never answer (until killed)
        {"action": "garbage"}            print text that is not JSON
        {"action": "array"}              print "[]"
        {"action": "log_line"}           print a log line, then the real answer
        {"action": "exit_code", "exit_code": 1}
            print the real answer, then exit with that code
        {"action": "raw", "stdout": "...", "stderr": "...", "exit_code": 0}
            print exactly this
        {"action": "real_then_raw", "stdout": "...", "exit_code": 0}
            carry the operation out (a transfer reaches the node), then
            print exactly this in place of its answer
        {"action": "real_with", "members": {...}}
            carry the operation out, then print its answer with these members
            put in at its top level, in place of its own of the same name
        {"action": "pass"}               answer normally (useful in a list)

    Any fault may also carry "stderr" (printed to standard error) and
    "times": N (used for the next N calls of the operation, then dropped from
    the plan). The plan file is rewritten under a lock when a counted fault is
    used, so parallel runtime processes each take their own turn.
"""

import json
import os
import sys

CALL_LOG_VAR = "VELMORA_RUNTIME_CALL_LOG"
FAULT_PLAN_VAR = "VELMORA_RUNTIME_FAULT_PLAN"


def log_call(request, op, raw):
    path = os.environ.get(CALL_LOG_VAR)
    if not path:
        return
    entry = {
        "op": op,
        "request": request,
        "raw": raw,
        "pythonpath": os.environ.get("PYTHONPATH", ""),
        "cwd": os.getcwd(),
        "pid": os.getpid(),
    }
    line = (json.dumps(entry, sort_keys=True) + "\n").encode("utf-8")
    # One write of a whole line with O_APPEND keeps lines from parallel
    # processes apart.
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
    try:
        os.write(fd, line)
    finally:
        os.close(fd)


def take_fault(op):
    """Returns the fault planned for this call of `op`, or None."""
    path = os.environ.get(FAULT_PLAN_VAR)
    if not path or not os.path.exists(path):
        return None
    import fcntl

    with open(path, "r+", encoding="utf-8") as handle:
        fcntl.flock(handle.fileno(), fcntl.LOCK_EX)
        text = handle.read()
        try:
            plan = json.loads(text) if text.strip() else {}
        except ValueError:
            return {"action": "fail", "message": "fault plan is not valid JSON"}
        if not isinstance(plan, dict):
            return None
        key = op if op in plan else ("*" if "*" in plan else None)
        if key is None:
            return None
        entry = plan[key]
        queue = entry if isinstance(entry, list) else [entry]
        if not queue:
            return None
        fault = queue[0]
        if not isinstance(fault, dict):
            return None
        times = fault.get("times")
        if isinstance(times, int) and not isinstance(times, bool):
            remaining = times - 1
            if remaining > 0:
                queue[0] = dict(fault, times=remaining)
            else:
                queue.pop(0)
            if queue:
                plan[key] = queue if isinstance(entry, list) else queue[0]
            else:
                del plan[key]
            handle.seek(0)
            handle.truncate()
            handle.write(json.dumps(plan, sort_keys=True))
        elif isinstance(entry, list) and len(queue) > 1:
            # Uncounted entries of a list are used in turn, the last one stays.
            queue.pop(0)
            plan[key] = queue
            handle.seek(0)
            handle.truncate()
            handle.write(json.dumps(plan, sort_keys=True))
        return fault


def _write(stream, text):
    if text:
        stream.write(text)
        stream.flush()


def apply_fault(fault, run_real, emit):
    """Carries out `fault`. `run_real()` produces the real answer object,
    `emit(obj)` prints one. Returns the process exit code."""
    action = fault.get("action")
    _write(sys.stderr, fault.get("stderr") if isinstance(fault.get("stderr"), str) else "")
    if action == "fail":
        error = {"message": str(fault.get("message", "planned failure"))}
        if isinstance(fault.get("details"), str):
            error["details"] = fault["details"]
        emit({"ok": False, "error": error})
        return 0
    if action == "hang":
        import time

        while True:
            time.sleep(3600)
    if action == "garbage":
        _write(sys.stdout, fault.get("stdout", "this is not a JSON answer"))
        return 0
    if action == "array":
        _write(sys.stdout, "[]")
        return 0
    if action == "log_line":
        _write(sys.stdout, fault.get("stdout", "INFO velmora runtime starting") + "\n")
        emit(run_real())
        return 0
    if action == "exit_code":
        emit(run_real())
        return int(fault.get("exit_code", 1))
    if action == "real_with":
        answer = run_real()
        members = fault.get("members")
        emit(dict(answer, **members) if isinstance(members, dict) else answer)
        return 0
    if action == "real_then_raw":
        run_real()
        action = "raw"
    if action == "raw":
        _write(sys.stdout, fault.get("stdout", ""))
        return int(fault.get("exit_code", 0))
    emit({"ok": False, "error": {"message": "unknown fault action: %s" % action}})
    return 0

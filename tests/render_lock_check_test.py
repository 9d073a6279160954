#!/usr/bin/python3
"""The layer check's render-lock rule: a noexcept function of deck/, audio/ or effects/ that names a
standard mutex, lock or condition variable is an offence; other functions and other folders are not."""
import importlib.util
import os
import sys

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
spec = importlib.util.spec_from_file_location("check_layers", os.path.join(top, "scripts", "check_layers.py"))
check = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check)

CASES = [
    # (name, path, text, offending line or None)
    ("lock_guard in a render function", "audio/x.cpp",
     "void A::Process(float* b, int n) noexcept\n{\n    std::lock_guard<std::mutex> g(m);\n}\n", 3),
    ("unique_lock in a const noexcept override", "deck/x.cpp",
     "int A::Get() const noexcept override\n{\n    if (x) {\n        std::unique_lock<std::mutex> l(m);\n    }\n"
     "    return 0;\n}\n", 4),
    ("mutex in an inline render function of a header", "effects/core/x.h",
     "class A {\n    void Run() noexcept { std::scoped_lock l(m_a, m_b); }\n};\n", 2),
    ("condition variable in a render function", "audio/graph/x.cpp",
     "void A::Wait() noexcept\n{\n    std::condition_variable_any c;\n}\n", 3),
    ("a control function may lock", "audio/x.cpp",
     "void A::SetGain(float g)\n{\n    std::lock_guard<std::mutex> g(m);\n}\n", None),
    ("a lock after the render function's body is not in it", "audio/x.cpp",
     "void A::Process() noexcept\n{\n    if (a) {\n    }\n}\nvoid A::Set()\n{\n    std::lock_guard<std::mutex> g(m);\n}\n",
     None),
    ("a try-lock of our own lock is allowed", "deck/x.cpp",
     "void A::Render() noexcept\n{\n    if (!m_lock.TryLock())\n        return;\n}\n", None),
    ("other folders are not render code", "library/x.cpp",
     "void A::Read() noexcept\n{\n    std::lock_guard<std::mutex> g(m);\n}\n", None),
]

failed = 0
for name, path, text, line in CASES:
    faults = check.render_lock_faults({path: text})
    expected = [] if line is None else [f"{path}:{line}:"]
    got = [fault[:len(expected[0])] if expected else fault for fault in faults]
    if got != expected:
        print(f"FAIL {name}: {faults}")
        failed += 1
print(f"{len(CASES) - failed} of {len(CASES)} render-lock cases pass")
sys.exit(1 if failed else 0)

#!/usr/bin/env python3
"""Sums the test results of every suite into one closing line.

Each suite is a ctest run with a JUnit report (ctest-junit.xml). A ctest entry
that is a GoogleTest program also left its own report in test-results/; its
test cases are counted one by one. Any other entry (a fuzz run, a script)
counts as one test. A program that crashed before writing its report counts
as one failure.
"""
import argparse
import os
import sys
import xml.etree.ElementTree as ET


def gtest_counts(path):
    root = ET.parse(path).getroot()
    passed = failed = skipped = 0
    for case in root.iter("testcase"):
        if case.find("failure") is not None or case.find("error") is not None:
            failed += 1
        elif case.get("status") == "notrun" or case.get("result") == "skipped" \
                or case.find("skipped") is not None:
            skipped += 1
        else:
            passed += 1
    return passed, failed, skipped


def suite_counts(build_dir):
    junit = os.path.join(build_dir, "ctest-junit.xml")
    passed = failed = skipped = 0
    if not os.path.exists(junit):
        return 0, 1, 0, ["no ctest report"]
    notes = []
    for case in ET.parse(junit).getroot().iter("testcase"):
        name = case.get("name")
        status = case.get("status", "")
        ctest_failed = case.find("failure") is not None or case.find("error") is not None \
            or status == "fail"
        ctest_skipped = status in ("notrun", "disabled") or case.find("skipped") is not None
        report = os.path.join(build_dir, "test-results", f"{name}.xml")
        if os.path.exists(report):
            p, f, s = gtest_counts(report)
            if ctest_failed and f == 0:
                f = 1  # the program failed beyond its test cases (crash, leak, time-out)
                notes.append(f"{name}: program failed outside its test cases")
            passed, failed, skipped = passed + p, failed + f, skipped + s
        elif ctest_skipped:
            skipped += 1
        elif ctest_failed:
            failed += 1
            notes.append(f"{name}: failed")
        else:
            passed += 1
    return passed, failed, skipped, notes


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--extra-failures", type=int, default=0)
    parser.add_argument("suites", nargs="*", help="name=build_dir")
    args = parser.parse_args()
    total_p, total_f, total_s = 0, args.extra_failures, 0
    for item in args.suites:
        name, build_dir = item.split("=", 1)
        p, f, s, notes = suite_counts(build_dir)
        print(f"{name}: {p} passed, {f} failed, {s} skipped")
        for n in notes:
            print(f"  {n}")
        total_p, total_f, total_s = total_p + p, total_f + f, total_s + s
    if args.extra_failures:
        print(f"builds or set-up steps that failed: {args.extra_failures}")
    line = f"{total_p} passed, {total_f} failed"
    if total_s:
        line += f", {total_s} skipped"
    print(line)
    return 1 if total_f else 0


if __name__ == "__main__":
    sys.exit(main())

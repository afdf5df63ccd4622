"""The two assertions every suite's scenarios are written with."""

from desktop import Failure


def check(condition, message):
    if not condition:
        raise Failure(message)


def equal(actual, expected, what):
    check(actual == expected, "%s: expected %r, got %r" % (what, expected, actual))

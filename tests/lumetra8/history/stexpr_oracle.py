#!/usr/bin/python3
# An independent oracle of the formula evaluator: seeded random expression trees, each printed in the
# evaluator's syntax with only the parentheses its grammar needs (with a decimal point and ",", and
# with a decimal comma and ";"), and Python's value of the tree. One line per tree:
#   <text with point> TAB <text with comma> TAB <value as repr, or "raise">
# Trees whose values pass 1e300 anywhere, or that move more than 1e-13 (relative) when the leaves move
# 1e-15 (and every intermediate result with them), are left out; an exception is kept only when it is raised by the root itself.
import math
import random
import sys

seed = int(sys.argv[1]) if len(sys.argv) > 1 else 1
count = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
rng = random.Random(seed)

ONE = {
    'abs': abs, 'arctan': math.atan, 'cos': math.cos, 'exp': math.exp,
    'frac': lambda x: x - math.trunc(x), 'int': lambda x: float(math.trunc(x)),
    'trunc': lambda x: float(math.trunc(x)), 'ln': math.log, 'round': lambda x: float(round(x)),
    'sin': math.sin, 'sqr': lambda x: x * x, 'sqrt': math.sqrt, 'arccos': math.acos, 'arcsin': math.asin,
    'tan': math.tan, 'cotan': lambda x: 1 / math.tan(x), 'cosh': math.cosh, 'sinh': math.sinh,
    'tanh': math.tanh, 'arccosh': math.acosh, 'arcsinh': math.asinh, 'arctanh': math.atanh,
    'lnxp1': math.log1p, 'log10': math.log10, 'log2': math.log2, 'ceil': lambda x: float(math.ceil(x)),
    'floor': lambda x: float(math.floor(x)),
}
def logn(b, x):
    # A base of 0 gives log(x) / -inf = -0 in extended precision, where Python raises: not compared.
    if b == 0:
        raise Inner()
    return math.log(x, b)


TWO = {'arctan2': math.atan2, 'hypot': math.hypot, 'logn': logn}
BIN = {'+': lambda a, b: a + b, '-': lambda a, b: a - b, '*': lambda a, b: a * b, '/': lambda a, b: a / b,
       '^': math.pow}
PREC = {'+': 1, '-': 1, '*': 2, '/': 2, '^': 3}


class TooBig(Exception):
    pass


class Inner(Exception):
    pass


def leaf():
    kind = rng.random()
    if kind < 0.3:
        return ('num', float(rng.randint(0, 9)))
    if kind < 0.6:
        return ('num', round(rng.uniform(0, 10), rng.randint(1, 4)))
    if kind < 0.7:
        return ('pi',)
    return ('num', float('%.6g' % (rng.uniform(0, 1) * 10 ** rng.randint(-5, 5))))


def tree(depth):
    if depth <= 0 or rng.random() < 0.25:
        return leaf()
    r = rng.random()
    if r < 0.45:
        return ('bin', rng.choice('+-*/^'), tree(depth - 1), tree(depth - 1))
    if r < 0.6:
        return ('neg' if rng.random() < 0.8 else 'pos', tree(depth - 1))
    if r < 0.9:
        return ('one', rng.choice(sorted(ONE)), tree(depth - 1))
    return ('two', rng.choice(sorted(TWO)), tree(depth - 1), tree(depth - 1))


def prec(node):
    if node[0] == 'bin':
        return PREC[node[1]]
    if node[0] in ('neg', 'pos'):
        return 3.5
    return 4


def show(node, dec, sep):
    kind = node[0]
    if kind == 'num':
        return repr(node[1]).replace('.', dec)
    if kind == 'pi':
        return 'pi'
    if kind in ('neg', 'pos'):
        return ('-' if kind == 'neg' else '+') + wrap(node[1], 3, dec, sep)
    if kind == 'one':
        return node[1] + '(' + show(node[2], dec, sep) + ')'
    if kind == 'two':
        return node[1] + '(' + show(node[2], dec, sep) + sep + show(node[3], dec, sep) + ')'
    op = node[1]
    p = PREC[op]
    if op == '^':
        return wrap(node[2], 4, dec, sep) + '^' + wrap(node[3], 3, dec, sep)
    return wrap(node[2], p, dec, sep) + op + wrap(node[3], p + 1, dec, sep)


def wrap(node, least, dec, sep):
    text = show(node, dec, sep)
    return text if prec(node) >= least else '(' + text + ')'


def value(node, scale, root=True):
    # scale() gives each node's relative move: 1 for the value itself.
    kind = node[0]
    try:
        if kind == 'num':
            return node[1] * scale()
        if kind == 'pi':
            return math.pi * scale()
        if kind == 'neg':
            v = -value(node[1], scale, False)
        elif kind == 'pos':
            v = value(node[1], scale, False)
        else:
            args = [value(n, scale, False) for n in node[2:]]
            if kind == 'one':
                v = ONE[node[1]](*args)
            elif kind == 'two':
                v = TWO[node[1]](*args)
            else:
                v = BIN[node[1]](*args)
    except (Inner, TooBig):
        raise
    except OverflowError:
        raise TooBig()
    except (ZeroDivisionError, ValueError):
        if root:
            raise
        raise Inner()
    if isinstance(v, complex) or math.isnan(v) or math.isinf(v):
        raise TooBig()
    if abs(v) > 1e300:
        raise TooBig()
    # Every intermediate result moves too, so that a tree Python's own rounding would spoil is found.
    return v * scale()


printed = 0
while printed < count:
    t = tree(rng.randint(1, 5))
    try:
        v = value(t, lambda: 1.0)
    except (Inner, TooBig):
        continue
    except (ZeroDivisionError, ValueError):
        v = None
    # Each node moved by +-1e-15 at random, three times: a tree whose value (or whose raising) depends
    # on that is ill-conditioned and left out.
    try:
        moved = [value(t, lambda: 1 + rng.choice((-1, 1)) * 1e-15) for _ in range(3)]
    except (ZeroDivisionError, ValueError):
        if v is not None:
            continue
        moved = None
    except Exception:
        continue
    if v is None and moved is not None:
        continue
    if v is not None and any(abs(m - v) > 1e-13 * max(abs(v), 1e-300) for m in moved):
        continue
    print(show(t, '.', ',') + '\t' + show(t, ',', ';') + '\t' + ('raise' if v is None else repr(v)))
    printed += 1

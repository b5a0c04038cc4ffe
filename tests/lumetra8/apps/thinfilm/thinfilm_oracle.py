"""Independent numbers for the thin-film tests: numpy's complex amplitudes, SciPy's minimisers and
periodogram. Called as: thinfilm_oracle.py <command> <input file>; prints its answer."""
import sys

import numpy as np
from scipy.optimize import curve_fit, minimize_scalar
from scipy.signal import lombscargle


def reflectance(lam, nf, kf, ns, ks, d):
    Nf = nf - 1j * kf
    Ns = ns - 1j * ks
    r01 = (1 - Nf) / (1 + Nf)
    r12 = (Nf - Ns) / (Nf + Ns)
    E = np.exp(-2j * 2 * np.pi * Nf * d / lam)
    r = (r01 + r12 * E) / (1 + r01 * r12 * E)
    return 100 * np.abs(r) ** 2


def model(path):
    rows = np.loadtxt(path, ndmin=2)
    for lam, nf, kf, ns, ks, d in rows:
        print(repr(float(reflectance(lam, nf, kf, ns, ks, d))))


def match(path):
    # Columns: lambda, coating n k, substrate n k, reference n k; the first line holds d, then start
    # and stop of the fit (row indices).
    with open(path) as f:
        d, start, stop = (float(v) for v in f.readline().split())
    rows = np.loadtxt(path, skiprows=1, ndmin=2)
    lam, nf, kf, ns, ks, nr, kr = rows.T
    meas = reflectance(lam, nf, kf, ns, ks, d)
    zero = reflectance(lam, nf, kf, nr, kr, 0.0)
    a, b = int(start), int(stop)

    def quality(t):
        m = reflectance(lam[a:b + 1], nf[a:b + 1], kf[a:b + 1], ns[a:b + 1], ks[a:b + 1], t)
        return np.sqrt(np.sum(((m - meas[a:b + 1]) / zero[a:b + 1]) ** 2) / (b - a))

    best = minimize_scalar(quality, bracket=(d - 2, d - 0.3, d + 2), method="brent", tol=1e-5)
    print(repr(float(best.x)))
    for v in meas:
        print(repr(float(v)))


def fft(path):
    # First line: p1..p4 start; then x y per point (points 0..N); then px py of the periodogram.
    with open(path) as f:
        start = [float(v) for v in f.readline().split()]
        n = int(f.readline())
        pts = np.array([[float(v) for v in f.readline().split()] for _ in range(n + 1)])
        m = int(f.readline())
        per = np.array([[float(v) for v in f.readline().split()] for _ in range(m)])
    x, y = pts[:, 0], pts[:, 1]

    def sine(x, p1, p2, p3, p4):
        return p2 * (np.sin(p4 * x + p1) + np.cos(p4 * x + p1)) + p3

    p, _ = curve_fit(sine, x, y, p0=start, maxfev=20000)
    print(repr(float(p[3])))
    xs, ys = x[1:], y[1:]
    var = np.var(ys, ddof=1)
    power = lombscargle(xs, ys - ys.mean(), 2 * np.pi * per[:, 0]) / var
    print(repr(float(np.max(np.abs(power - per[:, 1])) / np.max(power))))


{"model": model, "match": match, "fft": fft}[sys.argv[1]](sys.argv[2])

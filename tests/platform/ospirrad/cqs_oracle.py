"""Independent figures of the colour quality scale, version 7.4, for the irradiance library's tests: the
scale as Davis and Ohno publish it, by plain 5-nm sums over 360-830 nm (the library integrates exactly on a
1-nm grid instead), numpy and SciPy's minimiser for the colour temperature, the published 8,210 for D65's
gamut. It reads the package's tables and the samples' transcription itself, not the library's copy.
Called as: cqs_oracle.py <colord folder> <samples csv> <light .sp>; prints the colour temperature, Qa and
Q1..Q15."""
import csv, sys
import numpy as np
from scipy.optimize import minimize_scalar
grid = np.arange(360, 831, 5.0)
def cgats(path):
    text = open(path).read()
    kw = dict(l.split(None, 1) for l in text.split('BEGIN_DATA_FORMAT')[0].splitlines() if len(l.split(None, 1)) == 2)
    w = np.linspace(float(kw['SPECTRAL_START_NM'].strip('"')), float(kw['SPECTRAL_END_NM'].strip('"')), int(kw['SPECTRAL_BANDS'].strip('"')))
    rows = [l.split() for l in text.split('\nBEGIN_DATA\n')[1].split('END_DATA')[0].splitlines() if l.strip()]
    return w, [np.array([float(v) for v in r[-len(w):]]) for r in rows]
colord = sys.argv[1]
w, cmf = cgats(colord + '/cmf/CIE1931-2deg-XYZ.cmf')
X = np.array([np.interp(grid, w, c, left=0, right=0) for c in cmf])
rows = list(csv.reader(open(sys.argv[2])))[1:]
vw = np.array([float(r[0]) for r in rows])
R = [np.interp(grid, vw, np.array([float(r[i]) for r in rows]), left=0, right=0) for i in range(1, 16)]
w, light = cgats(sys.argv[3])
S = np.interp(grid, w, light[0], left=0, right=0)
def planck(l, T): return 1 / ((l * 1e-9) ** 5 * (np.exp(1.4388e-2 / (l * 1e-9 * T)) - 1))
def uv(xyz): d = xyz[0] + 15 * xyz[1] + 3 * xyz[2]; return np.array([4 * xyz[0] / d, 6 * xyz[1] / d])
def cct(S):
    target = uv(X @ S)
    dist = lambda mired: np.sum((uv(X @ planck(grid, 1e6 / mired)) - target) ** 2)
    m = np.arange(10, 1001, 1.0)[np.argmin([dist(m) for m in np.arange(10, 1001, 1.0)])]
    return 1e6 / minimize_scalar(dist, bounds=(m - 1, m + 1), method='bounded', options={'xatol': 1e-9}).x
dw, comp = cgats(colord + '/ref/CIE-1986-daylight-SPD.cmf')
def daylight(T):
    x = (-4.6070e9 / T**3 + 2.9678e6 / T**2 + 0.09911e3 / T + 0.244063) if T <= 7000 else (-2.0064e9 / T**3 + 1.9018e6 / T**2 + 0.24748e3 / T + 0.237040)
    y = -3 * x * x + 2.87 * x - 0.275
    d = 0.0241 + 0.2562 * x - 0.7341 * y
    m1, m2 = round((-1.3515 - 1.7703 * x + 5.9114 * y) / d, 3), round((0.0300 - 31.4424 * x + 30.0717 * y) / d, 3)
    return np.interp(grid, dw, comp[0] + m1 * comp[1] + m2 * comp[2])
M = np.array([[0.7982, 0.3389, -0.1371], [-0.5918, 1.5512, 0.0406], [0.0008, 0.0239, 0.9753]])
def adapt(xyz, w1, w2): return np.linalg.solve(M, (M @ xyz) * (M @ w2) / (M @ w1))
def lab(xyz, white):
    t = xyz / white
    f = np.where(t > (6 / 29) ** 3, np.cbrt(t), t / (3 * (6 / 29) ** 2) + 4 / 29)
    return np.array([116 * f[1] - 16, 500 * (f[0] - f[1]), 200 * (f[1] - f[2])])
def colours(S):
    k = 1 / (X @ S)[1]
    return (X @ S) * k, [(X @ (S * r)) * k for r in R]
T = cct(S)
Sr = planck(grid, T) if T < 5000 else daylight(T)
wt, st = colours(S)
wr, sr = colours(Sr)
d = []
for a, b in zip(st, sr):
    lt, lr = lab(adapt(a, wt, wr), wr), lab(b, wr)
    dE, dC = np.linalg.norm(lt - lr), np.hypot(*lt[1:]) - np.hypot(*lr[1:])
    d.append(np.sqrt(dE**2 - dC**2) if dC > 0 else dE)
w65 = np.array([0.3127 / 0.3290, 1, (1 - 0.3127 - 0.3290) / 0.3290])
ab = np.array([lab(adapt(b, wr, w65), w65)[1:] for b in sr])
G = abs(np.sum(ab[:, 0] * np.roll(ab[:, 1], -1) - np.roll(ab[:, 0], -1) * ab[:, 1])) / 2
factor = min(1, G / 8210)
scale = lambda e: 10 * np.log(1 + np.exp((100 - 3.104 * e) / 10)) * factor
print(repr(T), repr(scale(np.sqrt(np.mean(np.array(d) ** 2)))), ' '.join(repr(scale(e)) for e in d))

#!/usr/bin/env python3
"""Gamepad stick motion of the pointer, frame by frame, in single precision: dead zone, power curve, the
hover slow-down over a sticky rectangle and the sub-pixel carry. Prints "x y" after every frame.

Arguments: screen_w screen_h dt frames raw_x raw_y start_x start_y [sticky_x0 sticky_y0 sticky_x1 sticky_y1]
(the sticky rectangle holds the proposed points x0 <= x < x1, y0 <= y < y1)."""
import math
import struct
import sys


def f32(v):
    return struct.unpack('f', struct.pack('f', v))[0]


NON_LIN, DEAD, SPEED, HOVER_T, HOVER_MIN, HOVER_MAX, SCALE = 2.5, 0.15, 1.0, 1.0, 0.15, 0.8, 400


def main():
    a = sys.argv[1:]
    sw, sh, dt = f32(float(a[0])), f32(float(a[1])), f32(float(a[2]))
    frames, rx, ry, x, y = int(a[3]), int(a[4]), int(a[5]), int(a[6]), int(a[7])
    sticky = [int(v) for v in a[8:12]] if len(a) >= 12 else None
    fx = fy = 0.0
    hover = 0.0
    sector = -1
    dead = f32(DEAD)
    for _ in range(frames):
        sx, sy = f32(rx * f32(1 / 32000)), f32(ry * f32(-1 / 32000))
        r = f32(math.sqrt(sx * sx + sy * sy))
        if r < dead:
            sector, hover = -1, 0.0
            print(x, y)
            continue
        ang = f32(math.atan2(sy, sx)) if (sx or sy) else 0.0
        n = min(f32((r - dead) / f32(1 - dead)), 1.0)
        k = f32(n ** (1 + NON_LIN))
        sec = int(f32((ang + f32(math.pi)) * 4 / f32(math.pi))) % 8
        if sec != sector:
            hover, sector = 0.0, sec
        v = f32(dt * SPEED * SCALE)
        c, s = f32(math.cos(ang)), f32(math.sin(ang))
        px, py = f32(x + v * c * k * sw / 1920), f32(y + v * s * k * sh / 1080)
        m = 1.0
        if sticky and sticky[0] <= int(px) < sticky[2] and sticky[1] <= int(py) < sticky[3]:
            if hover < HOVER_T:
                t = hover / HOVER_T
                m = f32(t * f32(HOVER_MAX) + (1 - t) * f32(HOVER_MIN))
                hover = f32(hover + dt)
        dx = f32(sw * v * m * c * k / 1920)
        dy = f32(sh * v * m * s * k / 1080)
        dx2, dy2 = f32(dx + math.trunc(fx)), f32(dy + math.trunc(fy))
        fx = f32(f32(fx - math.trunc(fx)) + f32(dx2 - math.trunc(dx2)))
        fy = f32(f32(fy - math.trunc(fy)) + f32(dy2 - math.trunc(dy2)))
        x, y = x + math.trunc(dx2), y + math.trunc(dy2)
        print(x, y)


if __name__ == '__main__':
    main()

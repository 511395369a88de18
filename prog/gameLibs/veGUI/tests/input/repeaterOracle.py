#!/usr/bin/env python3
"""Key repeater timeline in single precision: the initial delay, the base rate, the linear build-up of the
interval to the final rate. Prints "frame fires" for every frame that fires, for a key held from frame 0.

Arguments: dt frames [frequency delay_ms accel_delay_ms build_up_ms final_frequency]."""
import struct
import sys


def f32(v):
    return struct.unpack('f', struct.pack('f', v))[0]


def main():
    a = sys.argv[1:]
    dt = f32(float(a[0]))
    frames = int(a[1])
    freq, delay_ms, accel_ms, build_ms, final_freq = (int(x) for x in (a[2:7] if len(a) >= 7 else (30, 1000, 1000, 2000, 100)))
    period = f32(1.0 / freq)
    delay = f32(delay_ms * f32(0.001))
    accel_delay = f32(accel_ms * f32(0.001))
    build_up = f32(build_ms * f32(0.001))
    final_period = 0.0 if final_freq < 1 else f32(1.0 / final_freq)

    state, time, accel_time = 0, 0.0, 0.0
    for frame in range(frames):
        time = f32(time + dt)
        if accel_delay != 0 and final_period != 0:
            accel_time = f32(accel_time + dt)
        fires = 0
        if state == 0:
            if time >= delay:
                state, time, accel_time = 1, 0.0, 0.0
            continue
        if state == 1:
            w = period
            if accel_time >= accel_delay:
                state = 2
                if accel_delay != 0 and final_period != 0:
                    accel_time = f32(time - period)
        elif state == 2:
            r = f32(accel_time / build_up)
            if r >= 1:
                state, w = 3, final_period
            else:
                w = period
                if r > 0:
                    w = f32(w + f32(r * f32(final_period - period)))
        else:
            w = final_period
        while time >= w:
            time = f32(time - w)
            fires += 1
        if fires:
            print(frame, fires)


main()

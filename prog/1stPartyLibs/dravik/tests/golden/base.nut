print(max(1, 2) + "\n")
print(max(1, 2, 3.5) + "\n")
print(min(1.0, 1) + " " + type(min(1.0, 1)) + "\n")
print(clamp(11, 0, 10) + "\n")
print(type(print) + " " + _version_ + " " + _intsize_ + "\n")
local t = {a = 1}
local f = freeze(t)
print(getobjflags(f) + " " + getobjflags(t) + "\n")
try { f.rawset("b", 2) } catch (e) { print(e + "\n") }
try { assert(false, "checked") } catch (e) { print(e + "\n") }

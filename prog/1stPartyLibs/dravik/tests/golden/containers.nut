local a = [3, 1, 2]
a.sort()
print(a[0] + "" + a[1] + a[2] + "\n")
print([1, 2, 3, 4].slice(1, -1).len() + "\n")
print([1, 2, 3].map(@(v) v * 10).reduce(@(acc, v) acc + v) + "\n")
print([1, 2, 3, 4].filter(@(v) v % 2 == 0).len() + "\n")
print([[1, "x"], [2, "y"]].totable()[2] + "\n")
try { [].top() } catch (e) { print(e + "\n") }

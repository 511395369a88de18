#pragma once
// The state letter and parent pid of a process or thread, read from its /proc stat file.
#include <fstream>
#include <sstream>
#include <string>

namespace vesta_test
{
struct ProcStat
{
  char state = 0; // 'R', 'S', 'Z'...
  int ppid = 0;
};

// path is "/proc/<pid>/stat" or "/proc/self/task/<tid>/stat". False when the entry is gone.
inline bool read_proc_stat(const std::string &path, ProcStat &out)
{
  std::ifstream f(path);
  std::string line;
  if (!std::getline(f, line))
    return false;
  // "pid (name) state ppid ...": the name may hold blanks and parentheses.
  const size_t nameEnd = line.rfind(')');
  if (nameEnd == std::string::npos)
    return false;
  std::istringstream rest(line.substr(nameEnd + 1));
  return bool(rest >> out.state >> out.ppid);
}
} // namespace vesta_test

#pragma once
// The tests' ray-tracing shaders as the d3d calls take them.
#include <trace_probe_rchit.h>
#include <trace_probe_rgen.h>
#include <trace_probe_rmiss.h>

#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>

namespace raytrace_test
{
// The SPIR-V words as an "@SPV" binary: header script (the module size only), its terminating zero, the module.
template <size_t N>
std::vector<uint32_t> spv_binary(const uint32_t (&words)[N])
{
  const std::string script = "s:" + std::to_string(sizeof(words));
  std::vector<uint8_t> b = {'@', 'S', 'P', 'V'};
  b.insert(b.end(), script.begin(), script.end());
  b.push_back(0);
  const uint8_t *w = (const uint8_t *)words;
  b.insert(b.end(), w, w + sizeof(words));
  std::vector<uint32_t> out((b.size() + 3) / 4 + 1);
  memcpy(out.data(), b.data(), b.size());
  return out;
}
} // namespace raytrace_test

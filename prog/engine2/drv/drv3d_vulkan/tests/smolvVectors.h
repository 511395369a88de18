#pragma once
// The SMOL-V reference vectors kept in tests/shaders/smolv_vectors: streams written by the shader
// compiler's SMOL-V encoder, each good one with the SPIR-V its decoder gives back, and damaged streams.
// They cannot be made here (the encoder is not part of the build), so they are kept as they came.
#include <stdint.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace smolv_vectors
{
inline std::string dir() { return SMOLV_VECTORS_DIR; }

inline std::vector<uint8_t> read(const std::string &file)
{
  std::ifstream f(dir() + "/" + file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct Vector
{
  std::string name;
  bool good = false;
  size_t smolvBytes = 0, spirvBytes = 0; // as the manifest gives them; 0 where it gives none
  std::vector<uint8_t> smolv() const { return read(name + ".smolv"); }
  std::vector<uint8_t> spirv() const { return read(name + ".spv"); }
};

// Every row of MANIFEST.txt: name, kind, source, flags, stream bytes, SPIR-V bytes, SHA-1.
inline std::vector<Vector> manifest()
{
  std::ifstream f(dir() + "/MANIFEST.txt");
  std::vector<Vector> r;
  for (std::string line; std::getline(f, line);)
  {
    if (line.empty() || line[0] == '#')
      continue;
    std::istringstream row(line);
    Vector v;
    std::string kind, source, flags, smolvBytes, spirvBytes;
    row >> v.name >> kind >> source >> flags >> smolvBytes >> spirvBytes;
    v.good = kind == "good";
    v.smolvBytes = smolvBytes == "-" ? 0 : std::stoul(smolvBytes);
    v.spirvBytes = spirvBytes == "-" ? 0 : std::stoul(spirvBytes);
    r.push_back(v);
  }
  return r;
}

inline Vector find(const std::string &name)
{
  for (const Vector &v : manifest())
    if (v.name == name)
      return v;
  return {};
}
} // namespace smolv_vectors

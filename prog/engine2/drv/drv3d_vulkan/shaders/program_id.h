#pragma once
// Program handles: type in bits 0-1, slot index in bits 2-21, slot generation in bits 22-30. The
// generation makes an id of a removed program fail its lookup once the slot holds a new program.

#include <memory>
#include <stdint.h>
#include <vector>

namespace drv3d_vulkan
{
template <class T, T INVALID, class Tag>
struct TaggedHandle
{
  T value = INVALID;
  constexpr TaggedHandle() = default;
  constexpr explicit TaggedHandle(T v) : value(v) {}
  constexpr T get() const { return value; }
  constexpr bool valid() const { return value != INVALID; }
  static constexpr TaggedHandle Null() { return TaggedHandle(); }
  bool operator==(const TaggedHandle &) const = default;
};
struct ShaderIDTag;
using ShaderID = TaggedHandle<int, -1, ShaderIDTag>;

struct ProgramIDTag;
using ProgramID = TaggedHandle<int, -1, ProgramIDTag>;

enum : uint32_t
{
  PROGRAM_TYPE_GRAPHICS = 0,
  PROGRAM_TYPE_COMPUTE = 1,
  PROGRAM_TYPE_RAYTRACE = 2,
};
constexpr uint32_t PROGRAM_INDEX_BITS = 20, PROGRAM_GENERATION_BITS = 9;
constexpr uint32_t PROGRAM_INDEX_MASK = (1u << PROGRAM_INDEX_BITS) - 1, PROGRAM_GENERATION_MASK = (1u << PROGRAM_GENERATION_BITS) - 1;

constexpr ProgramID make_program_id(uint32_t type, uint32_t index, uint32_t generation)
{
  return ProgramID((int)((type & 3) | ((index & PROGRAM_INDEX_MASK) << 2) | ((generation & PROGRAM_GENERATION_MASK) << 22)));
}
constexpr uint32_t program_type(ProgramID id) { return (uint32_t)id.get() & 3; }
constexpr uint32_t program_index(ProgramID id) { return ((uint32_t)id.get() >> 2) & PROGRAM_INDEX_MASK; }
constexpr uint32_t program_generation(ProgramID id) { return ((uint32_t)id.get() >> 22) & PROGRAM_GENERATION_MASK; }

// Slot table of one program type; freed slots are reused last freed first, with a new generation.
template <class T>
class ProgramSlotTable
{
public:
  explicit ProgramSlotTable(uint32_t type) : type(type) {}

  // Invalid id when the index space is exhausted.
  ProgramID add(std::unique_ptr<T> v)
  {
    uint32_t i;
    if (!freeIndices.empty())
    {
      i = freeIndices.back();
      freeIndices.pop_back();
    }
    else
    {
      if (slots.size() > PROGRAM_INDEX_MASK)
        return ProgramID();
      i = (uint32_t)slots.size();
      slots.emplace_back();
    }
    slots[i].value = std::move(v);
    return make_program_id(type, i, slots[i].generation);
  }
  T *get(ProgramID id) const
  {
    if (!id.valid() || program_type(id) != type || program_index(id) >= slots.size())
      return nullptr;
    const Slot &s = slots[program_index(id)];
    return s.generation == program_generation(id) ? s.value.get() : nullptr;
  }
  bool remove(ProgramID id)
  {
    if (!get(id))
      return false;
    Slot &s = slots[program_index(id)];
    s.value.reset();
    s.generation = (s.generation + 1) & PROGRAM_GENERATION_MASK;
    freeIndices.push_back(program_index(id));
    return true;
  }
  // Slot order walks, for searches and teardown.
  uint32_t capacity() const { return (uint32_t)slots.size(); }
  T *at(uint32_t index) const { return index < slots.size() ? slots[index].value.get() : nullptr; }
  ProgramID idAt(uint32_t index) const { return make_program_id(type, index, slots[index].generation); }
  size_t liveCount() const { return slots.size() - freeIndices.size(); }

private:
  struct Slot
  {
    std::unique_ptr<T> value;
    uint32_t generation = 0;
  };
  uint32_t type;
  std::vector<Slot> slots;
  std::vector<uint32_t> freeIndices;
};
} // namespace drv3d_vulkan

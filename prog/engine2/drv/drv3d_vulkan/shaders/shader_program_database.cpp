// Shader registration: sharing of header records and modules, and their release with the last shader.
#include "shader_program_database.h"

#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>

#include <stdint.h>
#include <string.h>

#include <debug_frag_program.h>
#include <debug_vert_program.h>
#include <null_frag_shader.h>

namespace drv3d_vulkan
{
namespace
{
// Source path given with fatal reports from this code.
const char *const DB_SOURCE = "prog/engine2/drv/drv3d_vulkan/shader/program_database";

// Callers still return an invalid ShaderID after this, so they do not rely on the report ending
// the process.
void fatal(const char *msg) { vesta_fatal_typed(DB_SOURCE, __LINE__, true, msg); }

// A text field added to ShaderDebugInfo must be copied here too, or registration drops it.
void assign(ShaderDebugInfo &to, const ShaderDebugInfo &from)
{
  to.debugText0 = from.debugText0;
  to.debugText1 = from.debugText1;
  to.debugText2 = from.debugText2;
  to.debugText3 = from.debugText3;
  to.debugText4 = from.debugText4;
  to.debugText5 = from.debugText5;
  to.debugText6 = from.debugText6;
}
} // namespace

// Takes over the header and module references the caller acquired for info: a new record keeps
// them, and a match gives them back. The caller holds the database lock.
ShaderID ShaderProgramDatabaseStorage::add(const ShaderInfo::CreationInfo &info)
{
  for (uint32_t i = 0; i < shaders.capacity(); i++)
  {
    // A shader kept only by its programs is named again by an equal registration.
    ShaderInfo *s = shaders.get(i);
    // Headers and modules were already shared by acquireHeader and acquireModule, so equal shaders
    // arrive with the same record pointers.
    if (!s || !(s->creationInfo() == info))
      continue;
    s->refCount++;
    // The matching shader already owns one reference to these records, so the extra one from this
    // call is dropped. A header at 1 went to 2 in acquireHeader and returns to 1 here. It cannot
    // reach 0, which is why a plain decrement is enough.
    info.header->refCount--;
    info.module->refCount--;
    if (info.geometryHeader)
    {
      info.geometryHeader->refCount--;
      info.geometryModule->refCount--;
    }
    return ShaderID((int)i);
  }
  auto s = std::make_unique<ShaderInfo>();
  s->header = info.header;
  s->module = info.module;
  s->refCount = 1;
  // The geometry stage hangs off the vertex record as next and has no slot or ShaderID of its own.
  // It lives and dies with the vertex record.
  if (info.geometryHeader)
  {
    s->next = std::make_unique<ShaderInfo>();
    s->next->header = info.geometryHeader;
    s->next->module = info.geometryModule;
    s->next->refCount = 1;
  }
  // The raw pointer stays usable after the move because the table takes over the same object. The
  // slot index then serves as the ShaderID.
  ShaderInfo *p = s.get();
  p->index = shaders.add(std::move(s));
  return ShaderID((int)p->index);
}

// Returns a shared record with one reference added for the caller, to be undone by releaseHeader
// or by the match path of the storage's add.
ShaderHeaderRecord *ShaderProgramDatabase::acquireHeader(const ShaderModuleHeader &header)
{
  for (uint32_t i = 0; i < headers.capacity(); i++)
  {
    ShaderHeaderRecord *r = headers.get(i);
    // Stage and hash are cheap filters and the byte compare decides. ShaderHeader's members fill
    // its 588 bytes without padding, so memcmp sees nothing but real fields.
    if (r && r->header.stage == header.stage && r->header.hash == header.hash &&
        memcmp(&r->header.header, &header.header, sizeof(header.header)) == 0)
    {
      r->refCount++;
      return r;
    }
  }
  auto r = std::make_unique<ShaderHeaderRecord>();
  r->header = header;
  r->refCount = 1;
  ShaderHeaderRecord *p = r.get();
  p->index = headers.add(std::move(r));
  return p;
}

// Finds or creates the module for these words and adds one reference for the caller. The device
// context hears of a module on creation, not when it is shared.
UniqueShaderModule *ShaderProgramDatabase::acquireModule(ShaderModuleRecorder &ctx, const ShaderModuleBlob &blob)
{
  // Size in bytes, not words. Comparing it before the memcmp keeps the compare within both arrays.
  uint32_t size = (uint32_t)(blob.blob.size() * sizeof(uint32_t));
  for (uint32_t i = 0; i < modules.capacity(); i++)
  {
    UniqueShaderModule *m = modules.get(i);
    // Stored hashes come from the binaries unverified: equal hashes share a module only with equal words.
    if (m && m->size == size && m->hash == blob.hash && memcmp(m->words.data(), blob.blob.data(), size) == 0)
    {
      m->refCount++;
      return m;
    }
  }
  auto m = std::make_unique<UniqueShaderModule>();
  m->refCount = 1;
  m->hash = blob.hash;
  m->size = size;
  // The words are kept for the module's lifetime so that later registrations can be compared
  // against them.
  m->words.assign(blob.blob.data(), blob.blob.data() + blob.blob.size());
  UniqueShaderModule *p = m.get();
  // The slot index is also the module's id in the context; releaseModule relies on that when it
  // uses one id for both.
  p->addToContext(ctx, modules.add(std::move(m)), blob);
  return p;
}

ShaderID ShaderProgramDatabase::newShader(ShaderModuleRecorder &ctx, const ShaderModuleHeader &header, const ShaderModuleBlob &blob)
{
  // The overload taking chunks calls this one with the lock already held, so the lock must allow
  // re-entry by the same thread.
  WinAutoLock guard(lock);
  ShaderInfo::CreationInfo ci;
  ci.header = acquireHeader(header);
  ci.module = acquireModule(ctx, blob);
  return shaderStorage.add(ci);
}

ShaderID ShaderProgramDatabase::newShader(ShaderModuleRecorder &ctx, uint32_t stage, const Tab<spirv::ChunkHeader> &chunks,
  const Tab<uint8_t> &blob)
{
  // Extraction works on the caller's data alone and is done before locking. A missing header or
  // byte code therefore returns before any reference is taken.
  auto header = spirv_extractor::getHeader(stage, chunks, blob, 0);
  if (!header)
  {
    fatal("missing shader header chunk");
    return ShaderID();
  }
  ShaderModuleBlob words = spirv_extractor::getBlob(chunks, blob, 0);
  if (words.blob.empty())
  {
    fatal("missing shader byte code chunk");
    return ShaderID();
  }
  // Held across registration and the debug text copy, so no other thread can delete the shader
  // between the two.
  WinAutoLock guard(lock);
  ShaderID id = newShader(ctx, *header, words);
  // When the registration matched an existing shader, its earlier debug texts are overwritten by
  // these.
  assign(shaderStorage.get(id)->debugInfo, spirv_extractor::getDebugInfo(chunks, blob, 0));
  return id;
}

// Registers a vertex and a geometry stage as one shader under one id. Parts of other stages are
// ignored, and if a stage occurs twice the last one is taken.
ShaderID ShaderProgramDatabase::newShader(ShaderModuleRecorder &ctx, const std::vector<uint32_t> &stages,
  const std::vector<Tab<spirv::ChunkHeader>> &chunks, const std::vector<Tab<uint8_t>> &blobs)
{
  // Values of VK_SHADER_STAGE_VERTEX_BIT and VK_SHADER_STAGE_GEOMETRY_BIT.
  constexpr uint32_t VERTEX = 1, GEOMETRY = 8;
  int vs = -1, gs = -1;
  for (size_t i = 0; i < stages.size() && i < chunks.size() && i < blobs.size(); i++)
  {
    if (stages[i] == VERTEX)
      vs = (int)i;
    else if (stages[i] == GEOMETRY)
      gs = (int)i;
  }
  if (vs < 0)
  {
    fatal("Combo shader has no vertex stage");
    return ShaderID();
  }
  if (gs < 0)
  {
    fatal("Combo shader has no geometry stage");
    return ShaderID();
  }
  std::optional<ShaderModuleHeader> headers_[2];
  ShaderModuleBlob words[2];
  int parts[2] = {vs, gs};
  uint32_t partStages[2] = {VERTEX, GEOMETRY};
  // Both parts are extracted in full before anything is acquired, so a bad geometry part leaves no
  // vertex header or module reference behind.
  for (int p = 0; p < 2; p++)
  {
    headers_[p] = spirv_extractor::getHeader(partStages[p], chunks[parts[p]], blobs[parts[p]], 0);
    if (!headers_[p])
    {
      fatal("missing shader header chunk");
      return ShaderID();
    }
    words[p] = spirv_extractor::getBlob(chunks[parts[p]], blobs[parts[p]], 0);
    if (words[p].blob.empty())
    {
      fatal("missing shader byte code chunk");
      return ShaderID();
    }
  }
  WinAutoLock guard(lock);
  ShaderInfo::CreationInfo ci;
  ci.header = acquireHeader(*headers_[0]);
  ci.module = acquireModule(ctx, words[0]);
  ci.geometryHeader = acquireHeader(*headers_[1]);
  ci.geometryModule = acquireModule(ctx, words[1]);
  ShaderID id = shaderStorage.add(ci);
  ShaderDebugInfo geometryInfo = spirv_extractor::getDebugInfo(chunks[gs], blobs[gs], 0);
  attachDebugInfo(id, spirv_extractor::getDebugInfo(chunks[vs], blobs[vs], 0), &geometryInfo);
  return id;
}

// Takes no lock itself; the caller must hold it. geometry_info may be null, and is ignored when
// the shader has no geometry record.
void ShaderProgramDatabase::attachDebugInfo(ShaderID id, const ShaderDebugInfo &info, const ShaderDebugInfo *geometry_info)
{
  ShaderInfo *s = shaderStorage.get(id);
  if (!s)
    return;
  assign(s->debugInfo, info);
  if (geometry_info && s->next)
    assign(s->next->debugInfo, *geometry_info);
}

// Leaves layout untouched when the id names no graphics program.
bool ShaderProgramDatabase::getProgramInputLayout(ProgramID id, uint32_t &layout)
{
  WinAutoLock guard(lock);
  const GraphicsProgram *p = graphicsPrograms.get(id);
  if (!p)
    return false;
  layout = p->inputLayout;
  return true;
}

bool ShaderProgramDatabase::setShaderDebugName(ShaderID id, const char *name)
{
  WinAutoLock guard(lock);
  ShaderInfo *s = shaderStorage.get(id);
  if (!s)
    return false;
  // A null name clears the text. On a combined shader just the vertex record is renamed.
  s->debugInfo.debugText0 = name ? name : "";
  return true;
}

void ShaderProgramDatabase::setComputeSpecialization(const ComputePipelineSpecializationInfo &spec)
{
  WinAutoLock guard(lock);
  // Passed to compute programs when createComputeProgram builds them.
  defaultSpecialization = spec;
}

// Drops one reference; the last one removes the module from the context and then frees its slot,
// which destroys the record.
void ShaderProgramDatabase::releaseModule(ShaderModuleRecorder &ctx, UniqueShaderModule *module)
{
  if (--module->refCount)
    return;
  uint32_t id = module->id;
  UniqueShaderModule::removeFromContext(ctx, id);
  modules.remove(id);
}

void ShaderProgramDatabase::releaseHeader(ShaderHeaderRecord *header)
{
  if (--header->refCount == 0)
    headers.remove(header->index);
}

// Gives back the references a shader record holds, including those of its geometry record. The
// record itself stays, so callers must remove it from the storage afterwards, not before, since
// its pointers are read here.
void ShaderProgramDatabase::releaseShaderDeps(ShaderModuleRecorder &ctx, ShaderInfo &info)
{
  releaseModule(ctx, info.module);
  releaseHeader(info.header);
  if (info.next)
  {
    releaseModule(ctx, info.next->module);
    releaseHeader(info.next->header);
  }
}

// Registers the fragment shader that createGraphicsProgram substitutes when it is given no
// fragment shader, so this has to run before such a program is created.
void ShaderProgramDatabase::initShaders(ShaderModuleRecorder &ctx)
{
  ShaderModuleHeader header{};
  header.header.outputMask = 1;
  // Hashed after the last field is set, because acquireHeader compares both hash and bytes.
  header.hash = spirv::HashValue::calculate(&header.header, sizeof(header.header));
  header.stage = 16; // VK_SHADER_STAGE_FRAGMENT_BIT
  ShaderModuleBlob words;
  words.blob.append((intptr_t)(sizeof(null_frag_shader) / sizeof(null_frag_shader[0])), null_frag_shader);
  words.hash = spirv::HashValue::calculate(null_frag_shader, sizeof(null_frag_shader));
  nullFragmentShader = newShader(ctx, header, words);
}

// Entry point for raw binaries. A plain binary is decoded and registered for the given stage; a
// combined one carries a stage for each part, and the stage argument is then unused.
ShaderID create_shader_for_stage(ShaderProgramDatabase &db, ShaderModuleRecorder &ctx, const uint32_t *binary, uint32_t stage,
  uint64_t native_size)
{
  constexpr uint32_t MAGIC_SVC1 = 0x31635653;
  if (binary[0] != MAGIC_SVC1)
  {
    Tab<spirv::ChunkHeader> chunks;
    Tab<uint8_t> blob;
    // Clamped rather than cast: a size of 0x100000000 would otherwise become 0, which the decoder
    // takes as "unknown".
    decode_shader_binary(binary, native_size > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)native_size, chunks, blob);
    return db.newShader(ctx, stage, chunks, blob);
  }
  // Entries and parts must lie inside the binary when its size is known.
  if (native_size && native_size < 8)
  {
    logerr("combined shader binary refused: truncated");
    return ShaderID();
  }
  uint32_t count = binary[1];
  // Two leading words, then a 12-byte entry for each part, then the data: 2 parts put the data at
  // byte 32. The 64-bit product matters, as 0x15555556 entries would wrap to 8 bytes in 32 bits
  // and pass the size test below.
  uint64_t dataStart = 8 + 12ull * count;
  if (native_size && dataStart > native_size)
  {
    logerr("combined shader binary refused: %u parts do not fit", count);
    return ShaderID();
  }
  const uint8_t *data = reinterpret_cast<const uint8_t *>(binary) + dataStart;
  std::vector<uint32_t> stages;
  std::vector<Tab<spirv::ChunkHeader>> chunks;
  std::vector<Tab<uint8_t>> blobs;
  for (uint32_t i = 0; i < count; i++)
  {
    // Entry i is stage, offset, size: part 0 uses words 2 to 4, part 1 words 5 to 7. Offsets count
    // from dataStart, not from the start of the binary.
    uint32_t partStage = binary[2 + 3 * i], offset = binary[3 + 3 * i], size = binary[4 + 3 * i];
    // dataStart is 64-bit, so a large offset plus size cannot wrap around.
    if (native_size && dataStart + offset + size > native_size)
    {
      logerr("combined shader binary refused: part %u lies outside the binary", i);
      return ShaderID();
    }
    stages.push_back(partStage);
    chunks.emplace_back();
    blobs.emplace_back();
    decode_shader_binary(reinterpret_cast<const uint32_t *>(data + offset), size, chunks.back(), blobs.back());
  }
  return db.newShader(ctx, stages, chunks, blobs);
}

// Drops one registration. Two counters keep a shader alive: refCount for registrations and
// programUses for programs. The record goes when both are zero.
void ShaderProgramDatabase::deleteShader(ShaderModuleRecorder &ctx, ShaderID id)
{
  WinAutoLock guard(lock);
  ShaderInfo *s = shaderStorage.get(id);
  if (!s)
  {
    logerr("deleteShader: shader %d is not registered", id.get());
    return;
  }
  if (--s->refCount)
    return;
  // Programs that still use the shader keep it until the last of them is deleted.
  if (s->programUses)
    return;
  releaseShaderDeps(ctx, *s);
  shaderStorage.remove(s->index);
}

// Counterpart of useShader, and the other place where a shader can end: the last program frees it
// if its registrations are already gone.
void ShaderProgramDatabase::unuseShader(ShaderModuleRecorder &ctx, ShaderInfo *s)
{
  // The decrement must stay the left operand so that it happens even when refCount is still
  // non-zero.
  if (--s->programUses || s->refCount)
    return;
  releaseShaderDeps(ctx, *s);
  shaderStorage.remove(s->index);
}

ShaderProgramDatabase::ShaderProgramDatabase() = default;

// Whatever is left is freed without recording anything: the device context is gone by then.
ShaderProgramDatabase::~ShaderProgramDatabase() = default;

// Tears down everything regardless of reference counts. Programs leave the context before the
// modules they were built from.
void ShaderProgramDatabase::removeAll(ProgramRecorder &ctx)
{
  WinAutoLock guard(lock);
  auto removePrograms = [&ctx](auto &table) {
    for (uint32_t i = 0; i < table.capacity(); ++i)
      if (table.at(i))
        BaseProgram::removeFromContext(ctx, table.idAt(i));
  };
  removePrograms(graphicsPrograms);
  removePrograms(computePrograms);
  removePrograms(raytracePrograms);
  // Shader records go with their chains of geometry-stage records and debug texts.
  shaderStorage = ShaderProgramDatabaseStorage();
  // The ids are read from the live records, so the module table is reset after this loop.
  for (uint32_t i = 0; i < modules.capacity(); ++i)
    if (UniqueShaderModule *m = modules.get(i))
      UniqueShaderModule::removeFromContext(ctx, m->id);
  graphicsPrograms = ProgramSlotTable<GraphicsProgram>(PROGRAM_TYPE_GRAPHICS);
  computePrograms = ProgramSlotTable<ComputeProgram>(PROGRAM_TYPE_COMPUTE);
  raytracePrograms = ProgramSlotTable<RaytraceProgram>(PROGRAM_TYPE_RAYTRACE);
  modules = SlotTable<UniqueShaderModule>();
  headers = SlotTable<ShaderHeaderRecord>();
  // Input layouts stay: they hold no device object, and callers keep declaration ids across a driver
  // restart (an id never names another layout).
  debugProgram = ProgramID();
  // Both ids named slots that are now gone; initShaders and initDebugProg set them again.
  nullFragmentShader = ShaderID();
}

// Equal layouts share one id, so ids can be compared instead of layouts. Uses its own lock,
// separate from the one for shaders and programs.
uint32_t ShaderProgramDatabase::addInputLayout(const InputLayout &layout)
{
  WinAutoLock guard(inputLayoutLock);
  for (uint32_t i = 0; i < inputLayouts.capacity(); i++)
    if (const InputLayout *l = inputLayouts.get(i); l && l->isSame(layout))
      return i;
  return inputLayouts.add(std::make_unique<InputLayout>(layout));
}

bool ShaderProgramDatabase::copyInputLayout(int32_t id, InputLayout &out) const
{
  // Reset first, so a negative id succeeds with a default layout and an unknown id fails with the
  // same. The result is a copy, leaving the caller no pointer into the table once the lock is
  // released.
  out = InputLayout();
  if (id < 0)
    return true;
  WinAutoLock guard(inputLayoutLock);
  const InputLayout *l = inputLayouts.get((uint32_t)id);
  if (!l)
    return false;
  out = *l;
  return true;
}

ProgramID ShaderProgramDatabase::createGraphicsProgram(ProgramRecorder &ctx, uint32_t input_layout, ShaderID vs, ShaderID fs)
{
  WinAutoLock guard(lock);
  GraphicsProgram::CreationInfo ci;
  ci.inputLayout = input_layout;
  ci.vertexShader = shaderStorage.get(vs);
  // The null shader stands in for an invalid fs alone; a valid id that is not registered is
  // refused below.
  ci.fragmentShader = shaderStorage.get(fs.valid() ? fs : nullFragmentShader);
  if (!ci.vertexShader || !ci.fragmentShader)
  {
    logerr("graphics program refused: shader %d or %d is not registered", vs.get(), fs.get());
    return ProgramID();
  }
  // An identical program is shared by raising its refCount. Its shaders are not marked used again,
  // since deleteProgram releases them once, with the last reference.
  for (uint32_t i = 0; i < graphicsPrograms.capacity(); i++)
    if (GraphicsProgram *p = graphicsPrograms.at(i); p && p->isSame(ci))
    {
      p->refCount++;
      return graphicsPrograms.idAt(i);
    }
  auto program = std::make_unique<GraphicsProgram>(ci);
  GraphicsProgram *p = program.get();
  ProgramID id = graphicsPrograms.add(std::move(program));
  if (!id.valid())
  {
    logerr("graphics program refused: no program slots left");
    return id;
  }
  // Uses are counted after a slot was obtained, so the refusal above has nothing to undo.
  useShader(ci.vertexShader);
  useShader(ci.fragmentShader);
  p->addToContext(ctx, id, ci);
  return id;
}

ProgramID ShaderProgramDatabase::createComputeProgram(ProgramRecorder &ctx, const Tab<spirv::ChunkHeader> &chunks,
  const Tab<uint8_t> &blob)
{
  WinAutoLock guard(lock);
  // The slot comes first because addToContext needs the id; if that fails the slot is given back.
  // Compute programs are not shared, so equal input yields separate programs.
  ProgramID id = computePrograms.add(std::make_unique<ComputeProgram>());
  if (!id.valid())
  {
    logerr("compute program refused: no program slots left");
    return id;
  }
  if (!ComputeProgram::addToContext(ctx, id, ComputeProgram::CreationInfo{defaultSpecialization, chunks, blob}))
  {
    computePrograms.remove(id);
    return ProgramID();
  }
  return id;
}

ProgramID ShaderProgramDatabase::createRaytraceProgram(ProgramRecorder &ctx, const ShaderID *shaders, uint32_t shader_count,
  const RaytraceShaderGroup *groups, uint32_t group_count, uint32_t max_recursion)
{
  WinAutoLock guard(lock);
  // Every shader is checked before the program is built, so a refusal leaves no slot taken and no
  // use counted.
  for (uint32_t i = 0; i < shader_count; i++)
    if (!shaderStorage.get(shaders[i]))
    {
      logerr("ray tracing program refused: shader %d is not registered", shaders[i].get());
      return ProgramID();
    }
  auto program = std::make_unique<RaytraceProgram>(shader_count, group_count);
  RaytraceProgram *p = program.get();
  ProgramID id = raytracePrograms.add(std::move(program));
  if (!id.valid())
  {
    logerr("ray tracing program refused: no program slots left");
    return id;
  }
  p->addToContext(ctx, id, RaytraceProgram::CreationInfo{shaderStorage, shaders, shader_count, groups, group_count, max_recursion});
  // Counted per entry: a shader listed twice gets two uses, and deleteProgram's loop takes back
  // two.
  for (uint32_t i = 0; i < shader_count; i++)
    useShader(p->shaders[i]);
  return id;
}

void ShaderProgramDatabase::deleteProgram(ProgramRecorder &ctx, ProgramID id)
{
  WinAutoLock guard(lock);
  // An invalid id is sent to the value 3, which is meant to match no program type and so ends at
  // the error log.
  switch (id.valid() ? program_type(id) : 3)
  {
    case PROGRAM_TYPE_GRAPHICS:
      if (GraphicsProgram *p = graphicsPrograms.get(id))
      {
        if (--p->refCount > 0)
          return;
        // The shader pointers are taken out first, because removing the slot destroys the program.
        // Shaders are released after the program has left the context, as that may remove their
        // modules.
        ShaderInfo *vs = p->vertexShader, *fs = p->fragmentShader;
        BaseProgram::removeFromContext(ctx, id);
        graphicsPrograms.remove(id);
        unuseShader(ctx, vs);
        unuseShader(ctx, fs);
        return;
      }
      break;
    case PROGRAM_TYPE_COMPUTE:
      if (computePrograms.get(id))
      {
        BaseProgram::removeFromContext(ctx, id);
        computePrograms.remove(id);
        return;
      }
      break;
    case PROGRAM_TYPE_RAYTRACE:
      if (RaytraceProgram *p = raytracePrograms.get(id))
      {
        // The array is moved out of the program so that it outlives the slot removal and can be
        // walked afterwards.
        std::unique_ptr<ShaderInfo *[]> used = std::move(p->shaders);
        uint32_t count = p->shaderCount;
        BaseProgram::removeFromContext(ctx, id);
        raytracePrograms.remove(id);
        for (uint32_t i = 0; i < count; i++)
          unuseShader(ctx, used[i]);
        return;
      }
      break;
  }
  logerr("deleteProgram: program 0x%08X is not registered", (uint32_t)id.get());
}

// Builds the debug program from embedded byte code, with headers filled in by hand instead of
// being read from a chunk.
void ShaderProgramDatabase::initDebugProg(ProgramRecorder &ctx)
{
  constexpr uint32_t VERTEX = 1, FRAGMENT = 16, UNIFORM_BUFFER_DYNAMIC = 8;
  // Position (three floats, register 0 -> location 0) and colour (BGRA8, register 5 -> location 3) in stream 0.
  const uint64_t vdecl[] = {0x20000000, 0x40000000 | (2u << 16) | 0, 0x40000000 | (4u << 16) | 5, 0xFFFFFFFF};
  InputLayout layout;
  layout.fromVdecl(vdecl);
  uint32_t layoutId = addInputLayout(layout);

  // Zero-initialised, so that unset fields are defined for the hash and for the byte compare in
  // acquireHeader.
  ShaderModuleHeader vh{};
  vh.header.descriptorTypes[0] = UNIFORM_BUFFER_DYNAMIC;
  vh.header.imageViewTypes[0] = 0x7FFFFFFF;
  vh.header.descriptorCounts[0] = {UNIFORM_BUFFER_DYNAMIC, 1};
  vh.header.auxWord0 = 16;
  vh.header.auxWord1 = 16;
  // Bit 0 marks register 0, the one constant buffer; the counts and the binding below describe the
  // same buffer and must agree with it.
  vh.header.bRegisterUseMask = 1;
  // Bits 0 and 3, since 9 = 1 + 8: the locations of position and colour in the layout above.
  vh.header.inputMask = 9;
  vh.header.outputMask = 1;
  vh.header.constBufferBindings[0] = 0;
  vh.header.constBufferCount = 1;
  vh.header.descriptorCountsCount = 1;
  vh.header.registerCount = 1;
  vh.hash = spirv::HashValue::calculate(&vh.header, sizeof(vh.header));
  vh.stage = VERTEX;
  ShaderModuleBlob vw;
  vw.blob.append((intptr_t)(sizeof(debug_vert_program) / sizeof(debug_vert_program[0])), debug_vert_program);
  vw.hash = spirv::HashValue::calculate(debug_vert_program, sizeof(debug_vert_program));
  ShaderID vs = newShader(ctx, vh, vw);

  ShaderModuleHeader fh{};
  // Location 0, matching the vertex shader's outputMask.
  fh.header.inputMask = 1;
  fh.header.outputMask = 1;
  fh.hash = spirv::HashValue::calculate(&fh.header, sizeof(fh.header));
  fh.stage = FRAGMENT;
  ShaderModuleBlob fw;
  fw.blob.append((intptr_t)(sizeof(debug_frag_program) / sizeof(debug_frag_program[0])), debug_frag_program);
  fw.hash = spirv::HashValue::calculate(debug_frag_program, sizeof(debug_frag_program));
  ShaderID fs = newShader(ctx, fh, fw);

  debugProgram = createGraphicsProgram(ctx, layoutId, vs, fs);
}
} // namespace drv3d_vulkan

// Replayed registrations: shader modules are created and programs handed to the pipeline manager on
// the executing side, in order with the draws and dispatches that use them.
#include "execution_context.h"
#include "shaders/compute_pipeline.h"
#include "shaders/graphics_pipeline.h"
#include "vulkan_check.h"
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <memory>

namespace drv3d_vulkan
{
// Removed pipelines wait for as many frame starts as there are frame slots.
static_assert(PipelineManager::FRAMES_IN_FLIGHT == sizeof(ContextSharedState::frames) / sizeof(FrameInfo));

// Takes ownership of the blob and registers a module made from it under the given id. That id is
// what addGraphicsPipeline looks up later, so this registration has to be replayed before a
// program that names it. A null blob registers nothing.
void DeviceContext::ExecutionContext::addShaderMoudle(ShaderModuleBlob *owned, uint32_t id)
{
  std::unique_ptr<ShaderModuleBlob> blob(owned);
  if (!blob)
    return;
  VkShaderModuleCreateInfo smci = vk_struct<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
  smci.flags = 0;
  // Vulkan wants the size in bytes while the blob counts 32-bit words: 300 words give a codeSize
  // of 1200. The same byte count is stored as the module's size below.
  smci.codeSize = (size_t)blob->blob.size() * sizeof(uint32_t);
  smci.pCode = blob->blob.data();
  VkShaderModule module = VK_NULL_HANDLE;
  if (vulkan_check_result(vk().vkCreateShaderModule(vk().device, &smci, nullptr, &module),
        "device->device.vkCreateShaderModule(device->device.get(), &smci, nullptr, ptr(module))", __FILE__, __LINE__) < 0)
  {
    debugCommandStream();
    VES_FATAL("device->device.vkCreateShaderModule(device->device.get(), &smci, nullptr, ptr(module)) failed");
    // Nothing has entered the module list at this point, so a graphics program that names this id
    // ends in the not-registered branch of addGraphicsPipeline.
    return;
  }
  auto m = std::make_unique<ShaderModule>();
  m->module = module;
  m->hash = blob->hash;
  m->size = (uint32_t)smci.codeSize;
  m->id = id;
  shared->shaderModules.add(std::move(m));
}

void DeviceContext::ExecutionContext::addComputePipeline(ProgramID program, ShaderModuleBlob *owned, const ShaderModuleHeader &header,
  const ComputePipelineSpecializationInfo &spec)
{
  // The blob is needed only while the pipeline is registered and is freed on return, whether or
  // not it was used.
  std::unique_ptr<ShaderModuleBlob> blob(owned);
  if (blob)
    device.pipelineManager.addCompute(vk(), device.pipelineCache, program, spec, *blob, header);
}

void DeviceContext::ExecutionContext::attachComputePipelineDebugInfo(ProgramID program, ShaderDebugInfo *owned)
{
  // Ownership is taken before the checks, so each early return still frees the debug info.
  std::unique_ptr<ShaderDebugInfo> info(owned);
  VK_CHECK_COND_RETURN(program_type(program) == PROGRAM_TYPE_COMPUTE, "ProgramType::checkID(program)");
  ComputePipeline *pipeline = device.pipelineManager.storage<ComputePipeline>().get(program);
  if (!pipeline || !info)
    return;
  const ShaderDebugInfo copy = *info;
  pipeline->getDebugInfo() = copy;
}

// The three numbers are positions in the current work's shaderModuleUses, not module ids. Each use
// supplies the header, the debug info and the id of the module to look up.
void DeviceContext::ExecutionContext::addGraphicsPipeline(ProgramID program, uint32_t vs, uint32_t fs, uint32_t gs)
{
  if (!currentWork)
    return;
  const std::vector<ShaderModuleUse> &uses = currentWork->shaderModuleUses;
  VK_CHECK_COND_RETURN(vs < uses.size() && fs < uses.size(), "vs < shaderModuleUses.size() && fs < shaderModuleUses.size()");
  const ShaderModuleUse &vsUse = uses[vs];
  const ShaderModuleUse &fsUse = uses[fs];
  // A geometry stage is optional, and an index outside the list means there is none: with 4 uses,
  // a gs of UINT32_MAX leaves gsUse null. The vertex and fragment indices were checked above
  // because they have no such fallback.
  const ShaderModuleUse *gsUse = gs < uses.size() ? &uses[gs] : nullptr;
  // By id: removals reorder the list.
  const ShaderModuleList &modules = shared->shaderModules;
  const ShaderModule *vsModule = modules.find(vsUse.blobId);
  const ShaderModule *fsModule = modules.find(fsUse.blobId);
  const ShaderModule *gsModule = gsUse ? modules.find(gsUse->blobId) : nullptr;
  // A null gsModule is an error only if a geometry use was named; otherwise it is the normal case.
  if (!vsModule || !fsModule || (gsUse && !gsModule))
  {
    logerr("vulkan: graphics program %d names a shader module that is not registered", program.get());
    return;
  }
  device.pipelineManager.addGraphics(vk(), program, *vsModule, vsUse.header, *fsModule, fsUse.header, gsModule,
    gsUse ? &gsUse->header : nullptr);

  VK_CHECK_COND_RETURN(program_type(program) == PROGRAM_TYPE_GRAPHICS, "ProgramType::checkID(program)");
  VariatedGraphicsPipeline *pipeline = device.pipelineManager.storage<VariatedGraphicsPipeline>().get(program);
  if (!pipeline)
    return;
  // The slots are fixed as vertex, fragment, geometry. The third is written even without a
  // geometry stage, so it holds the shared empty info.
  pipeline->debugInfo[0] = vsUse.debugInfo;
  pipeline->debugInfo[1] = fsUse.debugInfo;
  pipeline->debugInfo[2] = gsUse ? gsUse->debugInfo : GraphicsPipeline::emptyDebugInfo;
}

void DeviceContext::ExecutionContext::addRaytracePipeline(ProgramID program, uint32_t max_recursion, uint32_t shader_count,
  ShaderModuleUse *owned_shaders, uint32_t group_count, RaytraceShaderGroup *owned_groups)
{
  // Freed however the registration ends; the shaders' debug texts go last element first.
  std::unique_ptr<RaytraceShaderGroup[]> groups(owned_groups);
  std::unique_ptr<ShaderModuleUse[]> shaders(owned_shaders);
  // A count is passed on only together with its array, so a null array always goes with a count of
  // zero.
  device.pipelineManager.addRaytrace(vk(), device.pipelineCache, program, max_recursion, shaders ? shader_count : 0, shaders.get(),
    groups ? group_count : 0, groups.get(), shared->shaderModules);
}

void DeviceContext::ExecutionContext::removeProgram(ProgramID program) { device.pipelineManager.prepareRemoval(program); }

// Takes the module out of the list at once, so lookups by id stop finding it, while the Vulkan
// handle lives on in the slot's delete list. Returns false, with the slot untouched, if the id is
// not registered.
bool move_shader_module_to_frame(ContextSharedState &shared, uint32_t id, FrameInfo &slot)
{
  std::unique_ptr<ShaderModule> m = shared.shaderModules.take(id);
  // From here the bookkeeping object dies with this scope; only its handle moves on, in a record
  // the slot takes over.
  if (!m)
    return false;
  // The slot destroys the module handle once its fence says no frame uses it any more.
  slot.shaderModulesToDelete.push_back(new ShaderModuleRecord{m->module});
  return true;
}
} // namespace drv3d_vulkan

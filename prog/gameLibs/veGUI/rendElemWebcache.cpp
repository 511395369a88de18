// The web-cache hook of the element textures; apart from them so that shutting the GUI down links no loaders.
#include <veGUI/rendElemTex.h>

namespace vegui
{
IWebcacheTexFactory *webcache_tex_factory = nullptr;
static datacache::Backend *webcache = nullptr;

void set_webcache_tex_factory_internal(IWebcacheTexFactory *factory, datacache::Backend *backend)
{
  webcache_tex_factory = factory;
  webcache = backend;
}

datacache::Backend *get_webcache_internal() { return webcache; }

void destroy_webcache()
{
  webcache = nullptr;
  if (webcache_tex_factory)
  {
    delete webcache_tex_factory;
    webcache_tex_factory = nullptr;
  }
}
} // namespace vegui

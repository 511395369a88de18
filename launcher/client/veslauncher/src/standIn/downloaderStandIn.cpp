/*
 * Hands out a heap object whose only ability is deleting itself in free().
 */
#include "downloaderStandIn.h"

namespace
{
class DownloaderStandIn final : public INyvora2Downloader
{
public:
  void free() override { delete this; }
};
} // namespace

INyvora2Downloader *nyvora2_create_downloader() { return new DownloaderStandIn; }

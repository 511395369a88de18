#pragma once

// The least the launcher uses of the downloader library until it lands: the downloader object's life.

class INyvora2Downloader
{
public:
  virtual void free() = 0;

protected:
  virtual ~INyvora2Downloader() = default;
};

// Released through its own free().
INyvora2Downloader *nyvora2_create_downloader();

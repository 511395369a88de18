#pragma once

// Nested length-prefixed blocks over any seekable stream. A block is a little-endian 32-bit word
// (bits 0..29 body length, bits 30..31 the writer's flags) followed by its body.

#include <ioSys/genIo.h>
#include <baseUtil/tab.h>

class IBaseLoad : public IGenLoad
{
public:
  IBaseLoad() : blocks(tmpmem) {}
  ~IBaseLoad() override {}

  int beginBlock(unsigned *block_flags = nullptr) override;
  void endBlock() override;
  int getBlockLength() override;
  int getBlockRest() override;
  int getBlockLevel() override { return (int)blocks.size(); }

protected:
  struct Block
  {
    int32_t ofs; // position of the first body byte
    int32_t len;
  };
  Tab<Block> blocks;
};

class IBaseSave : public IGenSave
{
public:
  IBaseSave() : blocks(tmpmem) {}
  ~IBaseSave() override {}

  void beginBlock() override;
  void endBlock(unsigned block_flags = 0) override;
  int getBlockLevel() override { return (int)blocks.size(); }

protected:
  Tab<int32_t> blocks; // position just behind each open block's placeholder word
};

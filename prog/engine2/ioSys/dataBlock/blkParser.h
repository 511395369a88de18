#pragma once

// BLK text parser. Works in place on the caller's buffer (the text, then LF, NUL, NUL); included
// files are spliced into that buffer, each followed by CR LF and a NUL end-of-include marker.

#include <ioSys/dataBlock.h>
#include <baseUtil/tab.h>
#include <baseUtil/vestaString.h>
#include <string>
#include <vector>

// Scratch text of the parser, reused from statement to statement so that it stops allocating.
using TempString = std::string;

class DataBlockParser
{
public:
  DataBlockParser(Tab<char> &text, int parse_end, const char *fname, bool robust);

  // Parses statements into blk up to the end of the text (top level) or the closing '}'.
  bool parse(DataBlock &blk, bool is_top);
  // Skips white space and comments; stops at CR and LF unless allow_crlf. False only for an
  // unterminated block comment (already reported).
  bool skipWhite(bool allow_crlf = true);
  bool getIdent(TempString &name);
  bool getValue(TempString &value);
  void syntaxError(const char *msg);

  int line() const { return curLine; }
  const char *fileName() const { return files.empty() ? "" : files.back().name.str(); }

private:
  struct FileLevel
  {
    String name;
    int savedLine;
  };

  Tab<char> &text;
  int cur = 0;
  int end = 0;
  int curLine = 1;
  int lineStart = 0;
  int depth = 0;
  bool robust = false;
  bool errorReported = false;
  std::vector<FileLevel> files;
  TempString name, typeWord, value;

  char at(int i) const { return i < end ? text[i] : 0; }
  void newLine(int lf_pos)
  {
    curLine++;
    lineStart = lf_pos + 1;
  }
  bool readTildeEscape(TempString &out);
  bool readQuoted(TempString &out, bool skip_after);
  bool readUnquoted(TempString &out);
  bool finishQuoted(bool skip_after);
  bool parseParam(DataBlock &blk, const TempString &nm, int type, const TempString &val, bool simple);
  bool parseBlock(DataBlock &blk, const TempString &nm);
  bool include(int directive_start, const TempString &fname);
  bool parseInto(DataBlock &blk);
};

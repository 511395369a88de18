#pragma once

#include <baseUtil/vestaSafeArg.h>

namespace vegui
{
// Receiver of the parser's messages.
class CssErrorHandler
{
public:
  enum MessageType
  {
    MSG_NOTE = 0,
    MSG_WARNING = 1,
    MSG_ERROR = 2,
    MSG_SEVERE = 3,
  };
  virtual void onCssError(MessageType type, const char *text) = 0;

protected:
  ~CssErrorHandler() = default;
};

// Reader of the GUI's CSS dialect. It keeps no result: what it finds goes to the callbacks, and every string
// handed to a callback is a GUI-heap copy freed right after the call returns.
class CssParser
{
public:
  typedef CssErrorHandler::MessageType MessageType;

  // Imports nest at most this deep.
  static constexpr int MAX_IMPORT_DEPTH = 16;

  explicit CssParser(CssErrorHandler *eh = nullptr) : errHandler(eh) {}
  virtual ~CssParser() = default;
  CssParser(const CssParser &) = delete;
  CssParser &operator=(const CssParser &) = delete;

  virtual void newBlock(const char *name_begin, const char *name_end) = 0;
  virtual void blockNewCond(const char *kind, const char *value) = 0;
  virtual void newBlockCond() = 0;
  virtual void newParam(const char *name, const char *value, bool formatted) = 0;
  virtual void newConst(const char *name, const char *value) = 0;
  virtual void blockNewCondParent(bool any_ancestor) = 0;
  virtual void blockNewCondBrother() = 0;
  virtual void onFileLoaded(const char *file_name) = 0;

  // dir resolves '@import' names (may be null); file_name serves the messages only (may be null).
  void parseCss(const char *text, const char *dir, const char *file_name);
  void parseCssFile(const char *file_name, const char *dir);
  // Parameters 'name: value' separated by ';', without braces.
  void parseStyleString(const char *text);
  // Condition callbacks for the first len characters of a selector.
  void parseBlockName(const char *selector, int len);

  // Splits one parameter; name and value are GUI-heap copies (null when absent) that the caller frees with
  // freeStr. Answers whether the value is "formatted" (quoted, or a single word).
  static bool splitString(const char *str, int len, char *&name, char *&value);
  // GUI-heap copy of len characters; with trim, leading ',' and whitespace and trailing whitespace go first.
  static char *getStrTo(const char *src, int len, bool trim);
  static void freeStr(char *s);

  static int getStringEnd(const char *str);
  static int getBlockStart(const char *str, int pos, char ch);
  static int getBlockStart(const char *str, int pos, const char *set, char &found);
  static int getBlockEnd(const char *str, char ch);
  static int getBlockEnd(const char *str, int len, const char *set);
  static int getBlockEnd(const char *str, const char *sub, int sub_len);
  static int getFirstSmbInd(const char *str, int pos);
  static int getLastSmbInd(const char *str, int len);
  // New GUI-heap string without the len characters at pos.
  static char *delBlock(const char *str, int pos, int len, int str_len);
  // Splits text into count items at ',', ';' or space (quoted items without their quotes) into out[], GUI-heap
  // copies or null. A missing closing quote is reported and answers false (out[] is then all null).
  bool splitParam(const char *file_name, const char *text, int count, char **out);

  void errorMessageV(MessageType type, const char *fmt, const VestaSafeArg *args, int n);
  template <class... A>
  void errorMessage(MessageType type, const char *fmt, const A &...a)
  {
    vesta_with_safe_args([&](const VestaSafeArg *args, int n) { errorMessageV(type, fmt, args, n); }, a...);
  }

  CssErrorHandler *errHandler = nullptr;

private:
  struct OpenFile
  {
    const char *key;
    OpenFile *outer;
  };
  OpenFile *openFiles = nullptr; // the import chain being parsed, innermost first
  int importDepth = 0;

  void parseBlockBody(const char *sel_begin, int sel_len, const char *body, int body_len, const char *file_name);
  void parseParam(const char *sel_begin, int sel_len, const char *piece, int len, const char *file_name);
};
} // namespace vegui

#pragma once

// The news feed: an HTTP fetch in the background whose answer, back on the main thread, becomes GUI objects
// in front of an element's children.

#include <string>

class DataBlock;

// Starts the fetch and returns at once; a null or empty URL sends nothing.
void getNews(const char *url, const char *element_id);

namespace news_internal
{
// Answers longer than this are refused: the body is remote and is kept whole in memory twice.
constexpr size_t MAX_NEWS_BODY = size_t(1) << 20;
// The texts the news area shows in place of the news it cannot show: an answer past the bound, or none.
constexpr const char *NEWS_TOO_LONG_KEY = "news_too_long";
constexpr const char *NEWS_FAILED_KEY = "news_failed";
// Strips a parsed news body of what only the pack may set: handler properties, whose value names a script
// function, and ids that could shadow the scene's own elements.
void sanitise_news_blk(DataBlock &blk);
// The body, up to its first NUL, parsed and sanitised and written back as BLK text; false when it does
// not parse.
bool sanitised_news_text(const char *body, std::string &out);
// Tests only: waits until every started request has ended (its answer queued or dropped); false on timeout.
bool wait_requests_ended(int timeout_ms);
} // namespace news_internal

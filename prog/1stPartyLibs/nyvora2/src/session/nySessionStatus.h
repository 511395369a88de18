#pragma once

#include <nyvora2/nyParserVal.h>
#include <nyvora2/nyvora2Status.h>

#include <cstdint>
#include <string>
#include <vector>

// The status word of a JSON answer ("status"), exact and case-sensitive; NYVORA2_ERROR for an
// unlisted word, a missing key or a body that is no JSON.
Nyvora2Status ny_json_status(const std::string &statusWord);
Nyvora2Status ny_json_answer_status(const NyParserVal &answer);
Nyvora2Status ny_json_answer_status(const std::vector<uint8_t> &body);

// The status of a transport error code (libcurl's, or the transport's own 22 and 42).
Nyvora2Status ny_transport_status(int code);

// Finding a delimiter token in text: the inner loop of every re-cut, so it looks at many
// places at once where the processor allows.
#pragma once

#include <cstddef>
#include <string_view>

// The offset of the first occurrence of token in [data, data + size), or size when there is
// none. An empty token is never found.
std::size_t FindToken(const char* data, std::size_t size, std::string_view token);

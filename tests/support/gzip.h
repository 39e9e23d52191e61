// gzip documents built in memory for tests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vktest {

// The gzip file form of `data`.
std::string gzip(std::string_view data);
// The gzip file form of `count` bytes equal to `byte`, built without holding them.
std::string gzip_repeat(char byte, std::size_t count);
// The zlib ("deflate" content coding) form of `data`.
std::string zlib_deflate(std::string_view data);

}  // namespace vktest

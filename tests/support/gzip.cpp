/*
 * Compresses bytes in memory into a gzip or zlib stream with zlib. Each public function builds one
 * Deflater, whose window bits choose the wrapper, feeds it until a Z_FINISH call ends the stream,
 * then takes the collected output.
 */
#include "support/gzip.h"

#include <zlib.h>

#include <stdexcept>
#include <vector>

namespace vktest {

namespace {

// window_bits 31 = gzip wrapper, 15 = zlib wrapper.
class Deflater {
 public:
  explicit Deflater(int window_bits, int level = 9) {
    if (deflateInit2(&z_, level, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::runtime_error("deflateInit2");
    }
  }
  ~Deflater() { deflateEnd(&z_); }
  void feed(std::string_view data, int flush) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z_.avail_in = static_cast<uInt>(data.size());
    char buf[65536];
    // A completely filled buffer means deflate may have more to write, so it is called again until
    // it leaves room.
    do {
      z_.next_out = reinterpret_cast<Bytef*>(buf);
      z_.avail_out = sizeof buf;
      deflate(&z_, flush);
      out_.append(buf, sizeof buf - z_.avail_out);
    } while (z_.avail_out == 0);
  }
  std::string take() { return std::move(out_); }

 private:
  z_stream z_{};
  std::string out_;
};

}  // namespace

std::string gzip(std::string_view data) {
  Deflater d(31);
  d.feed(data, Z_FINISH);
  return d.take();
}

std::string gzip_repeat(char byte, std::size_t count) {
  Deflater d(31, 1);
  const std::string block(1 << 20, byte);
  // An empty run still needs one Z_FINISH call, or not even the gzip header and trailer would be
  // written.
  if (count == 0) d.feed({}, Z_FINISH);
  while (count > 0) {
    const std::size_t n = std::min(count, block.size());
    count -= n;
    // count is already reduced here, so only the last block finishes the stream: 2.5 MiB goes in
    // as 1, 1 and 0.5 MiB, the third with Z_FINISH.
    d.feed(std::string_view(block.data(), n), count == 0 ? Z_FINISH : Z_NO_FLUSH);
  }
  return d.take();
}

std::string zlib_deflate(std::string_view data) {
  Deflater d(15);
  d.feed(data, Z_FINISH);
  return d.take();
}

}  // namespace vktest

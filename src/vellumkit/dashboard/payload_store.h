// The compact payload as JSON text, never as a whole in memory: compact pages
// go to a scratch file as they are made, the cached `ui_payload` is written
// into the run and read back from it in blocks, and the load reply copies its
// pages and tables from there as they are.
//
// Layout of a stored payload, as this program has always written it:
//   {"v":1,"n":N,"pages":[page,page,...],"tables":{"u":[...],"lg":[...]}}
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vellumkit/dashboard/payload.h"
#include "vellumkit/storage/db.h"

namespace vellumkit::dashboard {

using storage::ChunkWriter;

// Compact page texts in an unnamed scratch file, in reservation order.
// `reserve` must be called in the order the pages are to appear (the builder
// calls it under its lock); the write itself needs no lock (positional).
class PayloadSpill {
 public:
  PayloadSpill();  // throws std::runtime_error when no scratch file can be made
  ~PayloadSpill();
  PayloadSpill(const PayloadSpill&) = delete;
  PayloadSpill& operator=(const PayloadSpill&) = delete;

  struct Slot {
    std::uint64_t offset;
    bool comma;  // a separator goes before the text
  };
  Slot reserve(std::size_t length);
  // Writes the text of a reserved slot; throws std::runtime_error.
  void write(const Slot& slot, std::string_view text);

  std::size_t count() const { return count_; }
  // Bytes of the comma-separated page texts (the array without its brackets).
  std::uint64_t bytes() const { return end_; }
  // Sends the page texts, comma-separated, in blocks of about 1 MiB.
  void copy_to(const ChunkWriter& write) const;

 private:
  int fd_ = -1;
  std::uint64_t end_ = 0;
  std::size_t count_ = 0;
};

// {"v":1,"n":N,"pages":[
std::string payload_prefix(std::size_t n);

// Stores `n` spilled pages and their tables as the run's `ui_payload`.
void store_payload(storage::RunDB& db, std::size_t n, const PayloadSpill& pages,
                   const std::string& tables_text);

// A stored payload for a given page count, located without decoding it.
class StoredPayload {
 public:
  // The run's `ui_payload` when it is of the current version, built for
  // `count` pages and laid out as above; nothing otherwise.
  static std::optional<StoredPayload> find(storage::RunDB& db, std::size_t count);
  std::uint64_t pages_bytes() const { return pages_end_ - pages_begin_; }
  std::uint64_t tables_bytes() const;
  // The pages array, brackets included.
  void write_pages(const ChunkWriter& write);
  // The tables object.
  void write_tables(const ChunkWriter& write);

 private:
  StoredPayload(storage::KvReader reader, std::uint64_t pages_begin, std::uint64_t pages_end)
      : reader_(std::move(reader)), pages_begin_(pages_begin), pages_end_(pages_end) {}
  void copy(std::uint64_t begin, std::uint64_t end, const ChunkWriter& write);

  storage::KvReader reader_;
  std::uint64_t pages_begin_, pages_end_;  // [begin, end)
};

}  // namespace vellumkit::dashboard

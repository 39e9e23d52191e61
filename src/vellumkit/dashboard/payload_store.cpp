/*
 * Keeps page texts in a scratch file and moves the finished payload into and out of a run's
 * key-value store. In PayloadSpill, reserve hands out adjoining places, write fills them in any
 * order and copy_to reads them back from start to end. store_payload puts a head before that text
 * and the tables after it. StoredPayload::find locates the parts by this exact layout without
 * parsing the JSON, so a change of layout must reach both the writing and the reading side.
 */
#include "vellumkit/dashboard/payload_store.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace vellumkit::dashboard {

namespace {

constexpr std::size_t kBlock = 1 << 20;
constexpr std::string_view kTablesKey = ",\"tables\":";

[[noreturn]] void spill_failed(const char* what) {
  throw std::runtime_error(std::string("fichier temporaire du payload : ") + what + " (" +
                           std::strerror(errno) + ")");
}

// Reads the page count of a stored payload's head, or nothing when the head
// is not `{"v":<current>,"n":<digits>,"pages":[`.
std::optional<std::pair<std::size_t, std::size_t>> parse_head(std::string_view head) {
  const std::string version = "{\"v\":" + std::to_string(kPayloadVersion) + ",\"n\":";
  if (!head.starts_with(version)) return std::nullopt;
  std::size_t i = version.size(), n = 0;
  const std::size_t digits_from = i;
  // Eighteen digits fit in 64 bits, so `n` cannot overflow; a longer number stops here and fails
  // the text test below.
  while (i < head.size() && head[i] >= '0' && head[i] <= '9' && i - digits_from < 18) {
    n = n * 10 + static_cast<std::size_t>(head[i] - '0');
    ++i;
  }
  if (i == digits_from) return std::nullopt;
  constexpr std::string_view pages = ",\"pages\":[";
  if (head.substr(i, pages.size()) != pages) return std::nullopt;
  // For `{"v":1,"n":12,"pages":[` the digits end at 13 and the ten characters that follow put "["
  // at 22, so the result is {12, 22}.
  return std::pair{n, i + pages.size() - 1};  // the count, where "[" lies
}

// The last `,"tables":` of the value: the tables hold texts only, in which a
// quote is always escaped, so the last one is the member's own key.
std::optional<std::uint64_t> find_tables_key(storage::KvReader& reader) {
  const std::uint64_t size = reader.size();
  // Blocks are read from the end backwards, so the first match met is the last one in the value.
  std::uint64_t end = size;
  while (end > 0) {
    const std::uint64_t begin = end > kBlock ? end - kBlock : 0;
    // Overlap the next block by the key's length so a key across blocks is found.
    const std::uint64_t to = std::min<std::uint64_t>(size, end + kTablesKey.size() - 1);
    const std::string block = reader.read(begin, static_cast<std::size_t>(to - begin));
    const auto at = block.rfind(kTablesKey);
    if (at != std::string::npos) return begin + at;
    end = begin;
  }
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------- PayloadSpill

PayloadSpill::PayloadSpill() {
  std::FILE* f = std::tmpfile();  // removed by the system when closed
  if (!f) spill_failed("création");
  // The second descriptor keeps the file, which has no name left, alive after fclose; it is gone
  // once the destructor closes this one.
  fd_ = dup(fileno(f));
  std::fclose(f);
  if (fd_ < 0) spill_failed("création");
}

PayloadSpill::~PayloadSpill() {
  if (fd_ >= 0) ::close(fd_);
}

// Takes no lock itself, so calls must be serialized, as PayloadBuilder does. Lengths 5 and 3 give
// offset 0 without a comma, then offset 5 with one, and `end_` becomes 9.
PayloadSpill::Slot PayloadSpill::reserve(std::size_t length) {
  Slot slot{end_, count_ > 0};
  end_ += length + (slot.comma ? 1 : 0);
  ++count_;
  return slot;
}

void PayloadSpill::write(const Slot& slot, std::string_view text) {
  char comma = ',';
  iovec parts[2] = {{&comma, slot.comma ? 1u : 0u}, {const_cast<char*>(text.data()), text.size()}};
  auto offset = static_cast<off_t>(slot.offset);
  std::size_t left = parts[0].iov_len + parts[1].iov_len;
  while (left > 0) {
    const ssize_t n = pwritev(fd_, parts, 2, offset);
    if (n < 0 && errno == EINTR) continue;
    // A result of zero counts as a failure too, since retrying it could loop forever.
    if (n <= 0) spill_failed("écriture");
    auto done = static_cast<std::size_t>(n);
    left -= done;
    offset += n;
    // After a short write both parts move past what was sent, the comma first: with 4 bytes done,
    // the comma takes 1 and the text advances by 3.
    for (iovec& part : parts) {
      const std::size_t taken = std::min(done, part.iov_len);
      part.iov_base = static_cast<char*>(part.iov_base) + taken;
      part.iov_len -= taken;
      done -= taken;
    }
  }
}

void PayloadSpill::copy_to(const ChunkWriter& write) const {
  std::string block(kBlock, '\0');
  std::uint64_t offset = 0;
  while (offset < end_) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, end_ - offset));
    const ssize_t n = pread(fd_, block.data(), want, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // Reading nothing before `end_` means the file is shorter than the space reserved, as when the
    // last slot has not been written yet.
    if (n <= 0) spill_failed("lecture");
    write(std::string_view(block.data(), static_cast<std::size_t>(n)));
    offset += static_cast<std::uint64_t>(n);
  }
}

// ---------------------------------------------------------------- stored payload

std::string payload_prefix(std::size_t n) {
  return "{\"v\":" + std::to_string(kPayloadVersion) + ",\"n\":" + std::to_string(n) +
         ",\"pages\":[";
}

void store_payload(storage::RunDB& db, std::size_t n, const PayloadSpill& pages,
                   const std::string& tables_text) {
  const std::string head = payload_prefix(n);
  // The tables go as they are, not copied into a tail (megabytes for a large run).
  const std::uint64_t size =
      head.size() + pages.bytes() + 1 + kTablesKey.size() + tables_text.size() + 1;
  // The callback has to send exactly `size` bytes. The two ones in that sum stand for the "]" and
  // the "}" written here, so a change to either side must be made in both.
  db.set_kv_streamed("ui_payload", size, [&](const ChunkWriter& write) {
    write(head);
    pages.copy_to(write);
    write("]");
    write(kTablesKey);
    write(tables_text);
    write("}");
  });
}

std::optional<StoredPayload> StoredPayload::find(storage::RunDB& db, std::size_t count) {
  auto reader = db.read_kv("ui_payload");
  if (!reader) return std::nullopt;
  // The longest head parse_head accepts is 39 characters: 11 up to the count, 18 digits and 10 for
  // the pages key. 64 bytes therefore hold it.
  const auto head = parse_head(reader->read(0, 64));
  if (!head || head->first != count) return std::nullopt;
  const auto key = find_tables_key(*reader);
  if (!key || *key <= head->second) return std::nullopt;
  const std::uint64_t tables = *key + kTablesKey.size();
  // Checks only the joints: "]" just before the key, "{" right after it and "}" as the last byte.
  // What lies between them is not examined.
  if (reader->read(*key - 1, 1) != "]" || reader->read(tables, 1) != "{" ||
      reader->read(reader->size() - 1, 1) != "}") {
    return std::nullopt;
  }
  return StoredPayload(std::move(*reader), head->second, *key);
}

void StoredPayload::copy(std::uint64_t begin, std::uint64_t end, const ChunkWriter& write) {
  while (begin < end) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, end - begin));
    const std::string block = reader_.read(begin, want);
    // An empty read would leave `begin` where it is and the loop would never end.
    if (block.empty()) throw storage::StorageError("payload stocké tronqué");
    write(block);
    begin += block.size();
  }
}

void StoredPayload::write_pages(const ChunkWriter& write) {
  copy(pages_begin_, pages_end_, write);
}

// Must match the range write_tables sends. The last byte is left out because it closes the
// payload, not the tables: with a size of 200 and the key at 100, the tables run from 110 to 199,
// which is 89 bytes.
std::uint64_t StoredPayload::tables_bytes() const {
  return reader_.size() - 1 - (pages_end_ + kTablesKey.size());
}

void StoredPayload::write_tables(const ChunkWriter& write) {
  copy(pages_end_ + kTablesKey.size(), reader_.size() - 1, write);
}

}  // namespace vellumkit::dashboard
